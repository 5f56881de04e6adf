/*
 * dtm_node: the node core: children, paths, cloning and linking, scaling,
 * dumps, comparison and the static translation tables.
 *
 * A tree of legal shape can be as deep as its builder likes (each
 * composite may hold another under a sub-node), so the walks that must
 * reach every node (freeing, clone, link_clone, scale, move_children) keep
 * their own work lists instead of recursing.  The dumps and the comparison
 * recurse, within a depth they check first.
 */
#define DTM_SOURCE "ddb/dtm/dtm_node"
#include "dtm_node.h"

#include "dtm_leaf_nodes.h"
#include "dtm_p2p_node.h"
#include "dtm_string.h"

#include <memory>
#include <sstream>
#include <string>
#include <typeinfo>
#include <unordered_set>
#include <utility>

// Slot 0 holds DTM_NODE_NONE, so index 1 gives the low condition and index 2 the high one; a loop
// that starts at 0 also visits the case without a condition.
const DTM_NODE_ENUM DTM_NODE::m_condition[M_CONDITION_ARRAY_SIZE] = {DTM_NODE_NONE, DTM_COND_LOW,
                                                                     DTM_COND_HIGH};
// Read in step with m_output_condition: one index into both tables gives one input/output pair.
// Index 2 is low in and high out, index 3 is high in and low out. Reordering one table alone would
// break the pairs.
const DTM_NODE_ENUM DTM_NODE::m_input_condition[M_INPUT_OUTPUT_CONDITION_ARRAY_SIZE] = {
    DTM_NODE_NONE, DTM_COND_LOW, DTM_COND_LOW, DTM_COND_HIGH, DTM_COND_HIGH};
// From index 1 on the value alternates at each step, while m_input_condition changes after two, so
// indexes 1 to 4 give the four low/high combinations once each.
const DTM_NODE_ENUM DTM_NODE::m_output_condition[M_INPUT_OUTPUT_CONDITION_ARRAY_SIZE] = {
    DTM_NODE_NONE, DTM_COND_LOW, DTM_COND_HIGH, DTM_COND_LOW, DTM_COND_HIGH};

// A default node has no id and is not writable. add_node therefore refuses to give it children,
// and refuses to attach it to another node because its id is DTM_NODE_NONE.
DTM_NODE::DTM_NODE() : DTM_NODE(DTM_NODE_NONE, false) {}

// A new node starts with no children, no delays and no link. The writable flag given here is what
// add_node and remove_node test on this node; it says nothing about nodes attached later, which
// carry their own flag.
DTM_NODE::DTM_NODE(DTM_NODE_ENUM id, bool writable)
    : m_id(id), m_writable(writable), m_version(0), m_bin(0), m_data_root(nullptr),
      m_linked_node(nullptr)
{
}

// Frees the subtree and the node's own delays. The linked node is left alone: a link only borrows
// a node of another tree, so that tree has to outlive any query on this one that may fall back to
// it.
DTM_NODE::~DTM_NODE()
{
    // The children move to a local list and destroy_nodes frees them in a loop. Deleting them
    // directly here would enter this destructor once per level and use stack in proportion to the
    // depth of the tree.
    MEM_STL_VECTOR<DTM_NODE *> pending;
    pending.swap(m_nodes);
    destroy_nodes(pending);
    m_description.clear();
    delete m_data_root;
    m_data_root = nullptr;
}

// Hands the children to the caller's list, which owns them from then on. The clear is essential:
// if the pointers stayed in m_nodes, the destructor of this node would free the same children
// again.
void DTM_NODE::release_owned(MEM_STL_VECTOR<DTM_NODE *> &out)
{
    out.insert(out.end(), m_nodes.begin(), m_nodes.end());
    m_nodes.clear();
}

// The vector is both the input and the work list. Each node is popped, appends its own children to
// the back and is then deleted, so the stack depth stays constant however deep the tree is. The
// vector is empty on return.
void DTM_NODE::destroy_nodes(MEM_STL_VECTOR<DTM_NODE *> &pending)
{
    while (!pending.empty()) {
        DTM_NODE *n = pending.back();
        pending.pop_back();
        if (!n)
            continue;
        // Emptied first, its destructor has nothing left to recurse into.
        n->release_owned(pending);
        delete n;
    }
}

/* A composite's sub-nodes in the order in-out, in-buried, buried-out,
 * buried-buried (null where it has none); false for any other node. */
static bool composite_parts(const DTM_NODE *node, DTM_NODE *out[4])
{
    // The cast yields null for a null pointer as well as for another class, so a null node is
    // simply reported as no composite. In that case out is left untouched, and compare_step relies
    // on this by filling its array with nulls beforehand.
    const DTM_P2P_NODE *p = dynamic_cast<const DTM_P2P_NODE *>(node);
    if (!p)
        return false;
    out[0] = p->get_p2p_in_out_node();
    out[1] = p->get_p2p_in_buried_node();
    out[2] = p->get_p2p_buried_out_node();
    out[3] = p->get_p2p_buried_buried_node();
    return true;
}

// A linear search that returns the first child with the id, so a later child with the same id
// stays hidden behind it. null_text is the message for a null entry met on the way; entries behind
// the match are not looked at.
DTM_NODE *DTM_NODE::find_child(DTM_NODE_ENUM id, const char *null_text) const
{
    for (DTM_NODE *c : m_nodes) {
        DTM_CHECK(c != nullptr, null_text);
        if (c->m_id == id)
            return c;
    }
    return nullptr;
}

// Follows the path one child per step and stops at the first DTM_NODE_NONE. The result is null
// when a step is missing and also when the path is empty, so it is not a way to get this node
// itself; query, update and insert handle the empty path on their own.
DTM_NODE *DTM_NODE::get_node(DTM_NODE_ENUM p0, DTM_NODE_ENUM p1, DTM_NODE_ENUM p2, DTM_NODE_ENUM p3,
                             DTM_NODE_ENUM p4, DTM_NODE_ENUM p5, DTM_NODE_ENUM p6, DTM_NODE_ENUM p7,
                             DTM_NODE_ENUM p8, DTM_NODE_ENUM p9) const
{
    const DTM_NODE_ENUM path[10] = {p0, p1, p2, p3, p4, p5, p6, p7, p8, p9};
    const DTM_NODE *n = this;
    DTM_NODE *found = nullptr;
    // The bound of 10 ends a path that uses all ten steps and so has no closing DTM_NODE_NONE. For
    // the path A, B the loop finds A below this node, then B below A, and returns B.
    for (int i = 0; i < 10 && path[i] != DTM_NODE_NONE; i++) {
        found = n->find_child(path[i], "node != 0");
        if (!found)
            return nullptr;
        n = found;
    }
    return found;
}

// Attaches node below the end of the path and creates the inner nodes that are missing. On true
// the tree owns the node; on false ownership stays with the caller, who has to free it, as insert
// and clone do.
bool DTM_NODE::add_node(DTM_NODE *node, DTM_NODE_ENUM p0, DTM_NODE_ENUM p1, DTM_NODE_ENUM p2,
                        DTM_NODE_ENUM p3, DTM_NODE_ENUM p4, DTM_NODE_ENUM p5, DTM_NODE_ENUM p6,
                        DTM_NODE_ENUM p7, DTM_NODE_ENUM p8, DTM_NODE_ENUM p9)
{
    // Tested again at each level of the recursion, so an existing unwritable node further down the
    // path also refuses the addition, even when the node the call started on is writable.
    if (!m_writable || !node || node->m_id == DTM_NODE_NONE)
        return false;
    if (p0 == DTM_NODE_NONE) {
        // There is no test for an id already present. A second child with the same id is stored
        // behind the first, and find_child keeps returning the first.
        m_nodes.push_back(node);
        return true;
    }
    DTM_NODE *child = find_child(p0, "temp != 0");
    // The path shifts left by one step and is filled up with DTM_NODE_NONE. The path A, B reaches
    // child A as the path B, and child B as an empty path, which is where the node is stored.
    if (child)
        return child->add_node(node, p1, p2, p3, p4, p5, p6, p7, p8, p9, DTM_NODE_NONE);
    // m_writable is true at this point, so the new inner node is writable as well. The rest of the
    // recursion runs through new writable nodes only and cannot be refused, which means no
    // half-built path is left behind by a false result.
    DTM_NODE *inner = DTM_NEW(DTM_NODE)(p0, m_writable);
    DTM_CHECK(inner != nullptr, "node != 0");
    // Attached before the recursion goes on, so the tree already owns the inner node if something
    // further down throws.
    m_nodes.push_back(inner);
    return inner->add_node(node, p1, p2, p3, p4, p5, p6, p7, p8, p9, DTM_NODE_NONE);
}

// Takes the node at the end of the path out of its parent's list without deleting it. A caller
// that still needs the node, or has to free it, must fetch the pointer with get_node first.
bool DTM_NODE::remove_node(DTM_NODE_ENUM p0, DTM_NODE_ENUM p1, DTM_NODE_ENUM p2, DTM_NODE_ENUM p3,
                           DTM_NODE_ENUM p4, DTM_NODE_ENUM p5, DTM_NODE_ENUM p6, DTM_NODE_ENUM p7,
                           DTM_NODE_ENUM p8, DTM_NODE_ENUM p9)
{
    // An empty path is refused because a node cannot take itself out of its parent; the removal is
    // done by the parent, one level above the last step.
    if (!m_writable || p0 == DTM_NODE_NONE)
        return false;
    for (auto it = m_nodes.begin(); it != m_nodes.end(); ++it) {
        DTM_CHECK(*it != nullptr, "temp != 0");
        if ((*it)->m_id != p0)
            continue;
        if (p1 == DTM_NODE_NONE) {
            // Erasing invalidates the iterator, so the function returns at once. With duplicate
            // ids only the first match goes, and the next one becomes visible to find_child.
            m_nodes.erase(it);
            return true;
        }
        // The first child with the id decides the result. If the rest of the path is missing below
        // it, the call returns false without trying a later child of the same id.
        return (*it)->remove_node(p1, p2, p3, p4, p5, p6, p7, p8, p9, DTM_NODE_NONE);
    }
    return false;
}

// Builds a writable copy even when the source is unwritable. Of an inner node itself only the id
// is taken over. With deep unset the result is a single node without children; segment and
// with_data matter only for the other kinds of node, whose own clone receives them.
DTM_NODE *DTM_NODE::clone(MEM_SEGMENT *segment, bool deep, bool with_data) const
{
    DTM_NODE *result = DTM_NEW(DTM_NODE)(m_id, true);
    DTM_CHECK(result != nullptr, "node != 0");
    // Owns the partial copy until the end. Copied children are attached to it right away, so if a
    // check or an allocation throws midway, freeing the root frees what was built so far.
    std::unique_ptr<DTM_NODE> guard(result);
    if (!deep)
        return guard.release();
    // Only inner nodes copy their children; they are copied here, level by
    // level, and every kind copies itself (without children) by its clone.
    MEM_STL_VECTOR<std::pair<const DTM_NODE *, DTM_NODE *>> pending;
    // Each entry pairs a source node whose children still have to be copied with its copy, which
    // is empty so far.
    pending.push_back({this, result});
    while (!pending.empty()) {
        const DTM_NODE *source = pending.back().first;
        DTM_NODE *copy = pending.back().second;
        pending.pop_back();
        for (const DTM_NODE *c : source->m_nodes) {
            DTM_CHECK(c != nullptr, "node != 0");
            // typeid asks for exactly DTM_NODE. A dynamic_cast would not do, because leaves and
            // composites derive from DTM_NODE and would pass as inner nodes, losing their own kind
            // in the copy.
            bool inner = typeid(*c) == typeid(DTM_NODE);
            DTM_NODE *node =
                inner ? DTM_NEW(DTM_NODE)(c->m_id, true) : c->clone(segment, deep, with_data);
            DTM_CHECK(node != nullptr, "node != 0");
            // A refused node still belongs to this function and is freed here. The lines below use
            // node again, so this path depends on DTM_REPORT not returning.
            if (!copy->add_node(node)) {
                delete node;
                DTM_REPORT("result->add_node(node)");
            }
            // Only inner nodes are queued, since their copies have no children yet. The children
            // of one source are added in one pass and keep their order; the last-in, first-out
            // list affects only which subtree is filled first.
            if (inner)
                pending.push_back({c, node});
        }
    }
    return guard.release();
}

// Takes over description, version and bin only. Id, writable flag, children, delays and link of
// this node stay as they are.
void DTM_NODE::copy_attributes(const DTM_NODE &other)
{
    m_description = other.m_description;
    m_version = other.m_version;
    m_bin = other.m_bin;
}

/* The four sub-nodes of a composite in the order in-out, in-buried,
 * buried-buried, buried-out (each must exist). */
static void p2p_sub_nodes(DTM_NODE *node, DTM_NODE *out[4])
{
    DTM_NODE *parts[4];
    DTM_CHECK(composite_parts(node, parts), "node != 0");
    // Swaps the last two entries of composite_parts, so out[2] is buried-buried and out[3]
    // buried-out. Callers pair the arrays of several composites by index, so they must all come
    // from this one function.
    static const int order[4] = {0, 1, 3, 2};
    for (int i = 0; i < 4; i++) {
        out[i] = parts[order[i]];
        DTM_CHECK(out[i] != nullptr, "node != 0");
    }
}

/* A node under way in a walk over two trees side by side: the node, its
 * counterpart in the other tree, and the next of its children to visit. */
struct PAIRED_FRAME {
    // The side whose children drive the walk: the copy in link_clone, the source in move_children.
    DTM_NODE *node;
    DTM_NODE *other;
    // An index kept in the frame, so the walk can leave for a child's subtree and later go on with
    // the next child. The frame is finished once it equals the number of children.
    size_t next_child;
};

