/*
 * dtm_data_class: the enum-keyed value trees.
 */
#define DTM_SOURCE "ddb/dtm/dtm_data_class"
#include "dtm_data_class.h"

#include <utility>

// Keeps values in binary search trees keyed by nonzero integers, where a node holds either a value
// or the root of the tree for the next key. Adding a value looks its key up, builds a chain of
// nodes for the keys that remain and inserts it, rotating by subtree size on the way back, so the
// root may change and the caller must store the one returned. The sizes are kept in the nodes and
// hold only while their stamp equals the shape version, which all trees share. Copying, deleting
// and listing use work lists in place of recursion.
uint64_t DTM_BASE_DATA::s_shape_version = 1;

/* A node made with a key has no children: a count of 1 holds.  The
 * archive's default-made nodes get their children later, so their count
 * is left to be counted. */
DTM_BASE_DATA::DTM_BASE_DATA(int key)
    : m_enum(key), m_left(nullptr), m_right(nullptr), m_count(1),
      m_counted_at(key ? s_shape_version : 0)
{
}

// Runs after ~DTM_PTR_DATA, which has released the next level by then, so only the two subtrees
// are left to hand to destroy.
DTM_BASE_DATA::~DTM_BASE_DATA()
{
    MEM_STL_VECTOR<DTM_BASE_DATA *> pending;
    if (m_left)
        pending.push_back(m_left);
    if (m_right)
        pending.push_back(m_right);
    m_left = m_right = nullptr;
    destroy(pending);
}

void DTM_BASE_DATA::destroy(MEM_STL_VECTOR<DTM_BASE_DATA *> &pending)
{
    // Each node is emptied before it is deleted, so no destructor reaches
    // further than the node itself: levels of any depth and any length of
    // next-level chain, as an archive may hold them.
    while (!pending.empty()) {
        DTM_BASE_DATA *n = pending.back();
        pending.pop_back();
        if (n->m_left)
            pending.push_back(n->m_left);
        if (n->m_right)
            pending.push_back(n->m_right);
        n->m_left = n->m_right = nullptr;
        // The next level is now in pending. Were it left in n as well, ~DTM_PTR_DATA would delete
        // it a second time.
        if (DTM_BASE_DATA *next = n->get_ptr()) {
            pending.push_back(next);
            n->set_ptr(nullptr);
        }
        delete n;
    }
}

DTM_INT_DATA::DTM_INT_DATA(int key, int value) : DTM_BASE_DATA(key), m_int_value(value) {}

DTM_FLOAT_DATA::DTM_FLOAT_DATA(int key, double value) : DTM_BASE_DATA(key), m_float_value(value) {}

DTM_PTR_DATA::DTM_PTR_DATA(int key, DTM_BASE_DATA *next) : DTM_BASE_DATA(key), m_ptr(next) {}

// Frees the next level here because get_ptr no longer reaches this class once the base destructor
// runs.
DTM_PTR_DATA::~DTM_PTR_DATA()
{
    MEM_STL_VECTOR<DTM_BASE_DATA *> pending;
    if (m_ptr)
        pending.push_back(m_ptr);
    m_ptr = nullptr;
    destroy(pending);
}

bool DTM_BASE_DATA::set_left(DTM_BASE_DATA *p)
{
    m_left = p;
    // Voids the kept counts of every tree, not just this one, since the ancestors of this node
    // cannot be reached from here to correct theirs. The next level_size call counts again what it
    // needs.
    s_shape_version++;
    return true;
}

bool DTM_BASE_DATA::set_right(DTM_BASE_DATA *p)
{
    m_right = p;
    s_shape_version++;
    return true;
}

// Searches this level for enum1, then passes the other keys, moved up by one, to the next level.
// With keys 4, 7, 0 it finds 4 here and calls find_node(7, 0, 0) below. The search ends early at a
// node without a next level, which is returned even if keys remain, and at a zero enum2, which
// returns the upper node itself.
DTM_BASE_DATA *DTM_BASE_DATA::find_node(int enum1, int enum2, int enum3) const
{
    // Zero means "no key", so it never matches, even when a default-made node has m_enum 0.
    if (enum1 == 0)
        return nullptr;
    const DTM_BASE_DATA *n = this;
    while (n && n->m_enum != enum1)
        n = enum1 < n->m_enum ? n->m_left : n->m_right;
    if (!n)
        return nullptr;
    if (n->get_ptr() && enum2 != 0)
        return n->get_ptr()->find_node(enum2, enum3, 0);
    return const_cast<DTM_BASE_DATA *>(n);
}

// Counts the nodes of one level only; next levels are not included. Null gives 0, and a count
// stamped with the current version is returned without a walk.
int DTM_BASE_DATA::level_size(const DTM_BASE_DATA *n)
{
    if (!n || n->m_counted_at == s_shape_version)
        return n ? n->m_count : 0;
    // Counted after the children, each count kept on the way; in 32 bits,
    // since a 16-bit count wraps past 32767 and would misguide the
    // rotations.
    MEM_STL_VECTOR<std::pair<const DTM_BASE_DATA *, bool>> pending;
    pending.push_back({n, false});
    auto stale = [](const DTM_BASE_DATA *c) { return c && c->m_counted_at != s_shape_version; };
    while (!pending.empty()) {
        const DTM_BASE_DATA *c = pending.back().first;
        bool children_counted = pending.back().second;
        pending.pop_back();
        if (children_counted) {
            // Both children are null or freshly counted by now, so these calls return at once and
            // do not recurse further.
            c->m_count = level_size(c->m_left) + level_size(c->m_right) + 1;
            c->m_counted_at = s_shape_version;
            continue;
        }
        // Goes back under its children, so it is popped again only after both have been counted.
        pending.push_back({c, true});
        if (stale(c->m_left))
            pending.push_back({c->m_left, false});
        if (stale(c->m_right))
            pending.push_back({c->m_right, false});
    }
    return n->m_count;
}

// Counts the subtree at node, not at this object; null gives 0.
int DTM_BASE_DATA::count_nodes(const DTM_BASE_DATA *node) const
{
    return level_size(node);
}

// Must be called on the level's root, as the path up starts there. Inserting 1, 2 and 3 in turn:
// at node 1 the sizes are 0 and 2, so d is -2, node 2 moves up with 1 as its left child, and 2 is
// returned as the new root.
DTM_BASE_DATA *DTM_BASE_DATA::insert_node(DTM_BASE_DATA *new_node)
{
    DTM_CHECK(new_node != nullptr, "new_node != 0");
    int k = new_node->get_enum();
    // Down to the place of the key, then back up through every level
    // passed, as a recursive insertion returns: each takes the new root of
    // the subtree below it and may rotate once.  A key already there
    // leaves its node as it is, though the levels above it still look at
    // their sizes.
    MEM_STL_VECTOR<DTM_BASE_DATA *> path;
    DTM_BASE_DATA *below = nullptr;
    for (DTM_BASE_DATA *n = this;;) {
        // If this is the root, path stays empty and the root is returned unchanged.
        if (k == n->m_enum) {
            below = n;
            break;
        }
        path.push_back(n);
        DTM_BASE_DATA *&child = k > n->m_enum ? n->m_right : n->m_left;
        if (!child) {
            child = new_node;
            below = new_node;
            break;
        }
        n = child;
    }
    // Goes from the bottom up because the counts on the path are still those from before the
    // insertion, though stamped as current. Each must be renewed before its parent reads it.
    for (size_t i = path.size(); i-- > 0;) {
        DTM_BASE_DATA *t = path[i];
        (k > t->m_enum ? t->m_right : t->m_left) = below;
        int d = level_size(t->m_left) - level_size(t->m_right);
        DTM_BASE_DATA *top = t;
        // A difference of one is allowed. Beyond that the heavier child becomes top, and its inner
        // subtree, whose keys lie between the two, passes to t, which keeps the key order.
        if (d > 1) {
            top = t->m_left;
            t->m_left = top->m_right;
            top->m_right = t;
        } else if (d < -1) {
            top = t->m_right;
            t->m_right = top->m_left;
            top->m_left = t;
        }
        // After a rotation t lies below top, so its count has to be renewed first. The shape
        // version stays as it is, because all counts touched by the insertion are put right here.
        if (top != t) {
            t->m_count = level_size(t->m_left) + level_size(t->m_right) + 1;
            t->m_counted_at = s_shape_version;
        }
        top->m_count = level_size(top->m_left) + level_size(top->m_right) + 1;
        top->m_counted_at = s_shape_version;
        below = top;
    }
    return below;
}