// Ties the nodes of a copy that carries no delays to the matching original nodes that have some,
// so that a query finding nothing in the copy can fall back to the original. Mismatches are caught
// by the checks; the return value is true whenever the function returns.
bool DTM_NODE::link_clone(DTM_NODE *original_node)
{
    DTM_CHECK(original_node != nullptr, "original_node != 0");
    // Each node's children are linked before the node itself, as a
    // recursion would, from a work list of the nodes under way.
    MEM_STL_VECTOR<PAIRED_FRAME> pending;
    // A composite is settled here at once and gets no frame: it has no ordinary children to walk,
    // and the link is set on the composite itself rather than on its sub-nodes.
    auto start = [&pending](DTM_NODE *copy, DTM_NODE *original) {
        if (copy->m_id != DTM_P2P) {
            pending.push_back({copy, original, 0});
            return;
        }
        DTM_CHECK(copy->m_nodes.begin() == copy->m_nodes.end(), "m_nodes.begin() == m_nodes.end()");
        DTM_CHECK(original->m_nodes.begin() == original->m_nodes.end(),
                  "original_node->m_nodes.begin() == original_node->m_nodes.end()");
        DTM_NODE *parts[4];
        bool has_data = false;
        if (composite_parts(original, parts))
            for (DTM_NODE *part : parts)
                has_data = has_data || (part && part->m_data_root);
        // One sub-node with delays is enough to link the whole composite. Without any there is
        // nothing to fall back to, and the copy stays unlinked.
        if (has_data) {
            DTM_CHECK(copy->m_linked_node == nullptr, "m_linked_node == 0");
            original->append_node_to(copy);
        }
    };
    start(this, original_node);
    while (!pending.empty()) {
        // f refers into pending, and start may push and move the vector's storage. It must not be
        // used after the call to start, which is why the branch ends with continue.
        PAIRED_FRAME &f = pending.back();
        if (f.next_child < f.node->m_nodes.size()) {
            DTM_NODE *c = f.node->m_nodes[f.next_child++];
            DTM_CHECK(c != nullptr, "node != 0");
            // Counterparts are matched by id, not by position, so the two trees may order their
            // children differently. Each child of the copy must exist in the original; extra
            // children of the original go unnoticed.
            DTM_NODE *counterpart = f.other->find_child(c->m_id, "node != 0");
            DTM_CHECK(counterpart != nullptr, "original_node != 0");
            start(c, counterpart);
            continue;
        }
        // Both pointers are taken out of the frame before the pop, which ends the life of f.
        DTM_NODE *copy = f.node;
        DTM_NODE *original = f.other;
        pending.pop_back();
        if (original->m_data_root) {
            // The copy must have neither delays nor a link of its own. Delays in the copy would
            // hide those of the original, and an earlier link would leave the original at the end
            // of a longer chain than a query follows.
            DTM_CHECK(copy->m_data_root == nullptr, "m_data_root == 0");
            DTM_CHECK(copy->m_linked_node == nullptr, "m_linked_node == 0");
            original->append_node_to(copy);
        }
    }
    return true;
}

// Puts this node at the end of the parent's link chain and keeps the links already there. If P
// links to Q, then R->append_node_to(P) makes Q link to R while P still links to Q. No ownership
// changes hands.
void DTM_NODE::append_node_to(DTM_NODE *parent)
{
    DTM_CHECK(parent != nullptr, "parent!=0");
    // The chain must stay a chain: no node may be met twice, and this node
    // (with the chain behind it) may not already be part of parent's.
    std::unordered_set<const DTM_NODE *> seen;
    DTM_NODE *last = parent;
    for (;;) {
        // The insert reports false for a node already in the set, which stops the walk if the
        // parent's chain runs in a circle; without that the loop would not end. The set then holds
        // the whole chain for the test below.
        DTM_CHECK(last != this && seen.insert(last).second,
                  "append_node_to would close a link cycle");
        if (!last->m_linked_node)
            break;
        last = last->m_linked_node;
    }
    // Covers a chain behind this node that runs into the parent's chain: if this links to X and X
    // is part of that chain, joining the ends would close a loop through X. Both tests run before
    // the assignment, so a failed check leaves the chains unchanged.
    for (const DTM_NODE *n = this; n; n = n->m_linked_node)
        DTM_CHECK(!seen.count(n), "append_node_to would close a link cycle");
    last->m_linked_node = this;
}

void DTM_NODE::scale(float factor, SCALE_TYPE type)
{
    // Every child's subtree before the node's own delays; a composite
    // scales its sub-nodes only.  A task marked done scales its node's
    // delays, its children having been scaled.
    struct TASK {
        DTM_NODE *node;
        bool children_done;
    };
    MEM_STL_VECTOR<TASK> pending;
    pending.push_back({this, false});
    while (!pending.empty()) {
        // Taken by value and popped first, because the pushes below may move the storage of the
        // vector.
        TASK t = pending.back();
        pending.pop_back();
        DTM_CHECK(t.node != nullptr, "node != 0");
        if (t.children_done) {
            // Nodes without delays are common on the way down and are passed over here, after
            // their children have been scaled.
            if (t.node->m_data_root)
                t.node->m_data_root->scale(factor, type);
            continue;
        }
        DTM_NODE *parts[4];
        if (composite_parts(t.node, parts)) {
            // Pushed from last to first, so the in-out part comes off the list first. Parts the
            // composite lacks are left out, as a null task would fail the check above.
            for (int i = 4; i-- > 0;)
                if (parts[i])
                    pending.push_back({parts[i], false});
            continue;
        }
        // The done task goes in below the children. The list works from the back, so it comes up
        // only after the children and all they pushed are finished.
        pending.push_back({t.node, true});
        for (size_t i = t.node->m_nodes.size(); i-- > 0;)
            pending.push_back({t.node->m_nodes[i], false});
    }
}

// Takes ownership of root and frees the delays held before. Passing null simply empties the node.
bool DTM_NODE::set_tree_data_root(DTM_TREE_DATA *root)
{
    // Destroying the tree and keeping the pointer would leave the node
    // holding freed storage.
    DTM_CHECK(root == nullptr || root != m_data_root, "root != m_data_root");
    delete m_data_root;
    m_data_root = root;
    return true;
}

/* Every entry of a delay tree, each detached from its neighbours. */
static MEM_STL_VECTOR<DTM_TREE_DATA *> detach_entries(DTM_TREE_DATA *root)
{
    MEM_STL_VECTOR<DTM_TREE_DATA *> entries;
    MEM_STL_VECTOR<DTM_TREE_DATA *> pending;
    if (root)
        pending.push_back(root);
    while (!pending.empty()) {
        DTM_TREE_DATA *e = pending.back();
        pending.pop_back();
        // Both neighbours have to be queued before detach_children, since afterwards this entry no
        // longer leads to them and they would be lost.
        if (e->get_left())
            pending.push_back(const_cast<DTM_TREE_DATA *>(e->get_left()));
        if (e->get_right())
            pending.push_back(const_cast<DTM_TREE_DATA *>(e->get_right()));
        e->detach_children();
        entries.push_back(e);
    }
    return entries;
}

/* Moves the delays of source into target (see move_children). */
static void move_delays(DTM_TREE_DATA *&source, DTM_TREE_DATA *&target)
{
    if (!source)
        return;
    DTM_TREE_DATA *tree = source;
    // The source gives up its pointer before anything is inserted. If an insertion throws later,
    // the source cannot free entries that already belong to the target.
    source = nullptr;
    // With nothing to merge into, the whole tree changes owner as it is and keeps its shape; no
    // entry is touched.
    if (!target) {
        target = tree;
        return;
    }
    // The entries are taken apart first, so each goes in as a single entry and finds its own place
    // among those of the target, instead of dragging its old neighbours along.
    MEM_STL_VECTOR<DTM_TREE_DATA *> entries = detach_entries(tree);
    for (size_t i = 0; i < entries.size(); i++) {
        try {
            // insert returns the root to use from now on, so the result has to be stored after
            // each entry; the next insertion starts from it.
            target = target->insert(entries[i]);
        } catch (...) {
            // The entries behind the failing one are owned by neither tree at this point, as the
            // source was already emptied. They are freed here before the exception goes on.
            for (size_t k = i + 1; k < entries.size(); k++)
                delete entries[k];
            throw;
        }
    }
}

// Merges this tree into target. Delays held by a node that exists on both sides move over, which
// leaves the source node without them; a child the target lacks is copied whole, and the source
// keeps its own.
void DTM_NODE::move_children(DTM_NODE *target)
{
    DTM_CHECK(target != nullptr, "target != 0");
    // A child met on both sides is merged before its parent's delays move,
    // as a recursion would, from a work list of the merges under way.
    MEM_STL_VECTOR<PAIRED_FRAME> pending;
    pending.push_back({this, target, 0});
    while (!pending.empty()) {
        PAIRED_FRAME &f = pending.back();
        if (f.next_child < f.node->m_nodes.size()) {
            DTM_NODE *child = f.node->m_nodes[f.next_child++];
            DTM_CHECK(child != nullptr, "child_node != 0");
            // Looks at the direct children of the counterpart only, as the path has one step. A
            // match opens a new frame for the pair, and f must not be used after that push because
            // the storage may move.
            DTM_NODE *there = f.other->get_node(child->m_id);
            if (there) {
                pending.push_back({child, there, 0});
            } else {
                // The copy is deep and includes the delays, so this child's subtree needs no frame
                // of its own.
                DTM_NODE *copy = child->clone(MEM_MANAGER::get_default_segment(), true, true);
                // A target node that is not writable refuses the copy. The copy is freed, the
                // child is left out and the walk goes on with the next one; no error is raised.
                if (!f.other->add_node(copy))
                    delete copy;
            }
            continue;
        }
        DTM_NODE *source = f.node;
        DTM_NODE *into = f.other;
        pending.pop_back();
        // Reached when the children of the pair are done. The pointers are passed by reference, so
        // move_delays can empty one node and set the root of the other.
        move_delays(source->m_data_root, into->m_data_root);
    }
}

// Fills target with what diff_clone_data makes of the source's delays when given those of root.
// The three nodes must differ; two null arguments also count as the same node and fail the checks.
void DTM_NODE::diff_clone_node_data(DTM_NODE *root_node, DTM_NODE *source_node,
                                    DTM_NODE *target_node) const
{
    DTM_CHECK(root_node != source_node, "root_node != source_node");
    DTM_CHECK(source_node != target_node, "source_node != target_node");
    DTM_CHECK(target_node != root_node, "target_node != root_node");
    // The id of this node, not of the arguments, chooses the branch. The recursion therefore runs
    // on the source's sub-node, whose id then decides for its own triple.
    if (m_id == DTM_P2P) {
        DTM_NODE *r[4], *s[4], *t[4];
        p2p_sub_nodes(root_node, r);
        p2p_sub_nodes(source_node, s);
        p2p_sub_nodes(target_node, t);
        for (int i = 0; i < 4; i++)
            s[i]->diff_clone_node_data(r[i], s[i], t[i]);
        return;
    }
    // A source without delays has nothing to contribute, and the target stays empty. From here on
    // root must have delays to work against.
    if (!source_node || !source_node->m_data_root)
        return;
    DTM_CHECK(root_node && root_node->m_data_root, "root_data != 0");
    // The target has to be empty, because set_tree_data_root would otherwise free delays it
    // already holds.
    DTM_CHECK(target_node && !target_node->m_data_root, "target_data == 0");
    target_node->set_tree_data_root(
        source_node->m_data_root->diff_clone_data(root_node->m_data_root, nullptr));
}

// Updates the source's delays in place against those of root, with no third node involved.
// Composites are handled part by part as in diff_clone_node_data, with this node's id choosing the
// branch.
void DTM_NODE::resync_source_with_root(DTM_NODE *root_node, DTM_NODE *source_node) const
{
    DTM_CHECK(root_node != source_node, "root_node != source_node");
    if (m_id == DTM_P2P) {
        DTM_NODE *r[4], *s[4];
        p2p_sub_nodes(root_node, r);
        p2p_sub_nodes(source_node, s);
        for (int i = 0; i < 4; i++)
            s[i]->resync_source_with_root(r[i], s[i]);
        return;
    }
    // Without delays in the source there is nothing to bring in line, and root is not required to
    // have any either. Once the source has some, root must have them too.
    if (!source_node || !source_node->m_data_root)
        return;
    DTM_CHECK(root_node && root_node->m_data_root, "root_data != 0");
    source_node->m_data_root->resync_data(root_node->m_data_root);
}

static MEM_STL_STRING node_keyword(DTM_NODE_ENUM id)
{
    return MEM_STL_STRING(DTM_STRING::get_dtm_node_enum_string(id));
}

/* The text walk under way: 0 when none is. */
static thread_local int s_text_walk_nesting = 0;

/* True when some node lies more than limit levels below start. */
static bool deeper_than(const DTM_NODE *start, int limit)
{
    // Works from its own list, because it has to cope with the very trees that are too deep to
    // recurse into. The sub-nodes of a composite count as one level below it, just like ordinary
    // children.
    MEM_STL_VECTOR<std::pair<const DTM_NODE *, int>> pending;
    pending.push_back({start, 0});
    while (!pending.empty()) {
        const DTM_NODE *n = pending.back().first;
        int depth = pending.back().second;
        pending.pop_back();
        if (!n)
            continue;
        // start itself has depth 0. With a limit of 2, a chain of start and two further levels
        // passes, and a node three levels below start gives true and ends the search.
        if (depth > limit)
            return true;
        for (size_t i = 0; i < n->get_num_children(); i++)
            pending.push_back({n->get_child(i), depth + 1});
        DTM_NODE *parts[4];
        if (composite_parts(n, parts))
            for (DTM_NODE *part : parts)
                pending.push_back({part, depth + 1});
    }
    return false;
}

// Guards a walk that writes text. It refuses a tree that is too deep before the first line is
// written, and counts the walk as under way until the object goes out of scope.
DTM_NODE::TEXT_WALK::TEXT_WALK(const DTM_NODE *start)
{
    // Only the outermost walk on a thread measures the tree. dump_tree creates one of these
    // objects at each level, and measuring each subtree again would multiply the work, although
    // the first measurement already covers them.
    if (s_text_walk_nesting == 0 && deeper_than(start, DTM_MAX_TEXT_WALK_DEPTH)) {
        std::string text = "Tree deeper than " + std::to_string(DTM_MAX_TEXT_WALK_DEPTH) +
                           " levels: not dumped or compared";
        DTM_REPORT(text.c_str());
    }
    // Raised after the test on purpose. If the report throws, the destructor of this unfinished
    // object does not run, and a count raised earlier would stay up and switch off the test for
    // later walks.
    s_text_walk_nesting++;
}