// Builds from the last key outwards and stops at the first zero key. Value 5 with keys 4, 7, 0
// gives a pointer node 4 whose next level is an int node 7 holding 5. A zero enum1 gives null. The
// caller owns the chain.
DTM_BASE_DATA *DTM_BASE_DATA::make_int_chain(int value, int enum1, int enum2, int enum3) const
{
    if (enum1 == 0)
        return nullptr;
    DTM_BASE_DATA *sub = make_int_chain(value, enum2, enum3, 0);
    if (!sub)
        return DTM_NEW(DTM_INT_DATA)(enum1, value);
    return DTM_NEW(DTM_PTR_DATA)(enum1, sub);
}

DTM_BASE_DATA *DTM_BASE_DATA::make_float_chain(double value, int enum1, int enum2, int enum3) const
{
    if (enum1 == 0)
        return nullptr;
    DTM_BASE_DATA *sub = make_float_chain(value, enum2, enum3, 0);
    if (!sub)
        return DTM_NEW(DTM_FLOAT_DATA)(enum1, value);
    return DTM_NEW(DTM_PTR_DATA)(enum1, sub);
}

// Adds but never overwrites: a value already stored under the same keys stays, and set_int_data is
// the way to change it. If enum1 is found on a node without a next level, nothing is added,
// whatever keys follow.
DTM_BASE_DATA *DTM_BASE_DATA::add_int_data(int value, int enum1, int enum2, int enum3)
{
    if (enum1 == 0)
        return this;
    DTM_BASE_DATA *n = find_node(enum1, 0, 0);
    if (n) {
        // The insertion below may rotate another node to the top of the next level, so the
        // returned root has to be stored again.
        if (n->get_ptr())
            n->set_ptr(n->get_ptr()->add_int_data(value, enum2, enum3, 0));
        return this;
    }
    // The key was just found to be absent, so insert_node takes the chain and nothing is left for
    // the caller to free.
    return insert_node(make_int_chain(value, enum1, enum2, enum3));
}

DTM_BASE_DATA *DTM_BASE_DATA::add_float_data(double value, int enum1, int enum2, int enum3)
{
    if (enum1 == 0)
        return this;
    DTM_BASE_DATA *n = find_node(enum1, 0, 0);
    if (n) {
        if (n->get_ptr())
            n->set_ptr(n->get_ptr()->add_float_data(value, enum2, enum3, 0));
        return this;
    }
    return insert_node(make_float_chain(value, enum1, enum2, enum3));
}

// Used when the level's root is itself an int node: the value goes straight into this level, with
// no chain to build. An existing key keeps its value.
DTM_BASE_DATA *DTM_INT_DATA::add_int_data(int value, int enum1, int, int enum3)
{
    DTM_CHECK(enum3 == 0, "enum3==DTM_NONE");
    if (enum1 == 0 || find_node(enum1, 0, 0))
        return this;
    return insert_node(DTM_NEW(DTM_INT_DATA)(enum1, value));
}

DTM_BASE_DATA *DTM_FLOAT_DATA::add_float_data(double value, int enum1, int enum2, int enum3)
{
    DTM_CHECK(enum2 == 0, "enum2==DTM_NONE");
    DTM_CHECK(enum3 == 0, "enum3==DTM_NONE");
    if (enum1 == 0 || find_node(enum1, 0, 0))
        return this;
    return insert_node(DTM_NEW(DTM_FLOAT_DATA)(enum1, value));
}

// The miss value, also returned for nodes of another kind. A stored value equal to it cannot be
// told from a missing one.
int DTM_BASE_DATA::get_int_value() const
{
    return DTM_ILLEGAL_DELAY;
}
double DTM_BASE_DATA::get_float_value() const
{
    return DTM_ILLEGAL_FLOAT;
}
bool DTM_BASE_DATA::set_int_value(int)
{
    return false;
}
bool DTM_BASE_DATA::set_float_value(double)
{
    return false;
}

// Gives the miss value when the key is absent and also when the keys end at a pointer or float
// node.
int DTM_BASE_DATA::get_int_data(int enum1, int enum2, int enum3) const
{
    const DTM_BASE_DATA *n = enum1 ? find_node(enum1, enum2, enum3) : nullptr;
    return n ? n->get_int_value() : DTM_ILLEGAL_DELAY;
}

double DTM_BASE_DATA::get_float_data(int enum1, int enum2, int enum3) const
{
    const DTM_BASE_DATA *n = enum1 ? find_node(enum1, enum2, enum3) : nullptr;
    return n ? n->get_float_value() : DTM_ILLEGAL_FLOAT;
}

// Changes an existing node only. False means that no node was found or that it does not hold an
// int.
bool DTM_BASE_DATA::set_int_data(int value, int enum1, int enum2, int enum3)
{
    DTM_BASE_DATA *n = enum1 ? find_node(enum1, enum2, enum3) : nullptr;
    return n ? n->set_int_value(value) : false;
}

bool DTM_BASE_DATA::set_float_data(double value, int enum1, int enum2, int enum3)
{
    DTM_BASE_DATA *n = enum1 ? find_node(enum1, enum2, enum3) : nullptr;
    return n ? n->set_float_value(value) : false;
}

namespace {

/* A node of n's class with n's key and value, without children or next
 * level. */
DTM_BASE_DATA *copy_node(const DTM_BASE_DATA *n)
{
    // The three derived classes are siblings, so the order of these tests does not matter; a plain
    // base node falls through to the end.
    if (dynamic_cast<const DTM_INT_DATA *>(n))
        return DTM_NEW(DTM_INT_DATA)(n->get_enum(), n->get_int_value());
    if (dynamic_cast<const DTM_FLOAT_DATA *>(n))
        return DTM_NEW(DTM_FLOAT_DATA)(n->get_enum(), n->get_float_value());
    if (dynamic_cast<const DTM_PTR_DATA *>(n))
        return DTM_NEW(DTM_PTR_DATA)(n->get_enum(), nullptr);
    return DTM_NEW(DTM_BASE_DATA)(n->get_enum());
}

} // namespace

// Each pair holds a source node and its copy, which is already linked to its parent; the copy's
// own links are filled in when the pair is popped.
DTM_BASE_DATA *DTM_BASE_DATA::clone_tree() const
{
    DTM_BASE_DATA *root = copy_node(this);
    MEM_STL_VECTOR<std::pair<const DTM_BASE_DATA *, DTM_BASE_DATA *>> pending;
    pending.push_back({this, root});
    while (!pending.empty()) {
        const DTM_BASE_DATA *from = pending.back().first;
        DTM_BASE_DATA *to = pending.back().second;
        pending.pop_back();
        if (from->get_ptr()) {
            to->set_ptr(copy_node(from->get_ptr()));
            pending.push_back({from->get_ptr(), to->get_ptr()});
        }
        if (from->m_left) {
            // The copy was made with a count of 1. set_left changes the shape version and so voids
            // that count, which a plain store to m_left would leave standing.
            to->set_left(copy_node(from->m_left));
            pending.push_back({from->m_left, to->m_left});
        }
        if (from->m_right) {
            to->set_right(copy_node(from->m_right));
            pending.push_back({from->m_right, to->m_right});
        }
    }
    return root;
}

DTM_BASE_DATA *DTM_BASE_DATA::clone() const
{
    return clone_tree();
}

DTM_BASE_DATA *DTM_INT_DATA::clone() const
{
    return clone_tree();
}

DTM_BASE_DATA *DTM_FLOAT_DATA::clone() const
{
    return clone_tree();
}

DTM_BASE_DATA *DTM_PTR_DATA::clone() const
{
    return clone_tree();
}

/* ---- listings ---- */