// Also runs when a dump is left by an exception, so the count falls back to 0 and the next
// outermost walk measures its tree again.
DTM_NODE::TEXT_WALK::~TEXT_WALK()
{
    s_text_walk_nesting--;
}

// Writes the node, its description if it has one, its children one level further in and last its
// own delays. a and b are only handed down to the children. The recursion is bounded by the depth
// test in TEXT_WALK.
void DTM_NODE::dump_tree(std::ostream &os, short depth, int a, int b) const
{
    TEXT_WALK walk(this);
    MEM_STL_STRING indent;
    // One bar per level: depth 2 puts two of them in front of the keyword. A depth of zero or less
    // gives no indentation.
    for (short i = 0; i < depth; i++)
        indent += "|-  ";
    MEM_STL_STRING line = indent + node_keyword(m_id);
    os << line << "\n";
    if (!m_description.empty())
        os << indent << "Description:  " << m_description << "\n";
    // 32767 is the largest value a 16-bit short holds. At that depth the number stays put instead
    // of wrapping to a negative one, which would drop the indentation.
    short next = depth < 32767 ? static_cast<short>(depth + 1) : depth;
    for (const DTM_NODE *c : m_nodes) {
        DTM_CHECK(c != nullptr, "node != 0");
        c->dump_tree(os, next, a, b);
    }
    // The node's own heading line, indentation included, is passed as the prefix of its delays.
    if (m_data_root)
        m_data_root->dump_all(os, line);
}

/* The path listing and the comparison over a work list, so that a tree of
 * any depth is walked without recursion.  The steps come off the list in
 * the order in which the recursive definitions write: a node's children,
 * then its own delays.  One prefix string is kept for the path being
 * walked: a step cuts it back to its parent's length and adds its own
 * piece, which is sound because every step taken between a parent and its
 * later child lies below that parent.  Nodes deeper than
 * DTM_MAX_TEXT_WALK_DEPTH keep no prefix: what they would write is only
 * probed, and anything there ends the walk with the refusal.  When the
 * tree reaches that deep, output is held back until the walk is done, so
 * that a refusal leaves nothing written. */
class DTM_NODE::PATH_WALK {
public:
    PATH_WALK(std::ostream &os, const MEM_STL_STRING &prefix, bool compare_values, bool list_equal,
              float tolerance)
        : m_os(os), m_path(prefix), m_compare_values(compare_values), m_list_equal(list_equal),
          m_tolerance(tolerance)
    {
    }
    // The first step starts from the full length of the caller's prefix, so cutting back between
    // steps does not remove any of it.
    void list(const DTM_NODE *start)
    {
        run(start, {LIST, start, nullptr, m_path.size(), false, 0});
    }
    // other may be null; compare_step then turns the comparison into a plain listing of start.
    void compare(const DTM_NODE *start, const DTM_NODE *other)
    {
        run(start, {COMPARE, start, other, m_path.size(), false, 0});
    }

private:
    // The DATA kinds stand for a node's own delays. They are separate steps because the delays are
    // written after all the children, whose steps are not known in full when the node is first
    // handled.
    enum KIND { LIST, COMPARE, LIST_DATA, COMPARE_DATA };
    struct STEP {
        KIND kind;
        // other is set for the two compare kinds only, and may still be null in a COMPARE step
        // when the node has no counterpart.
        const DTM_NODE *node, *other;
        size_t parent_length; /* of the prefix the step starts from */
        bool named;           /* a compared child adds its name to the prefix */
        // Levels below the start of the walk, counted as in deeper_than, so that the choice of
        // stream and the test for each step agree. A DATA step has the depth of its node.
        int depth;
    };

    void run(const DTM_NODE *start, STEP first)
    {
        std::ostringstream held;
        // For a tree within the limit the text goes straight to the caller's stream and nothing is
        // buffered. Otherwise held takes it until the loop ends without a refusal.
        m_out = deeper_than(start, DTM_MAX_TEXT_WALK_DEPTH) ? &held : &m_os;
        m_pending.push_back(first);
        while (!m_pending.empty()) {
            // Copied out before the pop, since handling the step pushes new ones and may move the
            // storage.
            STEP s = m_pending.back();
            m_pending.pop_back();
            bool shown = s.depth <= DTM_MAX_TEXT_WALK_DEPTH;
            // The prefix is touched only for steps within the limit. Deeper steps neither add to
            // it nor cut it, so it still holds the path of the last shown node when the walk comes
            // back up.
            if (shown)
                m_path.resize(s.parent_length);
            switch (s.kind) {
            case LIST:
                list_step(s, shown);
                break;
            case COMPARE:
                compare_step(s, shown);
                break;
            case LIST_DATA:
                // For this step the length was recorded after the node had added its keyword, so
                // m_path names the node itself here and not only its parent.
                if (shown)
                    s.node->m_data_root->dump_all(*m_out, m_path);
                else
                    probe([&](std::ostream &o) { s.node->m_data_root->dump_all(o, {}); });
                break;
            case COMPARE_DATA: {
                // May be null: the step is queued because this side has delays, whether or not the
                // counterpart has some. compare_all is given the pointer as it is.
                const DTM_TREE_DATA *theirs = s.other->m_data_root;
                if (shown)
                    s.node->m_data_root->compare_all(theirs, *m_out, m_path, m_compare_values,
                                                     m_list_equal, m_tolerance);
                else
                    probe([&](std::ostream &o) {
                        s.node->m_data_root->compare_all(theirs, o, {}, m_compare_values,
                                                         m_list_equal, m_tolerance);
                    });
                break;
            }
            }
        }
        // Reached only when no step has refused, so the buffered text is complete when it is
        // passed on.
        if (m_out == &held)
            m_os << held.str();
    }

    /* Runs write into a scratch stream: a node this deep may write nothing. */
    template <class WRITE> void probe(WRITE write)
    {
        // The text itself is thrown away; only whether there is any counts. The write position of
        // a fresh stream is 0, so a value above 0 means that something was written.
        std::ostringstream scratch;
        write(scratch);
        if (scratch.tellp() > 0) {
            std::string text = "Tree deeper than " + std::to_string(DTM_MAX_TEXT_WALK_DEPTH) +
                               " levels: not dumped or compared";
            DTM_REPORT(text.c_str());
        }
    }

    // Records the present length of the prefix. A step handler must therefore add its own piece
    // before it pushes children, or they would be listed under the wrong path.
    void push(KIND kind, const DTM_NODE *node, const DTM_NODE *other, bool named, int depth)
    {
        m_pending.push_back({kind, node, other, m_path.size(), named, depth});
    }

    /* dump_tree(os, prefix): a composite lists its sub-nodes under the same
     * prefix; any other node adds its keyword, lists its children, then
     * its delays. */
    void list_step(const STEP &s, bool shown)
    {
        const DTM_NODE *n = s.node;
        DTM_NODE *parts[4];
        if (composite_parts(n, parts)) {
            // The list is worked from the back, so pushing from 3 down to 0 writes in-out first,
            // then in-buried, buried-out and buried-buried.
            for (int i = 3; i >= 0; i--)
                if (parts[i])
                    push(LIST, parts[i], nullptr, false, s.depth + 1);
            return;
        }
        if (shown)
            m_path += MEM_STL_STRING("\t|-- ") + node_keyword(n->m_id);
        // Pushed before the children so that it comes off after them and the delays end up last.
        if (n->m_data_root)
            push(LIST_DATA, n, nullptr, false, s.depth);
        // Goes backwards for the same reason: the first child is pushed last and handled first.
        for (size_t i = n->m_nodes.size(); i-- > 0;) {
            DTM_CHECK(n->m_nodes[i] != nullptr, "node != 0");
            push(LIST, n->m_nodes[i], nullptr, false, s.depth + 1);
        }
    }

    /* compare_trees: without a counterpart the node is listed; a composite
     * compares the children that have one and then its sub-nodes in the
     * order in-buried, in-out, buried-buried, buried-out, all under its own
     * prefix; any other node compares each child under the child's name
     * (listing those without a counterpart unless values are compared),
     * then its delays. */
    void compare_step(const STEP &s, bool shown)
    {
        const DTM_NODE *n = s.node;
        // Only a named child adds its name; the start node and the sub-nodes of composites go by
        // the prefix they are given. The text comes from the translator, while list_step uses the
        // node keyword.
        if (shown && s.named)
            m_path += MEM_STL_STRING("\t|-- ") + m_translator.get_debug_string_name(n->m_id);
        // Turned into a listing of the same node at the same depth. The new step starts from the
        // present prefix, and list_step adds the keyword to it.
        if (!s.other) {
            push(LIST, n, nullptr, false, s.depth);
            return;
        }
        // Counterparts are found by id or by their place in a composite, so this can fail mainly
        // for the two start nodes, which the caller picks.
        DTM_CHECK(n->m_id == s.other->get_id(), "m_id == node->get_id()");
        MEM_STL_VECTOR<STEP> children;
        DTM_NODE *parts[4];
        if (composite_parts(n, parts)) {
            // If the other side is not a composite, composite_parts leaves these nulls in place,
            // and each sub-node on this side is then listed instead of compared.
            DTM_NODE *theirs[4] = {nullptr, nullptr, nullptr, nullptr};
            composite_parts(s.other, theirs);
            static const int order[4] = {1, 0, 3, 2};
            // The sub-nodes go in before the children collected below, so the children are handled
            // first. Within the four, the reversed loop makes in-buried the first to come off.
            for (int k = 3; k >= 0; k--)
                if (parts[order[k]])
                    push(COMPARE, parts[order[k]], theirs[order[k]], false, s.depth + 1);
            for (const DTM_NODE *c : n->m_nodes)
                if (c)
                    if (const DTM_NODE *o = s.other->get_node(c->m_id))
                        children.push_back({COMPARE, c, o, m_path.size(), false, s.depth + 1});
        } else {
            if (n->m_data_root)
                push(COMPARE_DATA, n, s.other, false, s.depth);
            // Only the children of this node are visited. A child that exists on the other side
            // alone is not reported; comparing the other way round shows it.
            for (const DTM_NODE *c : n->m_nodes) {
                if (!c)
                    continue;
                const DTM_NODE *o = s.other->find_child(c->m_id, "node != 0");
                if (o)
                    children.push_back({COMPARE, c, o, m_path.size(), true, s.depth + 1});
                else if (!m_compare_values)
                    children.push_back({LIST, c, nullptr, m_path.size(), false, s.depth + 1});
            }
        }
        // Inserted in reverse, so the children come off the list in their original order and ahead
        // of what was pushed earlier in this call.
        m_pending.insert(m_pending.end(), children.rbegin(), children.rend());
    }

    std::ostream &m_os;
    // The stream the steps write to, chosen anew by each run: the caller's own or the buffer local
    // to that run. It is not meant to be used outside run.
    std::ostream *m_out = nullptr;
    // One string for the whole walk. Storing a full prefix in each step would copy ever longer
    // strings on deep trees; the steps keep only a length.
    MEM_STL_STRING m_path;
    bool m_compare_values, m_list_equal;
    float m_tolerance;
    DBS_TRANSLATOR m_translator;
    // Worked from the back. What has to be written last is pushed first throughout the step
    // handlers.
    MEM_STL_VECTOR<STEP> m_pending;
};

void DTM_NODE::dump_tree(std::ostream &os, MEM_STL_STRING prefix) const
{
    // Placed ahead of PATH_WALK so that the depth test comes before any output. It measures
    // nothing when another text walk is already under way on this thread.
    TEXT_WALK walk(this);
    // The comparison settings passed here have no effect, since a listing creates only LIST and
    // LIST_DATA steps, and neither reads them.
    PATH_WALK(os, prefix, false, false, 1.0f).list(this);
}

void DTM_NODE::dump_tree_in_dmf_format(std::ostream &, MEM_STL_STRING) const {}

// A null node gives a listing of this tree. The walk needs no recursion, so the depth is handled
// inside PATH_WALK: a tree beyond the limit is refused only if a node that deep has something to
// write.
void DTM_NODE::compare_trees(const DTM_NODE *node, std::ostream &os, MEM_STL_STRING prefix,
                             bool compare_values, bool list_equal, float tolerance) const
{
    PATH_WALK(os, prefix, compare_values, list_equal, tolerance).compare(this, node);
}

bool DTM_NODE::is_writable() const
{
    return m_writable;
}
// Affects this node alone; its children keep their own flags. add_node and remove_node obey the
// flag, while update does not look at it, so changes to existing entries are not stopped here.
void DTM_NODE::set_unwritable()
{
    m_writable = false;
}
MEM_STL_STRING DTM_NODE::get_description() const
{
    return m_description;
}
void DTM_NODE::set_description(MEM_STL_STRING description)
{
    m_description = description;
}
DTM_SHORT DTM_NODE::get_version() const
{
    return m_version;
}
DTM_SHORT DTM_NODE::get_bin() const
{
    return m_bin;
}
void DTM_NODE::set_version(DTM_SHORT version)
{
    m_version = version;
}
void DTM_NODE::set_bin(DTM_SHORT bin)
{
    m_bin = bin;
}

/* ---- the delay family ---- */

DTM_NODE *DTM_NODE::get_sub_node(DTM_NODE_ENUM wanted, DTM_NODE_ENUM alternative) const
{
    // wanted takes precedence, and alternative counts only when wanted is DTM_NODE_NONE. The delay
    // functions pass the leaf kind as the alternative.
    return find_child(wanted != DTM_NODE_NONE ? wanted : alternative, "node != 0");
}