namespace {

// KEY_UNNAMED yields the caller's substitute text. KEY_ERROR marks a node kind that has no
// two-level form.
enum KEY_KIND { KEY_UNNAMED, KEY_DTM, KEY_INPUT, KEY_OUTPUT, KEY_BURIED, KEY_RE, KEY_ERROR };

/* What a key is named as, by node kind, for a leaf and for the upper of
 * two levels. */
void key_kinds(int id, KEY_KIND &leaf, KEY_KIND &upper)
{
    leaf = KEY_UNNAMED;
    upper = KEY_ERROR;
    switch (id) {
    case 51:
        leaf = KEY_BURIED;
        upper = KEY_INPUT;
        break;
    case 52:
        leaf = KEY_OUTPUT;
        upper = KEY_INPUT;
        break;
    case 53:
        leaf = KEY_OUTPUT;
        upper = KEY_BURIED;
        break;
    case 54:
        leaf = KEY_BURIED;
        upper = KEY_BURIED;
        break;
    case 56:
        leaf = KEY_DTM;
        upper = KEY_DTM;
        break;
    // upper stays KEY_ERROR here, so key_name reports an error if a two-level node turns up under
    // this kind.
    case 58:
        leaf = KEY_DTM;
        break;
    case 59:
        leaf = KEY_DTM;
        upper = KEY_DTM;
        break;
    case 63:
        leaf = KEY_RE;
        break;
    case 64:
        leaf = KEY_RE;
        upper = KEY_RE;
        break;
    case 65:
        leaf = KEY_DTM;
        upper = KEY_BURIED;
        break;
    case 66:
        leaf = KEY_RE;
        upper = KEY_OUTPUT;
        break;
    case 67:
        leaf = KEY_INPUT;
        upper = KEY_RE;
        break;
    default:
        break;
    }
}

// Port and RE keys are stored as the type plus one, which keeps zero free for "no key": type 0 is
// stored as 1. DTM_ENUM keys are stored unchanged.
MEM_STL_STRING name_of(KEY_KIND kind, int stored, const MEM_STL_STRING &unnamed)
{
    DBS_TRANSLATOR t;
    const char *s = nullptr;
    switch (kind) {
    case KEY_DTM:
        s = t.get_debug_string_name(static_cast<DTM_ENUM>(stored));
        break;
    case KEY_INPUT:
        s = t.get_debug_string_name(static_cast<DB_INPUT_PORT_TYPE>(stored - 1));
        break;
    case KEY_OUTPUT:
        s = t.get_debug_string_name(static_cast<DB_OUTPUT_PORT_TYPE>(stored - 1));
        break;
    case KEY_BURIED:
        s = t.get_debug_string_name(static_cast<DB_BURIED_PORT_TYPE>(stored - 1));
        break;
    case KEY_RE:
        // The index comes from the tree: checked before the table is read.
        if (stored - 1 >= 0 && stored - 1 < CDB_RE_TYPE_STRING_COUNT)
            s = CDB_RE_TYPE_STRING[stored - 1];
        break;
    default:
        return unnamed;
    }
    // The text is copied into a string while t still exists; a null name gives the substitute.
    return s ? MEM_STL_STRING(s) : unnamed;
}

} // namespace

// Tells the node's place from the depth below it, looking only at the root of the next level: no
// next level is a leaf, one is the upper of two, and more is the top of three, which is named as
// an RE type.
MEM_STL_STRING DTM_BASE_DATA::key_name(DTM_NODE_ENUM id, const MEM_STL_STRING &unnamed,
                                       bool dumping) const
{
    KEY_KIND leaf, upper;
    key_kinds(id, leaf, upper);
    const DTM_BASE_DATA *next = get_ptr();
    if (!next)
        return name_of(leaf, m_enum, unnamed);
    if (!next->get_ptr()) {
        DTM_CHECK(upper != KEY_ERROR, "Invalid DTM_NODE_ENUM for 2 level nodes");
        return name_of(upper, m_enum, unnamed);
    }
    if (dumping)
        DTM_CHECK(id == DTM_RC || id == DTM_RE_TABLE, "Incorrect depth of the DMF tree.");
    else
        DTM_CHECK(id == DTM_RC || id == DTM_RE_TABLE, "id == DTM_RC || id == DTM_RE_TABLE");
    return name_of(KEY_RE, m_enum, unnamed);
}

// Writes nothing for a pointer node, as both getters then return their miss values.
static void value_lines(std::ostream &os, const DTM_BASE_DATA *n, const MEM_STL_STRING &path)
{
    if (n->get_float_value() != DTM_ILLEGAL_FLOAT)
        os << n->get_float_value() << path << "\n";
    if (n->get_int_value() != DTM_ILLEGAL_DELAY)
        os << n->get_int_value() << path << "\n";
}

/* The listings keep a work list of what the recursive walk would do next,
 * in that order: a level may be as deep as an archive makes it. */
namespace {

struct DUMP_STEP {
    const DTM_BASE_DATA *node;
    MEM_STL_STRING prefix;
    /* The node's value lines under prefix, its key already named. */
    bool values;
};

enum COMPARE_STAGE { COMPARE_TREE, COMPARE_NODE, COMPARE_VALUES };

struct COMPARE_STEP {
    const DTM_BASE_DATA *node;
    /* The tree compared against (COMPARE_TREE, COMPARE_NODE), or the node
     * of the same key (COMPARE_VALUES). */
    const DTM_BASE_DATA *other;
    MEM_STL_STRING prefix;
    COMPARE_STAGE stage;
};

} // namespace