/* The path behind its first step, padded with none. */
struct SHIFTED_PATH {
    explicit SHIFTED_PATH(const DTM_NODE_ENUM *p)
    {
        // Copies steps 1 to 9 to places 0 to 8. The path A, B, C becomes B, C, and a full path of
        // ten steps becomes one of nine.
        for (int i = 0; i < 9; i++)
            s[i] = p[i + 1];
        // Keeps the path closed: the last place has no successor to copy, and reading p[10] would
        // run past the caller's array.
        s[9] = DTM_NODE_NONE;
    }
    DTM_NODE_ENUM s[10];
};

// Spreads a path array over the ten separate parameters that get_node and add_node take. The
// argument is evaluated ten times, so it should be a plain name.
#define DTM_PATH_OF(p) p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9]

/* A query walks the path and asks the node it ends on (whose own query,
 * with an empty path, finds the leaf); with an empty path it asks the leaf
 * of the kind, and on a miss the leaf's linked node, once. */
template <class R, class VIA_PATH, class AT_LEAF>
R DTM_NODE::query(DTM_NODE_ENUM kind, R miss, const char *link_text, const DTM_NODE_ENUM *p,
                  VIA_PATH via_path, AT_LEAF at_leaf) const
{
    if (p[0] != DTM_NODE_NONE) {
        // The end node is asked with an empty path, so the same function runs once more and takes
        // the branch below. A path that breaks off gives miss without any fallback to a link.
        const DTM_NODE *node = get_node(DTM_PATH_OF(p));
        return node ? via_path(node) : miss;
    }
    // The leaf is an ordinary child whose id equals the kind, so one node can hold at most one
    // usable leaf of each kind.
    const DTM_NODE *leaf = get_sub_node(DTM_NODE_NONE, kind);
    if (!leaf)
        return miss;
    R result = at_leaf(leaf);
    // The miss value doubles as the mark for an absent entry, so a stored delay equal to it counts
    // as not found. The leaf's own entry wins; the linked one is asked only after a miss.
    if (result == miss && leaf->m_linked_node) {
        // Some callers pass no text, and the kind of the linked node then goes unchecked.
        if (link_text)
            DTM_CHECK(leaf->m_linked_node->get_id() == kind, link_text);
        result = at_leaf(leaf->m_linked_node);
    }
    return result;
}

/* An update changes an entry of an existing leaf; it creates nothing. */
template <class VIA_PATH, class AT_LEAF>
bool DTM_NODE::update(DTM_NODE_ENUM kind, const DTM_NODE_ENUM *p, VIA_PATH via_path,
                      AT_LEAF at_leaf)
{
    if (p[0] != DTM_NODE_NONE) {
        // As in query, the end of the path does the rest with an empty path. A missing step gives
        // false, which set_add_p2p_node_delay uses to decide that it has to add.
        DTM_NODE *node = get_node(DTM_PATH_OF(p));
        return node ? via_path(node) : false;
    }
    // Unlike query, this ignores the leaf's link. An update on a linked copy therefore does not
    // reach through into the original tree and change it there.
    DTM_NODE *leaf = get_sub_node(DTM_NODE_NONE, kind);
    return leaf ? at_leaf(leaf) : false;
}

/* An insertion walks down one level per call; where the path or the leaf
 * is missing it attaches a new writable leaf (with the inner nodes of the
 * rest of the path) and inserts there. */
template <class DOWN, class VIA_PATH, class AT_LEAF>
bool DTM_NODE::insert(DTM_NODE_ENUM kind, const DTM_NODE_ENUM *p, DOWN down, VIA_PATH via_path,
                      AT_LEAF at_leaf)
{
    if (p[0] != DTM_NODE_NONE) {
        // Descends only while the path exists. With A present and B missing for the path A, B, the
        // call moves to A with the path B, and A then creates B together with the leaf.
        DTM_NODE *child = find_child(p[0], "node != 0");
        if (child)
            return down(child, SHIFTED_PATH(p).s);
        DTM_NODE *leaf = new_leaf_of_kind(kind);
        // The path ends above the leaf: add_node creates an inner node for each remaining step and
        // hangs the leaf under the last one. A refusal leaves the leaf with this function, which
        // frees it.
        if (!add_node(leaf, DTM_PATH_OF(p))) {
            delete leaf;
            return false;
        }
        // get_node returns the last inner node, not the leaf. The call on it has an empty path,
        // finds the new leaf as a child and inserts the value there.
        return via_path(get_node(DTM_PATH_OF(p)));
    }
    DTM_NODE *leaf = get_sub_node(DTM_NODE_NONE, kind);
    // Reached with an empty path, so the leaf belongs directly under this node. An existing leaf
    // is reused, which keeps the entries of one kind together.
    if (!leaf) {
        DTM_NODE *made = new_leaf_of_kind(kind);
        // Fails when this node is not writable. Note that this is tested only if a leaf has to be
        // made; an existing leaf is handed the value whatever the flag of its parent.
        if (!add_node(made)) {
            delete made;
            return false;
        }
        leaf = get_sub_node(DTM_NODE_NONE, kind);
    }
    return at_leaf(leaf);
}

// Creates an empty writable leaf whose class fits the kind. The caller owns it until add_node has
// accepted it. A new kind of leaf needs a case here before insert can create it.
DTM_NODE *DTM_NODE::new_leaf_of_kind(DTM_NODE_ENUM kind)
{
    DTM_NODE *leaf = nullptr;
    switch (kind) {
    case DTM_MICRO:
        leaf = DTM_NEW(DTM_MICRO_NODE)(true);
        break;
    case DTM_TABLE:
        leaf = DTM_NEW(DTM_TABLE_NODE)(true);
        break;
    case DTM_IO_STANDARD:
        leaf = DTM_NEW(DTM_IO_STANDARD_NODE)(true);
        break;
    case DTM_FLOAT_TABLE:
        leaf = DTM_NEW(DTM_FLOAT_TABLE_NODE)(true);
        break;
    case DTM_FF:
        leaf = DTM_NEW(DTM_FF_NODE)(true);
        break;
    case DTM_RE:
        leaf = DTM_NEW(DTM_RE_NODE)(true);
        break;
    case DTM_RE_TABLE:
        leaf = DTM_NEW(DTM_RE_TABLE_NODE)(true);
        break;
    case DTM_RE_INPUT_PORT:
        leaf = DTM_NEW(DTM_RE_INPUT_PORT_NODE)(true);
        break;
    case DTM_OUTPUT_PORT_RE:
        leaf = DTM_NEW(DTM_OUTPUT_PORT_RE_NODE)(true);
        break;
    case DTM_RC:
        leaf = DTM_NEW(DTM_RC_NODE)(true);
        break;
    case DTM_INTEGER:
        leaf = DTM_NEW(DTM_INTEGER_NODE)(true);
        break;
    case DTM_P2P: {
        // The four parts are held by smart pointers until the composite exists. If one of the
        // later allocations or the constructor throws, the parts made so far are freed.
        std::unique_ptr<DTM_P2P_IN_OUT_NODE> io(DTM_NEW(DTM_P2P_IN_OUT_NODE)(true));
        std::unique_ptr<DTM_P2P_IN_BURIED_NODE> ib(DTM_NEW(DTM_P2P_IN_BURIED_NODE)(true));
        std::unique_ptr<DTM_P2P_BURIED_OUT_NODE> bo(DTM_NEW(DTM_P2P_BURIED_OUT_NODE)(true));
        std::unique_ptr<DTM_P2P_BURIED_BURIED_NODE> bb(DTM_NEW(DTM_P2P_BURIED_BURIED_NODE)(true));
        DTM_CHECK(io && ib && bo && bb, "node != 0");
        leaf = DTM_NEW(DTM_P2P_NODE)(io.get(), ib.get(), bo.get(), bb.get(), true);
        DTM_CHECK(leaf != nullptr, "node != 0");
        // From here the composite owns the parts. Releasing them any earlier would leak them on a
        // failure, and not releasing them would free them twice.
        io.release();
        ib.release();
        bo.release();
        bb.release();
        break;
    }
    default:
        // A kind without a case is a programming error and is reported; the check below would also
        // catch the null pointer.
        DTM_REPORT("Unrecognized node type");
    }
    DTM_CHECK(leaf != nullptr, "node != 0");
    return leaf;
}

// The common part of copying a leaf: the caller has already created copy, and this fills it and
// returns the same pointer. Without with_data the copy stays without delays, which is the state
// link_clone requires.
DTM_NODE *DTM_NODE::clone_leaf(DTM_NODE *copy, bool with_data) const
{
    DTM_CHECK(copy != nullptr, "node != 0");
    copy->set_bin(m_bin);
    copy->set_description(m_description);
    copy->set_version(m_version);
    // The delay tree is cloned, not shared, because each node deletes its own tree.
    if (with_data && m_data_root)
        copy->set_tree_data_root(m_data_root->clone());
    return copy;
}

// Returns DTM_ILLEGAL_DELAY if the path or the leaf is missing, or if neither the leaf nor its
// linked node has an entry for e.
int DTM_NODE::get_micro_node_delay(DTM_ENUM e, DTM_NODE_ENUM p0, DTM_NODE_ENUM p1, DTM_NODE_ENUM p2,
                                   DTM_NODE_ENUM p3, DTM_NODE_ENUM p4, DTM_NODE_ENUM p5,
                                   DTM_NODE_ENUM p6, DTM_NODE_ENUM p7, DTM_NODE_ENUM p8,
                                   DTM_NODE_ENUM p9) const
{
    const DTM_NODE_ENUM p[10] = {p0, p1, p2, p3, p4, p5, p6, p7, p8, p9};
    // One lambda serves both uses because the call is the same. On an inner node it searches for
    // the leaf; on the leaf it has to reach the leaf class's own version, so this depends on the
    // function being virtual.
    auto via_path = [&](const DTM_NODE *n) { return n->get_micro_node_delay(e); };
    return query<int>(DTM_MICRO, DTM_ILLEGAL_DELAY,
                      "micro_node->m_linked_node->get_id() == DTM_MICRO", p, via_path, via_path);
}

// Changes an entry that exists and returns false when the path or the leaf does not. Use
// add_micro_node_delay where they may have to be created.
bool DTM_NODE::set_micro_node_delay(int value, DTM_ENUM e, DTM_NODE_ENUM p0, DTM_NODE_ENUM p1,
                                    DTM_NODE_ENUM p2, DTM_NODE_ENUM p3, DTM_NODE_ENUM p4,
                                    DTM_NODE_ENUM p5, DTM_NODE_ENUM p6, DTM_NODE_ENUM p7,
                                    DTM_NODE_ENUM p8, DTM_NODE_ENUM p9)
{
    const DTM_NODE_ENUM p[10] = {p0, p1, p2, p3, p4, p5, p6, p7, p8, p9};
    auto via_path = [&](DTM_NODE *n) { return n->set_micro_node_delay(value, e); };
    return update(DTM_MICRO, p, via_path, via_path);
}

bool DTM_NODE::add_micro_node_delay(int value, DTM_ENUM e, DTM_NODE_ENUM p0, DTM_NODE_ENUM p1,
                                    DTM_NODE_ENUM p2, DTM_NODE_ENUM p3, DTM_NODE_ENUM p4,
                                    DTM_NODE_ENUM p5, DTM_NODE_ENUM p6, DTM_NODE_ENUM p7,
                                    DTM_NODE_ENUM p8, DTM_NODE_ENUM p9)
{
    const DTM_NODE_ENUM p[10] = {p0, p1, p2, p3, p4, p5, p6, p7, p8, p9};
    // s is the path without its first step, so each call hands the value one level down. The depth
    // of the recursion is limited by the ten steps of a path.
    auto down = [&](DTM_NODE *n, const DTM_NODE_ENUM *s) {
        return n->add_micro_node_delay(value, e, s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7],
                                       s[8], s[9]);
    };
    auto via_path = [&](DTM_NODE *n) { return n->add_micro_node_delay(value, e); };
    return insert(DTM_MICRO, p, down, via_path, via_path);
}

// Looks up by the pair e1, e2, passed on in the order given. As in the other queries, the path
// leads to the parent of the leaf, not to the leaf itself.
int DTM_NODE::get_table_node_delay(DTM_ENUM e1, DTM_ENUM e2, DTM_NODE_ENUM p0, DTM_NODE_ENUM p1,
                                   DTM_NODE_ENUM p2, DTM_NODE_ENUM p3, DTM_NODE_ENUM p4,
                                   DTM_NODE_ENUM p5, DTM_NODE_ENUM p6, DTM_NODE_ENUM p7,
                                   DTM_NODE_ENUM p8, DTM_NODE_ENUM p9) const
{
    const DTM_NODE_ENUM p[10] = {p0, p1, p2, p3, p4, p5, p6, p7, p8, p9};
    auto via_path = [&](const DTM_NODE *n) { return n->get_table_node_delay(e1, e2); };
    // Calls the table leaf's own function through its class. A child that has the id DTM_TABLE but
    // another class counts as a miss instead of being asked through the base class, which would
    // search for a leaf below it.
    auto at_leaf = [&](const DTM_NODE *n) {
        const DTM_TABLE_NODE *leaf = dynamic_cast<const DTM_TABLE_NODE *>(n);
        return leaf ? leaf->get_table_node_delay(e1, e2) : DTM_ILLEGAL_DELAY;
    };
    return query<int>(DTM_TABLE, DTM_ILLEGAL_DELAY,
                      "table_node->m_linked_node->get_id() == DTM_TABLE", p, via_path, at_leaf);
}

bool DTM_NODE::set_table_node_delay(int value, DTM_ENUM e1, DTM_ENUM e2, DTM_NODE_ENUM p0,
                                    DTM_NODE_ENUM p1, DTM_NODE_ENUM p2, DTM_NODE_ENUM p3,
                                    DTM_NODE_ENUM p4, DTM_NODE_ENUM p5, DTM_NODE_ENUM p6,
                                    DTM_NODE_ENUM p7, DTM_NODE_ENUM p8, DTM_NODE_ENUM p9)
{
    const DTM_NODE_ENUM p[10] = {p0, p1, p2, p3, p4, p5, p6, p7, p8, p9};
    auto via_path = [&](DTM_NODE *n) { return n->set_table_node_delay(value, e1, e2); };
    // The cast has to fail softly here too: a child of another class gives false, just as a
    // missing leaf does.
    auto at_leaf = [&](DTM_NODE *n) {
        DTM_TABLE_NODE *leaf = dynamic_cast<DTM_TABLE_NODE *>(n);
        return leaf ? leaf->set_table_node_delay(value, e1, e2) : false;
    };
    return update(DTM_TABLE, p, via_path, at_leaf);
}

bool DTM_NODE::add_table_node_delay(int value, DTM_ENUM e1, DTM_ENUM e2, DTM_NODE_ENUM p0,
                                    DTM_NODE_ENUM p1, DTM_NODE_ENUM p2, DTM_NODE_ENUM p3,
                                    DTM_NODE_ENUM p4, DTM_NODE_ENUM p5, DTM_NODE_ENUM p6,
                                    DTM_NODE_ENUM p7, DTM_NODE_ENUM p8, DTM_NODE_ENUM p9)
{
    const DTM_NODE_ENUM p[10] = {p0, p1, p2, p3, p4, p5, p6, p7, p8, p9};
    // e1 and e2 travel unchanged; only the path gets shorter. The leaf is made by the first node
    // on the way that lacks the next step, or by the end node.
    auto down = [&](DTM_NODE *n, const DTM_NODE_ENUM *s) {
        return n->add_table_node_delay(value, e1, e2, s[0], s[1], s[2], s[3], s[4], s[5], s[6],
                                       s[7], s[8], s[9]);
    };
    auto via_path = [&](DTM_NODE *n) { return n->add_table_node_delay(value, e1, e2); };
    auto at_leaf = [&](DTM_NODE *n) {
        DTM_TABLE_NODE *leaf = dynamic_cast<DTM_TABLE_NODE *>(n);
        return leaf ? leaf->add_table_node_delay(value, e1, e2) : false;
    };
    return insert(DTM_TABLE, p, down, via_path, at_leaf);
}

// The key is an I/O standard together with e. The standard is passed as the DEV_IO_STANDARD_ENUM
// value itself, not translated by get_io_standard_dtm_enum_from_dev_enum on the way.
int DTM_NODE::get_io_standard_node_delay(DEV_IO_STANDARD_ENUM io, DTM_ENUM e, DTM_NODE_ENUM p0,
                                         DTM_NODE_ENUM p1, DTM_NODE_ENUM p2, DTM_NODE_ENUM p3,
                                         DTM_NODE_ENUM p4, DTM_NODE_ENUM p5, DTM_NODE_ENUM p6,
                                         DTM_NODE_ENUM p7, DTM_NODE_ENUM p8, DTM_NODE_ENUM p9) const
{
    const DTM_NODE_ENUM p[10] = {p0, p1, p2, p3, p4, p5, p6, p7, p8, p9};
    auto via_path = [&](const DTM_NODE *n) { return n->get_io_standard_node_delay(io, e); };
    auto at_leaf = [&](const DTM_NODE *n) {
        const DTM_IO_STANDARD_NODE *leaf = dynamic_cast<const DTM_IO_STANDARD_NODE *>(n);
        return leaf ? leaf->get_io_standard_node_delay(io, e) : DTM_ILLEGAL_DELAY;
    };
    return query<int>(DTM_IO_STANDARD, DTM_ILLEGAL_DELAY,
                      "io_standard_node->m_linked_node->get_id() == DTM_IO_STANDARD", p, via_path,
                      at_leaf);
}

bool DTM_NODE::set_io_standard_node_delay(int value, DEV_IO_STANDARD_ENUM io, DTM_ENUM e,
                                          DTM_NODE_ENUM p0, DTM_NODE_ENUM p1, DTM_NODE_ENUM p2,
                                          DTM_NODE_ENUM p3, DTM_NODE_ENUM p4, DTM_NODE_ENUM p5,
                                          DTM_NODE_ENUM p6, DTM_NODE_ENUM p7, DTM_NODE_ENUM p8,
                                          DTM_NODE_ENUM p9)
{
    const DTM_NODE_ENUM p[10] = {p0, p1, p2, p3, p4, p5, p6, p7, p8, p9};
    auto via_path = [&](DTM_NODE *n) { return n->set_io_standard_node_delay(value, io, e); };
    // Goes straight to the leaf class, as for the table leaf; the end node of a path is still
    // asked through the base class, since it is an inner node.
    auto at_leaf = [&](DTM_NODE *n) {
        DTM_IO_STANDARD_NODE *leaf = dynamic_cast<DTM_IO_STANDARD_NODE *>(n);
        return leaf ? leaf->set_io_standard_node_delay(value, io, e) : false;
    };
    return update(DTM_IO_STANDARD, p, via_path, at_leaf);
}

// Creates the path and the DTM_IO_STANDARD leaf as needed. The result is false if an unwritable
// node refuses them, and otherwise whatever the leaf's own add returns.
bool DTM_NODE::add_io_standard_node_delay(int value, DEV_IO_STANDARD_ENUM io, DTM_ENUM e,
                                          DTM_NODE_ENUM p0, DTM_NODE_ENUM p1, DTM_NODE_ENUM p2,
                                          DTM_NODE_ENUM p3, DTM_NODE_ENUM p4, DTM_NODE_ENUM p5,
                                          DTM_NODE_ENUM p6, DTM_NODE_ENUM p7, DTM_NODE_ENUM p8,
                                          DTM_NODE_ENUM p9)
{
    const DTM_NODE_ENUM p[10] = {p0, p1, p2, p3, p4, p5, p6, p7, p8, p9};
    auto down = [&](DTM_NODE *n, const DTM_NODE_ENUM *s) {
        return n->add_io_standard_node_delay(value, io, e, s[0], s[1], s[2], s[3], s[4], s[5], s[6],
                                             s[7], s[8], s[9]);
    };
    auto via_path = [&](DTM_NODE *n) { return n->add_io_standard_node_delay(value, io, e); };
    auto at_leaf = [&](DTM_NODE *n) {
        DTM_IO_STANDARD_NODE *leaf = dynamic_cast<DTM_IO_STANDARD_NODE *>(n);
        return leaf ? leaf->add_io_standard_node_delay(value, io, e) : false;
    };
    return insert(DTM_IO_STANDARD, p, down, via_path, at_leaf);
}

// The floating-point counterpart of get_table_node_delay, with its own leaf kind, so both tables
// can exist side by side under one node.
double DTM_NODE::get_float_table_node_delay(DTM_ENUM e1, DTM_ENUM e2, DTM_NODE_ENUM p0,
                                            DTM_NODE_ENUM p1, DTM_NODE_ENUM p2, DTM_NODE_ENUM p3,
                                            DTM_NODE_ENUM p4, DTM_NODE_ENUM p5, DTM_NODE_ENUM p6,
                                            DTM_NODE_ENUM p7, DTM_NODE_ENUM p8,
                                            DTM_NODE_ENUM p9) const
{
    const DTM_NODE_ENUM p[10] = {p0, p1, p2, p3, p4, p5, p6, p7, p8, p9};
    auto via_path = [&](const DTM_NODE *n) { return n->get_float_table_node_delay(e1, e2); };
    auto at_leaf = [&](const DTM_NODE *n) {
        const DTM_FLOAT_TABLE_NODE *leaf = dynamic_cast<const DTM_FLOAT_TABLE_NODE *>(n);
        // The value must be the same as the miss value passed to query below, as the two are
        // compared for equality. It is a whole number that a double holds exactly, so the
        // comparison is reliable.
        return leaf ? leaf->get_float_table_node_delay(e1, e2) : -2147483647.0;
    };
    return query<double>(DTM_FLOAT_TABLE, -2147483647.0,
                         "float_table_node->m_linked_node->get_id() == DTM_FLOAT_TABLE", p,
                         via_path, at_leaf);
}

bool DTM_NODE::set_float_table_node_delay(double value, DTM_ENUM e1, DTM_ENUM e2, DTM_NODE_ENUM p0,
                                          DTM_NODE_ENUM p1, DTM_NODE_ENUM p2, DTM_NODE_ENUM p3,
                                          DTM_NODE_ENUM p4, DTM_NODE_ENUM p5, DTM_NODE_ENUM p6,
                                          DTM_NODE_ENUM p7, DTM_NODE_ENUM p8, DTM_NODE_ENUM p9)
{
    const DTM_NODE_ENUM p[10] = {p0, p1, p2, p3, p4, p5, p6, p7, p8, p9};
    auto via_path = [&](DTM_NODE *n) { return n->set_float_table_node_delay(value, e1, e2); };
    // Reached with the DTM_FLOAT_TABLE child of the end node. update returns the leaf's answer
    // directly, so false can mean a missing path, a missing leaf or a refusal by the leaf.
    auto at_leaf = [&](DTM_NODE *n) {
        DTM_FLOAT_TABLE_NODE *leaf = dynamic_cast<DTM_FLOAT_TABLE_NODE *>(n);
        return leaf ? leaf->set_float_table_node_delay(value, e1, e2) : false;
    };
    return update(DTM_FLOAT_TABLE, p, via_path, at_leaf);
}

bool DTM_NODE::add_float_table_node_delay(double value, DTM_ENUM e1, DTM_ENUM e2, DTM_NODE_ENUM p0,
                                          DTM_NODE_ENUM p1, DTM_NODE_ENUM p2, DTM_NODE_ENUM p3,
                                          DTM_NODE_ENUM p4, DTM_NODE_ENUM p5, DTM_NODE_ENUM p6,
                                          DTM_NODE_ENUM p7, DTM_NODE_ENUM p8, DTM_NODE_ENUM p9)
{
    const DTM_NODE_ENUM p[10] = {p0, p1, p2, p3, p4, p5, p6, p7, p8, p9};
    auto down = [&](DTM_NODE *n, const DTM_NODE_ENUM *s) {
        return n->add_float_table_node_delay(value, e1, e2, s[0], s[1], s[2], s[3], s[4], s[5],
                                             s[6], s[7], s[8], s[9]);
    };
    auto via_path = [&](DTM_NODE *n) { return n->add_float_table_node_delay(value, e1, e2); };
    // Used for a leaf found and for one just created alike; a new leaf has the right class because
    // new_leaf_of_kind chose it by the same kind.
    auto at_leaf = [&](DTM_NODE *n) {
        DTM_FLOAT_TABLE_NODE *leaf = dynamic_cast<DTM_FLOAT_TABLE_NODE *>(n);
        return leaf ? leaf->add_float_table_node_delay(value, e1, e2) : false;
    };
    return insert(DTM_FLOAT_TABLE, p, down, via_path, at_leaf);
}

// Keyed by a buried port and e. The leaf is asked through the base class function, with the same
// lambda as the end node of the path.
int DTM_NODE::get_ff_node_delay(DB_BURIED_PORT_TYPE port, DTM_ENUM e, DTM_NODE_ENUM p0,
                                DTM_NODE_ENUM p1, DTM_NODE_ENUM p2, DTM_NODE_ENUM p3,
                                DTM_NODE_ENUM p4, DTM_NODE_ENUM p5, DTM_NODE_ENUM p6,
                                DTM_NODE_ENUM p7, DTM_NODE_ENUM p8, DTM_NODE_ENUM p9) const
{
    const DTM_NODE_ENUM p[10] = {p0, p1, p2, p3, p4, p5, p6, p7, p8, p9};
    auto via_path = [&](const DTM_NODE *n) { return n->get_ff_node_delay(port, e); };
    return query<int>(DTM_FF, DTM_ILLEGAL_DELAY, "ff_node->m_linked_node->get_id() == DTM_FF", p,
                      via_path, via_path);
}

bool DTM_NODE::set_ff_node_delay(int value, DB_BURIED_PORT_TYPE port, DTM_ENUM e, DTM_NODE_ENUM p0,
                                 DTM_NODE_ENUM p1, DTM_NODE_ENUM p2, DTM_NODE_ENUM p3,
                                 DTM_NODE_ENUM p4, DTM_NODE_ENUM p5, DTM_NODE_ENUM p6,
                                 DTM_NODE_ENUM p7, DTM_NODE_ENUM p8, DTM_NODE_ENUM p9)
{
    const DTM_NODE_ENUM p[10] = {p0, p1, p2, p3, p4, p5, p6, p7, p8, p9};
    auto via_path = [&](DTM_NODE *n) { return n->set_ff_node_delay(value, port, e); };
    return update(DTM_FF, p, via_path, via_path);
}

// Each level calls this function again with the shorter path. For the path A, B on an empty node,
// A and B are created at once, the leaf goes under B, and the value is then added through B.
bool DTM_NODE::add_ff_node_delay(int value, DB_BURIED_PORT_TYPE port, DTM_ENUM e, DTM_NODE_ENUM p0,
                                 DTM_NODE_ENUM p1, DTM_NODE_ENUM p2, DTM_NODE_ENUM p3,
                                 DTM_NODE_ENUM p4, DTM_NODE_ENUM p5, DTM_NODE_ENUM p6,
                                 DTM_NODE_ENUM p7, DTM_NODE_ENUM p8, DTM_NODE_ENUM p9)
{
    const DTM_NODE_ENUM p[10] = {p0, p1, p2, p3, p4, p5, p6, p7, p8, p9};
    auto down = [&](DTM_NODE *n, const DTM_NODE_ENUM *s) {
        return n->add_ff_node_delay(value, port, e, s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7],
                                    s[8], s[9]);
    };
    auto via_path = [&](DTM_NODE *n) { return n->add_ff_node_delay(value, port, e); };
    return insert(DTM_FF, p, down, via_path, via_path);
}

// The re type alone is the key here; there is no DTM_ENUM beside it as in most of the other delay
// functions.
int DTM_NODE::get_re_node_delay(CDB_RE_TYPE re, DTM_NODE_ENUM p0, DTM_NODE_ENUM p1,
                                DTM_NODE_ENUM p2, DTM_NODE_ENUM p3, DTM_NODE_ENUM p4,
                                DTM_NODE_ENUM p5, DTM_NODE_ENUM p6, DTM_NODE_ENUM p7,
                                DTM_NODE_ENUM p8, DTM_NODE_ENUM p9) const
{
    const DTM_NODE_ENUM p[10] = {p0, p1, p2, p3, p4, p5, p6, p7, p8, p9};
    auto via_path = [&](const DTM_NODE *n) { return n->get_re_node_delay(re); };
    return query<int>(DTM_RE, DTM_ILLEGAL_DELAY, "re_node->m_linked_node->get_id() == DTM_RE", p,
                      via_path, via_path);
}