void DTM_BASE_DATA::dump_data(std::ostream &os, DTM_NODE_ENUM id, MEM_STL_STRING prefix,
                              int pass_on, MEM_STL_STRING unnamed) const
{
    // The pass-on value only travels with the walk.
    (void)pass_on;
    MEM_STL_VECTOR<DUMP_STEP> pending;
    pending.push_back({this, prefix, false});
    while (!pending.empty()) {
        // Moved out before the pop, since pop_back destroys the entry and the pushes below may
        // move the others.
        DUMP_STEP step = std::move(pending.back());
        pending.pop_back();
        const DTM_BASE_DATA *n = step.node;
        if (step.values) {
            value_lines(os, n, step.prefix);
            continue;
        }
        // Pushed last to first: the next level, the values, the left
        // subtree, the right subtree.
        if (n->m_right)
            pending.push_back({n->m_right, step.prefix, false});
        if (n->m_left)
            pending.push_back({n->m_left, step.prefix, false});
        // A node with key 0 gets no line, but its subtrees, pushed above, are still listed.
        if (n->m_enum == 0)
            continue;
        MEM_STL_STRING path = step.prefix + n->key_name(id, unnamed, true);
        pending.push_back({n, path, true});
        if (n->get_ptr())
            pending.push_back({n->get_ptr(), path, false});
    }
}

// Looks one way only: keys found just in node's tree are not reported, so finding those takes a
// second call with the trees exchanged. Where both trees have a key, a next level here needs one
// there too, or the check for null ends the run.
void DTM_BASE_DATA::compare_data(const DTM_BASE_DATA *node, DTM_NODE_ENUM id, std::ostream &os,
                                 MEM_STL_STRING prefix, bool compare_values) const
{
    MEM_STL_VECTOR<COMPARE_STEP> pending;
    pending.push_back({this, node, prefix, COMPARE_TREE});
    while (!pending.empty()) {
        COMPARE_STEP step = std::move(pending.back());
        pending.pop_back();
        const DTM_BASE_DATA *n = step.node;
        switch (step.stage) {
        case COMPARE_TREE:
            // The left subtree, the right subtree, then the node itself.
            DTM_CHECK(step.other != nullptr, "node!=0");
            pending.push_back({n, step.other, step.prefix, COMPARE_NODE});
            if (n->m_right)
                pending.push_back({n->m_right, step.other, step.prefix, COMPARE_TREE});
            if (n->m_left)
                pending.push_back({n->m_left, step.other, step.prefix, COMPARE_TREE});
            break;
        case COMPARE_NODE: {
            if (n->m_enum == 0)
                break;
            MEM_STL_STRING path = step.prefix + n->key_name(id, "\t|-- ", false);
            // Searches from the root of the other tree's level with one key, so the match is the
            // node on this level and not one further down.
            const DTM_BASE_DATA *other = step.other->find_node(n->m_enum, 0, 0);
            if (other) {
                if (compare_values)
                    pending.push_back({n, other, path, COMPARE_VALUES});
                if (n->get_ptr())
                    pending.push_back({n->get_ptr(), other->get_ptr(), path, COMPARE_TREE});
            } else if (!compare_values) {
                // The whole next level is missing there too, so it is listed in full at once,
                // before this node's own value.
                if (n->get_ptr())
                    n->get_ptr()->dump_data(os, id, path, 1, "\t|-- ");
                value_lines(os, n, path);
            }
            break;
        }
        case COMPARE_VALUES: {
            const DTM_BASE_DATA *other = step.other;
            // If the other node holds no float, its miss value differs from this one and is
            // printed on the right.
            if (n->get_float_value() != DTM_ILLEGAL_FLOAT &&
                n->get_float_value() != other->get_float_value())
                os << n->get_float_value() << "\t::\t" << other->get_float_value() << step.prefix
                   << "\n";
            if (n->get_int_value() != DTM_ILLEGAL_DELAY &&
                n->get_int_value() != other->get_int_value())
                os << n->get_int_value() << "\t::\t" << other->get_int_value() << step.prefix
                   << "\n";
            break;
        }
        }
    }
}