bool DTM_NODE::set_re_node_delay(int value, CDB_RE_TYPE re, DTM_NODE_ENUM p0, DTM_NODE_ENUM p1,
                                 DTM_NODE_ENUM p2, DTM_NODE_ENUM p3, DTM_NODE_ENUM p4,
                                 DTM_NODE_ENUM p5, DTM_NODE_ENUM p6, DTM_NODE_ENUM p7,
                                 DTM_NODE_ENUM p8, DTM_NODE_ENUM p9)
{
    const DTM_NODE_ENUM p[10] = {p0, p1, p2, p3, p4, p5, p6, p7, p8, p9};
    auto via_path = [&](DTM_NODE *n) { return n->set_re_node_delay(value, re); };
    return update(DTM_RE, p, via_path, via_path);
}

// An existing DTM_RE leaf under the end node takes the new entry; a leaf is created only if there
// is none.
bool DTM_NODE::add_re_node_delay(int value, CDB_RE_TYPE re, DTM_NODE_ENUM p0, DTM_NODE_ENUM p1,
                                 DTM_NODE_ENUM p2, DTM_NODE_ENUM p3, DTM_NODE_ENUM p4,
                                 DTM_NODE_ENUM p5, DTM_NODE_ENUM p6, DTM_NODE_ENUM p7,
                                 DTM_NODE_ENUM p8, DTM_NODE_ENUM p9)
{
    const DTM_NODE_ENUM p[10] = {p0, p1, p2, p3, p4, p5, p6, p7, p8, p9};
    auto down = [&](DTM_NODE *n, const DTM_NODE_ENUM *s) {
        return n->add_re_node_delay(value, re, s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8],
                                    s[9]);
    };
    auto via_path = [&](DTM_NODE *n) { return n->add_re_node_delay(value, re); };
    return insert(DTM_RE, p, down, via_path, via_path);
}

// The key is an ordered pair of re types plus e. re1 and re2 are handed on as given, so a caller
// has to use the same order for adding and for reading.
int DTM_NODE::get_re_table_node_delay(CDB_RE_TYPE re1, CDB_RE_TYPE re2, DTM_ENUM e,
                                      DTM_NODE_ENUM p0, DTM_NODE_ENUM p1, DTM_NODE_ENUM p2,
                                      DTM_NODE_ENUM p3, DTM_NODE_ENUM p4, DTM_NODE_ENUM p5,
                                      DTM_NODE_ENUM p6, DTM_NODE_ENUM p7, DTM_NODE_ENUM p8,
                                      DTM_NODE_ENUM p9) const
{
    const DTM_NODE_ENUM p[10] = {p0, p1, p2, p3, p4, p5, p6, p7, p8, p9};
    auto via_path = [&](const DTM_NODE *n) { return n->get_re_table_node_delay(re1, re2, e); };
    return query<int>(DTM_RE_TABLE, DTM_ILLEGAL_DELAY,
                      "re_node->m_linked_node->get_id() == DTM_RE_TABLE", p, via_path, via_path);
}

// Works on an entry of an existing DTM_RE_TABLE leaf. A copy tied to its original by link_clone
// has to receive its own entry first, since update does not follow links.
bool DTM_NODE::set_re_table_node_delay(int value, CDB_RE_TYPE re1, CDB_RE_TYPE re2, DTM_ENUM e,
                                       DTM_NODE_ENUM p0, DTM_NODE_ENUM p1, DTM_NODE_ENUM p2,
                                       DTM_NODE_ENUM p3, DTM_NODE_ENUM p4, DTM_NODE_ENUM p5,
                                       DTM_NODE_ENUM p6, DTM_NODE_ENUM p7, DTM_NODE_ENUM p8,
                                       DTM_NODE_ENUM p9)
{
    const DTM_NODE_ENUM p[10] = {p0, p1, p2, p3, p4, p5, p6, p7, p8, p9};
    auto via_path = [&](DTM_NODE *n) { return n->set_re_table_node_delay(value, re1, re2, e); };
    return update(DTM_RE_TABLE, p, via_path, via_path);
}

// Passes both re types and e down unchanged, in the same order as the query, until the node above
// the leaf is reached.
bool DTM_NODE::add_re_table_node_delay(int value, CDB_RE_TYPE re1, CDB_RE_TYPE re2, DTM_ENUM e,
                                       DTM_NODE_ENUM p0, DTM_NODE_ENUM p1, DTM_NODE_ENUM p2,
                                       DTM_NODE_ENUM p3, DTM_NODE_ENUM p4, DTM_NODE_ENUM p5,
                                       DTM_NODE_ENUM p6, DTM_NODE_ENUM p7, DTM_NODE_ENUM p8,
                                       DTM_NODE_ENUM p9)
{
    const DTM_NODE_ENUM p[10] = {p0, p1, p2, p3, p4, p5, p6, p7, p8, p9};
    auto down = [&](DTM_NODE *n, const DTM_NODE_ENUM *s) {
        return n->add_re_table_node_delay(value, re1, re2, e, s[0], s[1], s[2], s[3], s[4], s[5],
                                          s[6], s[7], s[8], s[9]);
    };
    auto via_path = [&](DTM_NODE *n) { return n->add_re_table_node_delay(value, re1, re2, e); };
    return insert(DTM_RE_TABLE, p, down, via_path, via_path);
}

// The key is a re type followed by an input port, kept in a DTM_RE_INPUT_PORT leaf. The opposite
// direction, from an output port to a re type, has its own leaf kind and its own functions below.
int DTM_NODE::get_re_port_node_delay(CDB_RE_TYPE re, DB_INPUT_PORT_TYPE port, DTM_NODE_ENUM p0,
                                     DTM_NODE_ENUM p1, DTM_NODE_ENUM p2, DTM_NODE_ENUM p3,
                                     DTM_NODE_ENUM p4, DTM_NODE_ENUM p5, DTM_NODE_ENUM p6,
                                     DTM_NODE_ENUM p7, DTM_NODE_ENUM p8, DTM_NODE_ENUM p9) const
{
    const DTM_NODE_ENUM p[10] = {p0, p1, p2, p3, p4, p5, p6, p7, p8, p9};
    auto via_path = [&](const DTM_NODE *n) { return n->get_re_port_node_delay(re, port); };
    return query<int>(DTM_RE_INPUT_PORT, DTM_ILLEGAL_DELAY,
                      "re_node->m_linked_node->get_id() == DTM_RE_INPUT_PORT", p, via_path,
                      via_path);
}

bool DTM_NODE::set_re_port_node_delay(int value, CDB_RE_TYPE re, DB_INPUT_PORT_TYPE port,
                                      DTM_NODE_ENUM p0, DTM_NODE_ENUM p1, DTM_NODE_ENUM p2,
                                      DTM_NODE_ENUM p3, DTM_NODE_ENUM p4, DTM_NODE_ENUM p5,
                                      DTM_NODE_ENUM p6, DTM_NODE_ENUM p7, DTM_NODE_ENUM p8,
                                      DTM_NODE_ENUM p9)
{
    const DTM_NODE_ENUM p[10] = {p0, p1, p2, p3, p4, p5, p6, p7, p8, p9};
    auto via_path = [&](DTM_NODE *n) { return n->set_re_port_node_delay(value, re, port); };
    return update(DTM_RE_INPUT_PORT, p, via_path, via_path);
}

// Creates a DTM_RE_INPUT_PORT leaf where none exists. It is separate from a DTM_OUTPUT_PORT_RE
// leaf under the same node, so adding to one does not make the other appear.
bool DTM_NODE::add_re_port_node_delay(int value, CDB_RE_TYPE re, DB_INPUT_PORT_TYPE port,
                                      DTM_NODE_ENUM p0, DTM_NODE_ENUM p1, DTM_NODE_ENUM p2,
                                      DTM_NODE_ENUM p3, DTM_NODE_ENUM p4, DTM_NODE_ENUM p5,
                                      DTM_NODE_ENUM p6, DTM_NODE_ENUM p7, DTM_NODE_ENUM p8,
                                      DTM_NODE_ENUM p9)
{
    const DTM_NODE_ENUM p[10] = {p0, p1, p2, p3, p4, p5, p6, p7, p8, p9};
    auto down = [&](DTM_NODE *n, const DTM_NODE_ENUM *s) {
        return n->add_re_port_node_delay(value, re, port, s[0], s[1], s[2], s[3], s[4], s[5], s[6],
                                         s[7], s[8], s[9]);
    };
    auto via_path = [&](DTM_NODE *n) { return n->add_re_port_node_delay(value, re, port); };
    return insert(DTM_RE_INPUT_PORT, p, down, via_path, via_path);
}

// The mirror of get_re_port_node_delay: output port first, then re type. The differing enum types
// keep the compiler from accepting swapped arguments.
int DTM_NODE::get_port_re_node_delay(DB_OUTPUT_PORT_TYPE port, CDB_RE_TYPE re, DTM_NODE_ENUM p0,
                                     DTM_NODE_ENUM p1, DTM_NODE_ENUM p2, DTM_NODE_ENUM p3,
                                     DTM_NODE_ENUM p4, DTM_NODE_ENUM p5, DTM_NODE_ENUM p6,
                                     DTM_NODE_ENUM p7, DTM_NODE_ENUM p8, DTM_NODE_ENUM p9) const
{
    const DTM_NODE_ENUM p[10] = {p0, p1, p2, p3, p4, p5, p6, p7, p8, p9};
    auto via_path = [&](const DTM_NODE *n) { return n->get_port_re_node_delay(port, re); };
    return query<int>(DTM_OUTPUT_PORT_RE, DTM_ILLEGAL_DELAY,
                      "re_node->m_linked_node->get_id() == DTM_OUTPUT_PORT_RE", p, via_path,
                      via_path);
}

bool DTM_NODE::set_port_re_node_delay(int value, DB_OUTPUT_PORT_TYPE port, CDB_RE_TYPE re,
                                      DTM_NODE_ENUM p0, DTM_NODE_ENUM p1, DTM_NODE_ENUM p2,
                                      DTM_NODE_ENUM p3, DTM_NODE_ENUM p4, DTM_NODE_ENUM p5,
                                      DTM_NODE_ENUM p6, DTM_NODE_ENUM p7, DTM_NODE_ENUM p8,
                                      DTM_NODE_ENUM p9)
{
    const DTM_NODE_ENUM p[10] = {p0, p1, p2, p3, p4, p5, p6, p7, p8, p9};
    auto via_path = [&](DTM_NODE *n) { return n->set_port_re_node_delay(value, port, re); };
    return update(DTM_OUTPUT_PORT_RE, p, via_path, via_path);
}

// Note the argument order port, re, which must stay the same through down and via_path down to the
// leaf.
bool DTM_NODE::add_port_re_node_delay(int value, DB_OUTPUT_PORT_TYPE port, CDB_RE_TYPE re,
                                      DTM_NODE_ENUM p0, DTM_NODE_ENUM p1, DTM_NODE_ENUM p2,
                                      DTM_NODE_ENUM p3, DTM_NODE_ENUM p4, DTM_NODE_ENUM p5,
                                      DTM_NODE_ENUM p6, DTM_NODE_ENUM p7, DTM_NODE_ENUM p8,
                                      DTM_NODE_ENUM p9)
{
    const DTM_NODE_ENUM p[10] = {p0, p1, p2, p3, p4, p5, p6, p7, p8, p9};
    auto down = [&](DTM_NODE *n, const DTM_NODE_ENUM *s) {
        return n->add_port_re_node_delay(value, port, re, s[0], s[1], s[2], s[3], s[4], s[5], s[6],
                                         s[7], s[8], s[9]);
    };
    auto via_path = [&](DTM_NODE *n) { return n->add_port_re_node_delay(value, port, re); };
    return insert(DTM_OUTPUT_PORT_RE, p, down, via_path, via_path);
}

// The types of from and to select the overload, here buried to buried. The lambda passes them on
// with their types, so each level and the composite itself are reached through the same overload.
int DTM_NODE::get_p2p_node_delay(DB_BURIED_PORT_TYPE from, DB_BURIED_PORT_TYPE to, DTM_ENUM e,
                                 DTM_NODE_ENUM p0, DTM_NODE_ENUM p1, DTM_NODE_ENUM p2,
                                 DTM_NODE_ENUM p3, DTM_NODE_ENUM p4, DTM_NODE_ENUM p5,
                                 DTM_NODE_ENUM p6, DTM_NODE_ENUM p7, DTM_NODE_ENUM p8,
                                 DTM_NODE_ENUM p9) const
{
    const DTM_NODE_ENUM p[10] = {p0, p1, p2, p3, p4, p5, p6, p7, p8, p9};
    auto via_path = [&](const DTM_NODE *n) { return n->get_p2p_node_delay(from, to, e); };
    // No text is given, so query does not check the kind of the linked node. The linked node is
    // asked with the same call as the composite itself.
    return query<int>(DTM_P2P, DTM_ILLEGAL_DELAY, nullptr, p, via_path, via_path);
}

// The composite under the end node is changed through the overload that takes e. The versions
// without e further down use this one for their last step.
bool DTM_NODE::set_p2p_node_delay(int value, DB_BURIED_PORT_TYPE from, DB_BURIED_PORT_TYPE to,
                                  DTM_ENUM e, DTM_NODE_ENUM p0, DTM_NODE_ENUM p1, DTM_NODE_ENUM p2,
                                  DTM_NODE_ENUM p3, DTM_NODE_ENUM p4, DTM_NODE_ENUM p5,
                                  DTM_NODE_ENUM p6, DTM_NODE_ENUM p7, DTM_NODE_ENUM p8,
                                  DTM_NODE_ENUM p9)
{
    const DTM_NODE_ENUM p[10] = {p0, p1, p2, p3, p4, p5, p6, p7, p8, p9};
    auto via_path = [&](DTM_NODE *n) { return n->set_p2p_node_delay(value, from, to, e); };
    return update(DTM_P2P, p, via_path, via_path);
}

// If no composite exists, new_leaf_of_kind makes one with all four sub-nodes, even though this
// call fills a single direction.
bool DTM_NODE::add_p2p_node_delay(int value, DB_BURIED_PORT_TYPE from, DB_BURIED_PORT_TYPE to,
                                  DTM_ENUM e, DTM_NODE_ENUM p0, DTM_NODE_ENUM p1, DTM_NODE_ENUM p2,
                                  DTM_NODE_ENUM p3, DTM_NODE_ENUM p4, DTM_NODE_ENUM p5,
                                  DTM_NODE_ENUM p6, DTM_NODE_ENUM p7, DTM_NODE_ENUM p8,
                                  DTM_NODE_ENUM p9)
{
    const DTM_NODE_ENUM p[10] = {p0, p1, p2, p3, p4, p5, p6, p7, p8, p9};
    auto down = [&](DTM_NODE *n, const DTM_NODE_ENUM *s) {
        return n->add_p2p_node_delay(value, from, to, e, s[0], s[1], s[2], s[3], s[4], s[5], s[6],
                                     s[7], s[8], s[9]);
    };
    auto via_path = [&](DTM_NODE *n) { return n->add_p2p_node_delay(value, from, to, e); };
    return insert(DTM_P2P, p, down, via_path, via_path);
}

// Buried port to output port. The body matches the other three directions; only the type of to
// differs, and that alone leads to a different overload at each step.
int DTM_NODE::get_p2p_node_delay(DB_BURIED_PORT_TYPE from, DB_OUTPUT_PORT_TYPE to, DTM_ENUM e,
                                 DTM_NODE_ENUM p0, DTM_NODE_ENUM p1, DTM_NODE_ENUM p2,
                                 DTM_NODE_ENUM p3, DTM_NODE_ENUM p4, DTM_NODE_ENUM p5,
                                 DTM_NODE_ENUM p6, DTM_NODE_ENUM p7, DTM_NODE_ENUM p8,
                                 DTM_NODE_ENUM p9) const
{
    const DTM_NODE_ENUM p[10] = {p0, p1, p2, p3, p4, p5, p6, p7, p8, p9};
    auto via_path = [&](const DTM_NODE *n) { return n->get_p2p_node_delay(from, to, e); };
    return query<int>(DTM_P2P, DTM_ILLEGAL_DELAY, nullptr, p, via_path, via_path);
}

bool DTM_NODE::set_p2p_node_delay(int value, DB_BURIED_PORT_TYPE from, DB_OUTPUT_PORT_TYPE to,
                                  DTM_ENUM e, DTM_NODE_ENUM p0, DTM_NODE_ENUM p1, DTM_NODE_ENUM p2,
                                  DTM_NODE_ENUM p3, DTM_NODE_ENUM p4, DTM_NODE_ENUM p5,
                                  DTM_NODE_ENUM p6, DTM_NODE_ENUM p7, DTM_NODE_ENUM p8,
                                  DTM_NODE_ENUM p9)
{
    const DTM_NODE_ENUM p[10] = {p0, p1, p2, p3, p4, p5, p6, p7, p8, p9};
    auto via_path = [&](DTM_NODE *n) { return n->set_p2p_node_delay(value, from, to, e); };
    return update(DTM_P2P, p, via_path, via_path);
}

// The composite is shared by the four directions: if an earlier call for another direction created
// it under the same path, this one finds it and adds to it.
bool DTM_NODE::add_p2p_node_delay(int value, DB_BURIED_PORT_TYPE from, DB_OUTPUT_PORT_TYPE to,
                                  DTM_ENUM e, DTM_NODE_ENUM p0, DTM_NODE_ENUM p1, DTM_NODE_ENUM p2,
                                  DTM_NODE_ENUM p3, DTM_NODE_ENUM p4, DTM_NODE_ENUM p5,
                                  DTM_NODE_ENUM p6, DTM_NODE_ENUM p7, DTM_NODE_ENUM p8,
                                  DTM_NODE_ENUM p9)
{
    const DTM_NODE_ENUM p[10] = {p0, p1, p2, p3, p4, p5, p6, p7, p8, p9};
    auto down = [&](DTM_NODE *n, const DTM_NODE_ENUM *s) {
        return n->add_p2p_node_delay(value, from, to, e, s[0], s[1], s[2], s[3], s[4], s[5], s[6],
                                     s[7], s[8], s[9]);
    };
    auto via_path = [&](DTM_NODE *n) { return n->add_p2p_node_delay(value, from, to, e); };
    return insert(DTM_P2P, p, down, via_path, via_path);
}

// Input port to buried port. A miss in the composite leads to one try at its linked node, which
// link_clone sets on the composite as a whole and not for each direction.
int DTM_NODE::get_p2p_node_delay(DB_INPUT_PORT_TYPE from, DB_BURIED_PORT_TYPE to, DTM_ENUM e,
                                 DTM_NODE_ENUM p0, DTM_NODE_ENUM p1, DTM_NODE_ENUM p2,
                                 DTM_NODE_ENUM p3, DTM_NODE_ENUM p4, DTM_NODE_ENUM p5,
                                 DTM_NODE_ENUM p6, DTM_NODE_ENUM p7, DTM_NODE_ENUM p8,
                                 DTM_NODE_ENUM p9) const
{
    const DTM_NODE_ENUM p[10] = {p0, p1, p2, p3, p4, p5, p6, p7, p8, p9};
    auto via_path = [&](const DTM_NODE *n) { return n->get_p2p_node_delay(from, to, e); };
    return query<int>(DTM_P2P, DTM_ILLEGAL_DELAY, nullptr, p, via_path, via_path);
}

bool DTM_NODE::set_p2p_node_delay(int value, DB_INPUT_PORT_TYPE from, DB_BURIED_PORT_TYPE to,
                                  DTM_ENUM e, DTM_NODE_ENUM p0, DTM_NODE_ENUM p1, DTM_NODE_ENUM p2,
                                  DTM_NODE_ENUM p3, DTM_NODE_ENUM p4, DTM_NODE_ENUM p5,
                                  DTM_NODE_ENUM p6, DTM_NODE_ENUM p7, DTM_NODE_ENUM p8,
                                  DTM_NODE_ENUM p9)
{
    const DTM_NODE_ENUM p[10] = {p0, p1, p2, p3, p4, p5, p6, p7, p8, p9};
    auto via_path = [&](DTM_NODE *n) { return n->set_p2p_node_delay(value, from, to, e); };
    return update(DTM_P2P, p, via_path, via_path);
}

// Follows the same path as the other directions. Casting a port to another enum on the way would
// silently select another overload and thus another direction.
bool DTM_NODE::add_p2p_node_delay(int value, DB_INPUT_PORT_TYPE from, DB_BURIED_PORT_TYPE to,
                                  DTM_ENUM e, DTM_NODE_ENUM p0, DTM_NODE_ENUM p1, DTM_NODE_ENUM p2,
                                  DTM_NODE_ENUM p3, DTM_NODE_ENUM p4, DTM_NODE_ENUM p5,
                                  DTM_NODE_ENUM p6, DTM_NODE_ENUM p7, DTM_NODE_ENUM p8,
                                  DTM_NODE_ENUM p9)
{
    const DTM_NODE_ENUM p[10] = {p0, p1, p2, p3, p4, p5, p6, p7, p8, p9};
    auto down = [&](DTM_NODE *n, const DTM_NODE_ENUM *s) {
        return n->add_p2p_node_delay(value, from, to, e, s[0], s[1], s[2], s[3], s[4], s[5], s[6],
                                     s[7], s[8], s[9]);
    };
    auto via_path = [&](DTM_NODE *n) { return n->add_p2p_node_delay(value, from, to, e); };
    return insert(DTM_P2P, p, down, via_path, via_path);
}

// Input port to output port, the direction that set_add_p2p_node_delay also works on.
int DTM_NODE::get_p2p_node_delay(DB_INPUT_PORT_TYPE from, DB_OUTPUT_PORT_TYPE to, DTM_ENUM e,
                                 DTM_NODE_ENUM p0, DTM_NODE_ENUM p1, DTM_NODE_ENUM p2,
                                 DTM_NODE_ENUM p3, DTM_NODE_ENUM p4, DTM_NODE_ENUM p5,
                                 DTM_NODE_ENUM p6, DTM_NODE_ENUM p7, DTM_NODE_ENUM p8,
                                 DTM_NODE_ENUM p9) const
{
    const DTM_NODE_ENUM p[10] = {p0, p1, p2, p3, p4, p5, p6, p7, p8, p9};
    auto via_path = [&](const DTM_NODE *n) { return n->get_p2p_node_delay(from, to, e); };
    return query<int>(DTM_P2P, DTM_ILLEGAL_DELAY, nullptr, p, via_path, via_path);
}

bool DTM_NODE::set_p2p_node_delay(int value, DB_INPUT_PORT_TYPE from, DB_OUTPUT_PORT_TYPE to,
                                  DTM_ENUM e, DTM_NODE_ENUM p0, DTM_NODE_ENUM p1, DTM_NODE_ENUM p2,
                                  DTM_NODE_ENUM p3, DTM_NODE_ENUM p4, DTM_NODE_ENUM p5,
                                  DTM_NODE_ENUM p6, DTM_NODE_ENUM p7, DTM_NODE_ENUM p8,
                                  DTM_NODE_ENUM p9)
{
    const DTM_NODE_ENUM p[10] = {p0, p1, p2, p3, p4, p5, p6, p7, p8, p9};
    auto via_path = [&](DTM_NODE *n) { return n->set_p2p_node_delay(value, from, to, e); };
    return update(DTM_P2P, p, via_path, via_path);
}

// Serves as the second half of set_add_p2p_node_delay, which calls it when the entry could not be
// set.
bool DTM_NODE::add_p2p_node_delay(int value, DB_INPUT_PORT_TYPE from, DB_OUTPUT_PORT_TYPE to,
                                  DTM_ENUM e, DTM_NODE_ENUM p0, DTM_NODE_ENUM p1, DTM_NODE_ENUM p2,
                                  DTM_NODE_ENUM p3, DTM_NODE_ENUM p4, DTM_NODE_ENUM p5,
                                  DTM_NODE_ENUM p6, DTM_NODE_ENUM p7, DTM_NODE_ENUM p8,
                                  DTM_NODE_ENUM p9)
{
    const DTM_NODE_ENUM p[10] = {p0, p1, p2, p3, p4, p5, p6, p7, p8, p9};
    auto down = [&](DTM_NODE *n, const DTM_NODE_ENUM *s) {
        return n->add_p2p_node_delay(value, from, to, e, s[0], s[1], s[2], s[3], s[4], s[5], s[6],
                                     s[7], s[8], s[9]);
    };
    auto via_path = [&](DTM_NODE *n) { return n->add_p2p_node_delay(value, from, to, e); };
    return insert(DTM_P2P, p, down, via_path, via_path);
}

// Returns DTM_ILLEGAL_FLOAT when nothing is found. This is the miss value query compares with, so
// the leaf has to report an absent entry by the same constant for the linked node to be tried.
double DTM_NODE::get_rc_float(CDB_RE_TYPE re, DTM_ENUM e1, DTM_ENUM e2, DTM_NODE_ENUM p0,
                              DTM_NODE_ENUM p1, DTM_NODE_ENUM p2, DTM_NODE_ENUM p3,
                              DTM_NODE_ENUM p4, DTM_NODE_ENUM p5, DTM_NODE_ENUM p6,
                              DTM_NODE_ENUM p7, DTM_NODE_ENUM p8, DTM_NODE_ENUM p9) const
{
    const DTM_NODE_ENUM p[10] = {p0, p1, p2, p3, p4, p5, p6, p7, p8, p9};
    auto via_path = [&](const DTM_NODE *n) { return n->get_rc_float(re, e1, e2); };
    return query<double>(DTM_RC, DTM_ILLEGAL_FLOAT, "rc_node->m_linked_node->get_id() == DTM_RC", p,
                         via_path, via_path);
}

bool DTM_NODE::set_rc_float(double value, CDB_RE_TYPE re, DTM_ENUM e1, DTM_ENUM e2,
                            DTM_NODE_ENUM p0, DTM_NODE_ENUM p1, DTM_NODE_ENUM p2, DTM_NODE_ENUM p3,
                            DTM_NODE_ENUM p4, DTM_NODE_ENUM p5, DTM_NODE_ENUM p6, DTM_NODE_ENUM p7,
                            DTM_NODE_ENUM p8, DTM_NODE_ENUM p9)
{
    const DTM_NODE_ENUM p[10] = {p0, p1, p2, p3, p4, p5, p6, p7, p8, p9};
    auto via_path = [&](DTM_NODE *n) { return n->set_rc_float(value, re, e1, e2); };
    return update(DTM_RC, p, via_path, via_path);
}

// Takes a re type and two DTM_ENUM values as the key. As for the other kinds, false from a refused
// leaf means that nothing was attached.
bool DTM_NODE::add_rc_float(double value, CDB_RE_TYPE re, DTM_ENUM e1, DTM_ENUM e2,
                            DTM_NODE_ENUM p0, DTM_NODE_ENUM p1, DTM_NODE_ENUM p2, DTM_NODE_ENUM p3,
                            DTM_NODE_ENUM p4, DTM_NODE_ENUM p5, DTM_NODE_ENUM p6, DTM_NODE_ENUM p7,
                            DTM_NODE_ENUM p8, DTM_NODE_ENUM p9)
{
    const DTM_NODE_ENUM p[10] = {p0, p1, p2, p3, p4, p5, p6, p7, p8, p9};
    auto down = [&](DTM_NODE *n, const DTM_NODE_ENUM *s) {
        return n->add_rc_float(value, re, e1, e2, s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7],
                               s[8], s[9]);
    };
    auto via_path = [&](DTM_NODE *n) { return n->add_rc_float(value, re, e1, e2); };
    return insert(DTM_RC, p, down, via_path, via_path);
}

// The second part of the key is a plain number instead of an enum value. It is passed on
// unchecked; which numbers have an entry is for the leaf to decide.
int DTM_NODE::get_integer_node_delay(DTM_ENUM e, int number, DTM_NODE_ENUM p0, DTM_NODE_ENUM p1,
                                     DTM_NODE_ENUM p2, DTM_NODE_ENUM p3, DTM_NODE_ENUM p4,
                                     DTM_NODE_ENUM p5, DTM_NODE_ENUM p6, DTM_NODE_ENUM p7,
                                     DTM_NODE_ENUM p8, DTM_NODE_ENUM p9) const
{
    const DTM_NODE_ENUM p[10] = {p0, p1, p2, p3, p4, p5, p6, p7, p8, p9};
    auto via_path = [&](const DTM_NODE *n) { return n->get_integer_node_delay(e, number); };
    // Goes through the integer leaf's class, and a child of another class gives the miss value,
    // after which query still tries the linked node if there is one.
    auto at_leaf = [&](const DTM_NODE *n) {
        const DTM_INTEGER_NODE *leaf = dynamic_cast<const DTM_INTEGER_NODE *>(n);
        return leaf ? leaf->get_integer_node_delay(e, number) : DTM_ILLEGAL_DELAY;
    };
    return query<int>(DTM_INTEGER, DTM_ILLEGAL_DELAY,
                      "integer_node->m_linked_node->get_id() == DTM_INTEGER", p, via_path, at_leaf);
}

bool DTM_NODE::set_integer_node_delay(int value, DTM_ENUM e, int number, DTM_NODE_ENUM p0,
                                      DTM_NODE_ENUM p1, DTM_NODE_ENUM p2, DTM_NODE_ENUM p3,
                                      DTM_NODE_ENUM p4, DTM_NODE_ENUM p5, DTM_NODE_ENUM p6,
                                      DTM_NODE_ENUM p7, DTM_NODE_ENUM p8, DTM_NODE_ENUM p9)
{
    const DTM_NODE_ENUM p[10] = {p0, p1, p2, p3, p4, p5, p6, p7, p8, p9};
    auto via_path = [&](DTM_NODE *n) { return n->set_integer_node_delay(value, e, number); };
    return update(DTM_INTEGER, p, via_path, via_path);
}

// value and number are both int, so swapping them would compile without complaint. Keep the order
// value, e, number in each call on the way down.
bool DTM_NODE::add_integer_node_delay(int value, DTM_ENUM e, int number, DTM_NODE_ENUM p0,
                                      DTM_NODE_ENUM p1, DTM_NODE_ENUM p2, DTM_NODE_ENUM p3,
                                      DTM_NODE_ENUM p4, DTM_NODE_ENUM p5, DTM_NODE_ENUM p6,
                                      DTM_NODE_ENUM p7, DTM_NODE_ENUM p8, DTM_NODE_ENUM p9)
{
    const DTM_NODE_ENUM p[10] = {p0, p1, p2, p3, p4, p5, p6, p7, p8, p9};
    auto down = [&](DTM_NODE *n, const DTM_NODE_ENUM *s) {
        return n->add_integer_node_delay(value, e, number, s[0], s[1], s[2], s[3], s[4], s[5], s[6],
                                         s[7], s[8], s[9]);
    };
    auto via_path = [&](DTM_NODE *n) { return n->add_integer_node_delay(value, e, number); };
    auto at_leaf = [&](DTM_NODE *n) {
        DTM_INTEGER_NODE *leaf = dynamic_cast<DTM_INTEGER_NODE *>(n);
        return leaf ? leaf->add_integer_node_delay(value, e, number) : false;
    };
    return insert(DTM_INTEGER, p, down, via_path, at_leaf);
}

// The form without e. The path follows directly after to, and since the path parameters have
// another enum type than e, the compiler tells the two forms apart by the type of the fourth
// argument.
bool DTM_NODE::set_p2p_node_delay(int value, DB_BURIED_PORT_TYPE from, DB_BURIED_PORT_TYPE to,
                                  DTM_NODE_ENUM p0, DTM_NODE_ENUM p1, DTM_NODE_ENUM p2,
                                  DTM_NODE_ENUM p3, DTM_NODE_ENUM p4, DTM_NODE_ENUM p5,
                                  DTM_NODE_ENUM p6, DTM_NODE_ENUM p7, DTM_NODE_ENUM p8,
                                  DTM_NODE_ENUM p9)
{
    const DTM_NODE_ENUM p[10] = {p0, p1, p2, p3, p4, p5, p6, p7, p8, p9};
    auto via_path = [&](DTM_NODE *n) { return n->set_p2p_node_delay(value, from, to); };
    // On the composite the call switches to the overload with e. DTM_NONE is a DTM_ENUM and
    // selects that overload; DTM_NODE_NONE would be taken as an empty path and select this
    // function again.
    auto at_leaf = [&](DTM_NODE *n) { return n->set_p2p_node_delay(value, from, to, DTM_NONE); };
    return update(DTM_P2P, p, via_path, at_leaf);
}

// Buried port to output port without e. Along the path it stays in this form, and DTM_NONE is
// filled in only at the composite.
bool DTM_NODE::set_p2p_node_delay(int value, DB_BURIED_PORT_TYPE from, DB_OUTPUT_PORT_TYPE to,
                                  DTM_NODE_ENUM p0, DTM_NODE_ENUM p1, DTM_NODE_ENUM p2,
                                  DTM_NODE_ENUM p3, DTM_NODE_ENUM p4, DTM_NODE_ENUM p5,
                                  DTM_NODE_ENUM p6, DTM_NODE_ENUM p7, DTM_NODE_ENUM p8,
                                  DTM_NODE_ENUM p9)
{
    const DTM_NODE_ENUM p[10] = {p0, p1, p2, p3, p4, p5, p6, p7, p8, p9};
    auto via_path = [&](DTM_NODE *n) { return n->set_p2p_node_delay(value, from, to); };
    auto at_leaf = [&](DTM_NODE *n) { return n->set_p2p_node_delay(value, from, to, DTM_NONE); };
    return update(DTM_P2P, p, via_path, at_leaf);
}

// Input port to buried port without e; it creates nothing, so a missing composite gives false.
bool DTM_NODE::set_p2p_node_delay(int value, DB_INPUT_PORT_TYPE from, DB_BURIED_PORT_TYPE to,
                                  DTM_NODE_ENUM p0, DTM_NODE_ENUM p1, DTM_NODE_ENUM p2,
                                  DTM_NODE_ENUM p3, DTM_NODE_ENUM p4, DTM_NODE_ENUM p5,
                                  DTM_NODE_ENUM p6, DTM_NODE_ENUM p7, DTM_NODE_ENUM p8,
                                  DTM_NODE_ENUM p9)
{
    const DTM_NODE_ENUM p[10] = {p0, p1, p2, p3, p4, p5, p6, p7, p8, p9};
    auto via_path = [&](DTM_NODE *n) { return n->set_p2p_node_delay(value, from, to); };
    auto at_leaf = [&](DTM_NODE *n) { return n->set_p2p_node_delay(value, from, to, DTM_NONE); };
    return update(DTM_P2P, p, via_path, at_leaf);
}

// Input port to output port without e. set_add_p2p_node_delay uses this version for its first
// attempt.
bool DTM_NODE::set_p2p_node_delay(int value, DB_INPUT_PORT_TYPE from, DB_OUTPUT_PORT_TYPE to,
                                  DTM_NODE_ENUM p0, DTM_NODE_ENUM p1, DTM_NODE_ENUM p2,
                                  DTM_NODE_ENUM p3, DTM_NODE_ENUM p4, DTM_NODE_ENUM p5,
                                  DTM_NODE_ENUM p6, DTM_NODE_ENUM p7, DTM_NODE_ENUM p8,
                                  DTM_NODE_ENUM p9)
{
    const DTM_NODE_ENUM p[10] = {p0, p1, p2, p3, p4, p5, p6, p7, p8, p9};
    auto via_path = [&](DTM_NODE *n) { return n->set_p2p_node_delay(value, from, to); };
    auto at_leaf = [&](DTM_NODE *n) { return n->set_p2p_node_delay(value, from, to, DTM_NONE); };
    return update(DTM_P2P, p, via_path, at_leaf);
}

// Tries to change an existing entry first and adds one only when that fails. The order matters, as
// the set creates nothing and its false result is the sign that something has to be added. e goes
// to the add alone; the set uses the form without it.
bool DTM_NODE::set_add_p2p_node_delay(int value, DB_INPUT_PORT_TYPE from, DB_OUTPUT_PORT_TYPE to,
                                      DTM_ENUM e, DTM_NODE_ENUM p0, DTM_NODE_ENUM p1,
                                      DTM_NODE_ENUM p2, DTM_NODE_ENUM p3, DTM_NODE_ENUM p4,
                                      DTM_NODE_ENUM p5, DTM_NODE_ENUM p6, DTM_NODE_ENUM p7,
                                      DTM_NODE_ENUM p8, DTM_NODE_ENUM p9)
{
    if (set_p2p_node_delay(value, from, to, p0, p1, p2, p3, p4, p5, p6, p7, p8, p9))
        return true;
    return add_p2p_node_delay(value, from, to, e, p0, p1, p2, p3, p4, p5, p6, p7, p8, p9);
}

/* ---- static translation tables ---- */

DTM_ENUM DTM_NODE::get_dtm_enum_for_index(int index)
{
    // Maps 0 to 72 onto the consecutive enum values 395 to 467, so index 72 gives 467. Negative
    // indexes and those from 73 on give DTM_NONE. The range depends on the enum values staying
    // consecutive.
    return index >= 0 && index <= 72 ? static_cast<DTM_ENUM>(395 + index) : DTM_NONE;
}

DTM_NODE_ENUM DTM_NODE::get_dtm_point_enum_for_index(int index)
{
    // Maps 0 to 9 onto 388 to 397. These are DTM_NODE_ENUM values, so the overlap in numbers with
    // the range of get_dtm_enum_for_index means nothing.
    return index >= 0 && index <= 9 ? static_cast<DTM_NODE_ENUM>(388 + index) : DTM_NODE_NONE;
}

DTM_ENUM DTM_NODE::get_current_strength_dtm_enum_from_dev_enum(DEV_CURRENT_STRENGTH_ENUM value)
{
    // Pairs of device value and DTM value. The right column has gaps (6 gives 248 but 7 gives
    // 250), so adding a fixed offset would not do. Device values below 4 or above 16 give
    // DTM_NONE.
    static const int table[][2] = {{4, 246},  {5, 247},  {6, 248},  {7, 250},  {8, 251},
                                   {9, 252},  {10, 254}, {11, 256}, {12, 258}, {13, 260},
                                   {14, 261}, {15, 262}, {16, 263}};
    for (const auto &r : table)
        if (r[0] == value)
            return static_cast<DTM_ENUM>(r[1]);
    return DTM_NONE;
}

DTM_ENUM DTM_NODE::get_oct_dtm_enum_from_dev_enum(DEV_OCT_IMPEDANCE_MATCHING_ENUM value)
{
    // Several device settings share one DTM value: 5, 19 and 22 give 553, while 9, 14, 16, 20 and
    // 26 give 554. A setting not named here gives DTM_NONE and is not reported as an error.
    switch (static_cast<int>(value)) {
    case 5:
    case 19:
    case 22:
        return static_cast<DTM_ENUM>(553);
    case 9:
    case 14:
    case 16:
    case 20:
    case 26:
        return static_cast<DTM_ENUM>(554);
    default:
        return DTM_NONE;
    }
}

DTM_NODE_ENUM DTM_NODE::get_io_phys_impl_dtm_node_enum_from_dev_enum(DEV_PHYS_IMPL_ENUM value)
{
    // Ranges are inclusive at both ends. 57 to 80 and 145 to 156 give 44, 93 to 144 give 42, and
    // the rest give 43, including the gap from 81 to 92. There is no result for an unknown value,
    // so a new device value falls under 43 unless a range is extended.
    int v = value;
    if ((v >= 57 && v <= 80) || (v >= 145 && v <= 156))
        return static_cast<DTM_NODE_ENUM>(44);
    if (v >= 93 && v <= 144)
        return static_cast<DTM_NODE_ENUM>(42);
    return static_cast<DTM_NODE_ENUM>(43);
}

DTM_ENUM DTM_NODE::get_io_standard_dtm_enum_from_dev_enum(DEV_IO_STANDARD_ENUM value)
{
    // Pairs of device standard and DTM value, searched from the front. Several standards may share
    // one value: 3 and 4 both give 299, and 47, 48 and 49 all give 298. The left column must stay
    // free of duplicates, since only the first match counts.
    static const int table[][2] = {
        {1, 0},    {3, 299},   {4, 299},  {6, 300},  {10, 289}, {11, 290}, {12, 291}, {13, 292},
        {14, 301}, {17, 307},  {19, 312}, {20, 293}, {21, 313}, {22, 306}, {23, 305}, {24, 294},
        {25, 302}, {26, 303},  {27, 304}, {28, 315}, {29, 316}, {36, 288}, {37, 295}, {38, 296},
        {41, 322}, {42, 323},  {43, 317}, {44, 318}, {45, 319}, {47, 298}, {48, 298}, {49, 298},
        {50, 338}, {54, 1013}, {55, 297}, {59, 309}, {60, 310}, {61, 308}, {62, 324}, {63, 325},
        {64, 326}, {65, 327},  {66, 328}, {67, 329}, {68, 330}, {70, 331}, {71, 815}, {72, 332},
        {73, 333}, {74, 334},  {81, 337}, {83, 337}, {87, 339}, {88, 335}, {89, 336}, {90, 311},
        {91, 761}, {92, 992},  {93, 991}};
    for (const auto &r : table)
        if (r[0] == value)
            return static_cast<DTM_ENUM>(r[1]);
    // Unlike the tables above, a standard without an entry, such as 2 or 5, is an error and not
    // DTM_NONE. No return follows, so the function depends on DTM_REPORT not coming back.
    DTM_REPORT("unknown IO standard");
}
