/*
 * dtm_tree_data: the AVL delay tree.
 *
 * Insertion is iterative, with at most one single or double rotation.
 * Every walk over a whole tree (freeing, copying, the dumps, the
 * comparison, scaling, diff and resync) keeps its own work list, so that a
 * degenerate tree, which an archive made elsewhere could hold, is walked
 * without deep recursion.
 */
#define DTM_SOURCE "ddb/dtm/dtm_tree_data"
#include "dtm_tree_data.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <typeinfo>

/* ---- DTM_TREE_DATA ---- */

DTM_TREE_DATA::DTM_TREE_DATA()
    : m_left(nullptr), m_right(nullptr), m_key(nullptr), m_balance_factor(0)
{
}

DTM_TREE_DATA::DTM_TREE_DATA(const DTM_TREE_DATA_KEY *key, const DTM_TREE_DATA *left,
                             const DTM_TREE_DATA *right, short balance)
    : m_left(nullptr), m_right(nullptr), m_key(nullptr), m_balance_factor(balance)
{
    m_key = key ? key->clone() : nullptr;
    m_left = left ? left->clone() : nullptr;
    m_right = right ? right->clone() : nullptr;
}

void DTM_TREE_DATA::copy_entry_to(DTM_TREE_DATA &copy) const
{
    copy.m_balance_factor = m_balance_factor;
    copy.m_key = m_key ? m_key->clone() : nullptr;
}

/* An entry made with new_entry lies in one block with its key: a lookup
 * or an insertion meets one cache miss per level instead of three.  The
 * block is carved from the slabs of the tree's pool, found through the
 * entry beside which it is made: the entries of a tree then lie together,
 * take no heap chunk each, and their slabs go when the tree goes. */
template <class E, class V>
E *DTM_TREE_DATA::new_entry(V value, const DTM_TREE_DATA_KEY *key, const DTM_TREE_DATA *beside)
{
    static_assert(alignof(E) <= 8 && alignof(DTM_TREE_DATA_KEY) <= 8 &&
                      alignof(DTM_ENUM_WRAPPER) <= 8,
                  "a carved block is aligned to 8");
    constexpr size_t align = alignof(DTM_TREE_DATA_KEY);
    constexpr size_t at = (sizeof(E) + align - 1) / align * align;
    size_t size = at + (key ? DTM_TREE_DATA_KEY::block_size(*key) : 0);
    void *block = mem_carve_beside(beside, static_cast<unsigned>(size), dtm_site<E, __LINE__>());
    if (!block)
        return nullptr;
    E *e = ::new (block) E(value, nullptr, nullptr, nullptr, 0);
    if (key)
        static_cast<DTM_TREE_DATA *>(e)->m_key =
            DTM_TREE_DATA_KEY::copy_into(static_cast<char *>(block) + at, *key);
    return e;
}

/* An addition carves its entry beside the root, where the tree's pool is
 * always found: a root that was not carved (the first entry its maker made
 * with new, an entry read from an archive, one a merge or a rotation
 * brought up) first gives way to a carved copy, made beside a carved
 * child or in a new pool, which takes its children.  Without that, an
 * entry added to a tree whose top entries were not carved found no pool
 * and took one of its own. */
template <class E, class V>
DTM_TREE_DATA *DTM_TREE_DATA::add_entry(V value, const DTM_TREE_DATA_KEY *key)
{
    DTM_CHECK(key != nullptr, "key != 0");
    if (!mem_is_carved(this))
        return add_below_copy<E>(value, key);
    E *n = new_entry<E>(value, key, this);
    DTM_CHECK(n != nullptr, "node != 0");
    return insert(n);
}

/* add_entry below a carved copy of this root, which is freed once the
 * entry is in; nothing changes when the insertion reports. */
template <class E, class V>
DTM_TREE_DATA *DTM_TREE_DATA::add_below_copy(V value, const DTM_TREE_DATA_KEY *key)
{
    std::unique_ptr<DTM_TREE_DATA> copy(clone_entry(mem_is_carved(m_left) ? m_left : m_right));
    E *n = new_entry<E>(value, key, copy.get());
    DTM_CHECK(n != nullptr, "node != 0");
    copy->m_left = m_left;
    copy->m_right = m_right;
    DTM_TREE_DATA *root;
    try {
        root = copy->insert(n);
    } catch (...) {
        copy->m_left = copy->m_right = nullptr;
        throw;
    }
    copy.release();
    m_left = m_right = nullptr;
    delete this;
    return root;
}

void DTM_TREE_DATA::release_key()
{
    if (m_key && m_key->in_block())
        m_key->~DTM_TREE_DATA_KEY();
    else
        delete m_key;
    m_key = nullptr;
}

DTM_TREE_DATA::~DTM_TREE_DATA()
{
    release_key();
    if (!m_left && !m_right)
        return;
    MEM_STL_VECTOR<DTM_TREE_DATA *> pending;
    if (m_left)
        pending.push_back(m_left);
    if (m_right)
        pending.push_back(m_right);
    m_left = m_right = nullptr;
    while (!pending.empty()) {
        DTM_TREE_DATA *n = pending.back();
        pending.pop_back();
        // The entries of a large tree lie far apart: fetch the children
        // while this entry is freed.
        if (n->m_left) {
            __builtin_prefetch(n->m_left);
            pending.push_back(n->m_left);
        }
        if (n->m_right) {
            __builtin_prefetch(n->m_right);
            pending.push_back(n->m_right);
        }
        n->m_left = n->m_right = nullptr;
        delete n;
    }
}

void DTM_TREE_DATA::detach_children()
{
    m_left = m_right = nullptr;
    m_balance_factor = 0;
}

DTM_TREE_DATA *DTM_TREE_DATA::add_int_data(int, const DTM_TREE_DATA_KEY *)
{
    return nullptr;
}
int DTM_TREE_DATA::get_int_data(const DTM_TREE_DATA_KEY *) const
{
    return DTM_ILLEGAL_DELAY;
}
int DTM_TREE_DATA::get_int_data(short, DTM_ENUM_WRAPPER, DTM_ENUM_WRAPPER, DTM_ENUM_WRAPPER,
                                DTM_ENUM_WRAPPER, DTM_ENUM_WRAPPER) const
{
    return DTM_ILLEGAL_DELAY;
}
bool DTM_TREE_DATA::set_int_data(int, const DTM_TREE_DATA_KEY *)
{
    return false;
}
DTM_TREE_DATA *DTM_TREE_DATA::add_float_data(double, const DTM_TREE_DATA_KEY *)
{
    return nullptr;
}
double DTM_TREE_DATA::get_float_data(const DTM_TREE_DATA_KEY *) const
{
    return DTM_ILLEGAL_FLOAT;
}
double DTM_TREE_DATA::get_float_data(short, DTM_ENUM_WRAPPER, DTM_ENUM_WRAPPER, DTM_ENUM_WRAPPER,
                                     DTM_ENUM_WRAPPER, DTM_ENUM_WRAPPER) const
{
    return -2147483647.0;
}
bool DTM_TREE_DATA::set_float_data(double, const DTM_TREE_DATA_KEY *)
{
    return false;
}

static MEM_STL_STRING key_text(const DTM_TREE_DATA_KEY *key)
{
    return key ? key->get_string() : MEM_STL_STRING();
}

void DTM_TREE_DATA::dump(std::ostream &os, MEM_STL_STRING prefix) const
{
    os << prefix << key_text(m_key) << "\n";
}

void DTM_TREE_DATA::compare(const DTM_TREE_DATA *other_root, std::ostream &os,
                            MEM_STL_STRING prefix, bool compare_values, bool, float) const
{
    if (other_root && !other_root->find(m_key) && !compare_values)
        dump(os, prefix);
}

DTM_TREE_DATA *DTM_TREE_DATA::clone_entry(const DTM_TREE_DATA *) const
{
    DTM_TREE_DATA *t = DTM_NEW(DTM_TREE_DATA)();
    DTM_CHECK(t != nullptr, "node != 0");
    std::unique_ptr<DTM_TREE_DATA> guard(t);
    copy_entry_to(*t);
    return guard.release();
}

DTM_TREE_DATA *DTM_TREE_DATA::clone() const
{
    // Each copy hangs in the tree as soon as it is made, so that a report
    // on the way frees what was copied so far.
    std::unique_ptr<DTM_TREE_DATA> top(clone_entry(nullptr));
    // The copies share the pool of the first one carved (the top's, but
    // for an entry of the base kind).
    const DTM_TREE_DATA *beside = top.get();
    auto copy_of = [&beside](const DTM_TREE_DATA *from) {
        DTM_TREE_DATA *c = from->clone_entry(beside);
        if (!mem_is_carved(beside))
            beside = c;
        return c;
    };
    MEM_STL_VECTOR<std::pair<const DTM_TREE_DATA *, DTM_TREE_DATA *>> pending;
    pending.push_back({this, top.get()});
    while (!pending.empty()) {
        const DTM_TREE_DATA *from = pending.back().first;
        DTM_TREE_DATA *to = pending.back().second;
        pending.pop_back();
        if (from->m_left) {
            to->m_left = copy_of(from->m_left);
            pending.push_back({from->m_left, to->m_left});
        }
        if (from->m_right) {
            to->m_right = copy_of(from->m_right);
            pending.push_back({from->m_right, to->m_right});
        }
    }
    return top.release();
}

void DTM_TREE_DATA::scale(float, SCALE_TYPE)
{
    DTM_REPORT("Scaling impossible");
}

DTM_TREE_DATA *DTM_TREE_DATA::diff_clone_data(const DTM_TREE_DATA *, DTM_TREE_DATA *) const
{
    return nullptr;
}

void DTM_TREE_DATA::resync_data(const DTM_TREE_DATA *) {}

/* Starts fetching an entry (null: nothing) and the line behind it, where
 * an entry the tree made keeps its key and wrappers.  A walk down calls it
 * for both children of the entry it compares with, so that the next
 * level's entry and key are on their way while this level is compared:
 * the entries of a large tree lie far apart, and each level would
 * otherwise wait for its entry and then for its key. */
static inline void fetch_entry(const DTM_TREE_DATA *e)
{
    // As integers: a null child gives a harmless fetch of an unmapped
    // address, and no pointer arithmetic on null.
    uintptr_t at = reinterpret_cast<uintptr_t>(e);
    __builtin_prefetch(reinterpret_cast<const void *>(at));
    __builtin_prefetch(reinterpret_cast<const void *>(at + 64));
}

const DTM_TREE_DATA *DTM_TREE_DATA::find(const DTM_TREE_DATA_KEY *key) const
{
    if (!key)
        return nullptr;
    const DTM_TREE_DATA *n = this;
    while (n) {
        fetch_entry(n->m_left);
        fetch_entry(n->m_right);
        if (!n->m_key)
            return nullptr;
        int c = key->compare_key(*n->m_key);
        if (c == 0)
            return n;
        n = c < 0 ? n->m_left : n->m_right;
    }
    return nullptr;
}

DTM_TREE_DATA *DTM_TREE_DATA::find(const DTM_TREE_DATA_KEY *key)
{
    return const_cast<DTM_TREE_DATA *>(static_cast<const DTM_TREE_DATA *>(this)->find(key));
}

const DTM_TREE_DATA *DTM_TREE_DATA::find_by_wrappers(short num, const DTM_ENUM_WRAPPER *w1,
                                                     const DTM_ENUM_WRAPPER *w2,
                                                     const DTM_ENUM_WRAPPER *w3,
                                                     const DTM_ENUM_WRAPPER *w4,
                                                     const DTM_ENUM_WRAPPER *w5) const
{
    if (num <= 0 || num > 5)
        return nullptr;
    const DTM_ENUM_WRAPPER *wanted[5] = {w1, w2, w3, w4, w5};
    for (short i = 0; i < num; i++)
        if (!wanted[i])
            return nullptr;
    const DTM_TREE_DATA *n = this;
    while (n) {
        fetch_entry(n->m_left);
        fetch_entry(n->m_right);
        if (!n->m_key)
            return nullptr;
        short count = n->m_key->get_num_wrapper();
        short common = count < num ? count : num;
        // c > 0: the node's key is the greater one.
        int c = 0;
        for (short i = 0; i < common && c == 0; i++)
            c = n->m_key->get_wrapper(i).compare_enum(*wanted[i]);
        if (c == 0)
            c = count - num;
        if (c == 0)
            return n;
        n = c > 0 ? n->m_left : n->m_right;
    }
    return nullptr;
}

DTM_TREE_DATA *DTM_TREE_DATA::insert(DTM_TREE_DATA *node)
{
    DTM_CHECK(node != nullptr && node->m_key != nullptr && m_key != nullptr, "node != 0");
    DTM_TREE_DATA *root = this;
    DTM_TREE_DATA *a = root;    // the deepest node on the path with a non-zero balance
    DTM_TREE_DATA *f = nullptr; // a's parent
    DTM_TREE_DATA *p = root;
    DTM_TREE_DATA *q = nullptr; // p's parent
    int c = 0;
    while (p) {
        fetch_entry(p->m_left);
        fetch_entry(p->m_right);
        c = node->m_key->compare_key(*p->m_key);
        if (c == 0) {
            dtm_debug("Debug Warning: There is a duplicate line in the DMF file!");
            bool ints_differ = p->get_int_data(p->m_key) != node->get_int_data(node->m_key);
            bool floats_differ = p->get_float_data(p->m_key) != node->get_float_data(node->m_key);
            delete node;
            if (ints_differ)
                DTM_REPORT("Duplicate DMF lines contain mismatching delays");
            if (floats_differ)
                DTM_REPORT("Duplicate DMF lines contain mismatching delays");
            return root;
        }
        DTM_TREE_DATA *next = c < 0 ? p->m_left : p->m_right;
        if (next && next->m_balance_factor != 0) {
            f = p;
            a = next;
        }
        q = p;
        p = next;
        if (p && !p->m_key)
            DTM_REPORT("m_key != 0");
    }
    if (c < 0)
        q->m_left = node;
    else
        q->m_right = node;

    int d = node->m_key->compare_key(*a->m_key) > 0 ? 1 : -1;
    DTM_TREE_DATA *b = d > 0 ? a->m_right : a->m_left;
    for (DTM_TREE_DATA *n = b; n && n != node;) {
        if (node->m_key->compare_key(*n->m_key) < 0) {
            n->m_balance_factor = -1;
            n = n->m_left;
        } else {
            n->m_balance_factor = 1;
            n = n->m_right;
        }
    }

    if (a->m_balance_factor == 0) {
        a->m_balance_factor = static_cast<short>(d);
        return root;
    }
    if (a->m_balance_factor == -d) {
        a->m_balance_factor = 0;
        return root;
    }
    // A balance factor outside -1..1 (a tree not built here) is left alone.
    if (a->m_balance_factor != d || !b)
        return root;

    DTM_TREE_DATA *top;
    if (b->m_balance_factor == d) {
        if (d > 0) {
            a->m_right = b->m_left;
            b->m_left = a;
        } else {
            a->m_left = b->m_right;
            b->m_right = a;
        }
        a->m_balance_factor = 0;
        b->m_balance_factor = 0;
        top = b;
    } else if (b->m_balance_factor == -d) {
        DTM_TREE_DATA *cc = d > 0 ? b->m_left : b->m_right;
        if (!cc)
            return root;
        if (d > 0) {
            b->m_left = cc->m_right;
            cc->m_right = b;
            a->m_right = cc->m_left;
            cc->m_left = a;
        } else {
            b->m_right = cc->m_left;
            cc->m_left = b;
            a->m_left = cc->m_right;
            cc->m_right = a;
        }
        if (cc->m_balance_factor == 0) {
            a->m_balance_factor = 0;
            b->m_balance_factor = 0;
        } else if (cc->m_balance_factor == d) {
            a->m_balance_factor = static_cast<short>(-d);
            b->m_balance_factor = 0;
        } else {
            a->m_balance_factor = 0;
            b->m_balance_factor = static_cast<short>(d);
        }
        cc->m_balance_factor = 0;
        top = cc;
    } else {
        return root;
    }

    if (!f)
        return top;
    if (f->m_left == a)
        f->m_left = top;
    else
        f->m_right = top;
    return root;
}

/* Calls visit with every entry of the tree in ascending key order. */
template <class VISIT> static void in_key_order(const DTM_TREE_DATA *root, VISIT visit)
{
    MEM_STL_VECTOR<const DTM_TREE_DATA *> above;
    const DTM_TREE_DATA *n = root;
    while (n || !above.empty()) {
        for (; n; n = n->get_left())
            above.push_back(n);
        n = above.back();
        above.pop_back();
        visit(*n);
        n = n->get_right();
    }
}

void DTM_TREE_DATA::dump_all(std::ostream &os, MEM_STL_STRING prefix) const
{
    in_key_order(this, [&](const DTM_TREE_DATA &e) { e.dump(os, prefix); });
}

void DTM_TREE_DATA::compare_all(const DTM_TREE_DATA *other_root, std::ostream &os,
                                MEM_STL_STRING prefix, bool compare_values, bool list_equal,
                                float tolerance) const
{
    if (!other_root && !compare_values) {
        dump_all(os, prefix);
        return;
    }
    in_key_order(this, [&](const DTM_TREE_DATA &e) {
        e.compare(other_root, os, prefix, compare_values, list_equal, tolerance);
    });
}

/* Whether a pair of found values is written by compare. */
static bool listed(double own, double other, bool list_equal, float tolerance)
{
    if (list_equal)
        return own == other;
    if (own == other)
        return false;
    if (tolerance == 1.0f)
        return true;
    // A zero on either side is an unbounded ratio: always beyond tolerance.
    if (own == 0.0 || other == 0.0)
        return true;
    return own / other > tolerance || other / own > tolerance;
}

/* ---- int and double entries ---- */

/* What differs between the two entry kinds: their value member, the
 * tree operations that read and add such values, and their miss. */
template <> struct DTM_TREE_ENTRY_OPS<DTM_TREE_INT_DATA> {
    typedef int VALUE;
    static VALUE &value(DTM_TREE_INT_DATA &e) { return e.m_int_data; }
    static VALUE value(const DTM_TREE_INT_DATA &e) { return e.m_int_data; }
    static VALUE lookup(const DTM_TREE_DATA *t, const DTM_TREE_DATA_KEY *k)
    {
        return t->get_int_data(k);
    }
    static DTM_TREE_DATA *add(DTM_TREE_DATA *t, VALUE v, const DTM_TREE_DATA_KEY *k)
    {
        return t->add_int_data(v, k);
    }
    static constexpr VALUE MISS = DTM_ILLEGAL_DELAY;
    static constexpr const char *ROOT_MISS = "root_delay != DTM_ILLEGAL_DELAY";
    static constexpr const char *SOURCE_MISS = "source_delay != DTM_ILLEGAL_DELAY";
    /* The int walk does not check its own value while collecting
     * differences; the double walk does. */
    static constexpr bool DIFF_CHECKS_SOURCE = false;
};

template <> struct DTM_TREE_ENTRY_OPS<DTM_TREE_FLOAT_DATA> {
    typedef double VALUE;
    static VALUE &value(DTM_TREE_FLOAT_DATA &e) { return e.m_float_data; }
    static VALUE value(const DTM_TREE_FLOAT_DATA &e) { return e.m_float_data; }
    static VALUE lookup(const DTM_TREE_DATA *t, const DTM_TREE_DATA_KEY *k)
    {
        return t->get_float_data(k);
    }
    static DTM_TREE_DATA *add(DTM_TREE_DATA *t, VALUE v, const DTM_TREE_DATA_KEY *k)
    {
        return t->add_float_data(v, k);
    }
    static constexpr VALUE MISS = DTM_ILLEGAL_FLOAT;
    static constexpr const char *ROOT_MISS = "root_delay != DTM_ILLEGAL_FLOAT";
    static constexpr const char *SOURCE_MISS = "source_delay != DTM_ILLEGAL_FLOAT";
    static constexpr bool DIFF_CHECKS_SOURCE = true;
};

namespace {

template <class E> using OPS = DTM_TREE_ENTRY_OPS<E>;

/* The child as an entry of the same kind; a tree that mixes kinds was not
 * built here and is refused. */
template <class E> const E *same_kind(const DTM_TREE_DATA *child)
{
    const E *e = dynamic_cast<const E *>(child);
    DTM_CHECK(e != nullptr, "node != 0");
    return e;
}

template <class E>
void compare_entry(const E &e, const DTM_TREE_DATA *other_root, std::ostream &os,
                   MEM_STL_STRING prefix, bool compare_values, bool list_equal, float tolerance)
{
    if (!other_root)
        return;
    if (!other_root->find(e.get_key())) {
        if (!compare_values)
            e.dump(os, prefix);
        return;
    }
    if (!compare_values)
        return;
    typename OPS<E>::VALUE other = OPS<E>::lookup(other_root, e.get_key());
    if (listed(OPS<E>::value(e), other, list_equal, tolerance)) {
        os << other << "\t::\t";
        e.dump(os, prefix);
    }
}

/* Adds to target every entry from top down (each before its left, then
 * its right subtree) whose value differs from root_tree's. */
template <class E>
void diff_into(const E &top, const DTM_TREE_DATA *root_tree, DTM_TREE_DATA *&target)
{
    MEM_STL_VECTOR<const DTM_TREE_DATA *> pending;
    pending.push_back(&top);
    while (!pending.empty()) {
        const DTM_TREE_DATA *n = pending.back();
        pending.pop_back();
        const E &e = n == &top ? top : *same_kind<E>(n);
        typename OPS<E>::VALUE own = OPS<E>::value(e);
        typename OPS<E>::VALUE root_delay =
            root_tree ? OPS<E>::lookup(root_tree, e.get_key()) : OPS<E>::MISS;
        DTM_CHECK(root_delay != OPS<E>::MISS, OPS<E>::ROOT_MISS);
        if (OPS<E>::DIFF_CHECKS_SOURCE)
            DTM_CHECK(own != OPS<E>::MISS, OPS<E>::SOURCE_MISS);
        if (own != root_delay) {
            if (!target)
                target = DTM_NEW(E)(own, e.get_key(), nullptr, nullptr, 0);
            else
                target = OPS<E>::add(target, own, e.get_key());
            DTM_CHECK(target != nullptr, "target_tree != 0");
        }
        if (e.get_right())
            pending.push_back(e.get_right());
        if (e.get_left())
            pending.push_back(e.get_left());
    }
}

template <class E>
DTM_TREE_DATA *diff_clone(const E &e, const DTM_TREE_DATA *root_tree, DTM_TREE_DATA *target)
{
    // A tree made here is freed if a report unwinds through the walk.
    bool made_here = target == nullptr;
    try {
        diff_into(e, root_tree, target);
    } catch (...) {
        if (made_here)
            delete target;
        throw;
    }
    return target;
}

template <class E> void resync(E &e, const DTM_TREE_DATA *root_tree)
{
    typename OPS<E>::VALUE &own = OPS<E>::value(e);
    typename OPS<E>::VALUE root_delay =
        root_tree ? OPS<E>::lookup(root_tree, e.get_key()) : OPS<E>::MISS;
    DTM_CHECK(root_delay != OPS<E>::MISS, OPS<E>::ROOT_MISS);
    DTM_CHECK(own != OPS<E>::MISS, OPS<E>::SOURCE_MISS);
    if (root_delay != own)
        own = root_delay;
}

/* Resyncs every entry from top down (each before its left, then its right
 * subtree), each by its own kind; an entry of the base kind holds no value,
 * and nothing below it is resynced. */
void resync_tree(DTM_TREE_DATA *top, const DTM_TREE_DATA *root_tree)
{
    MEM_STL_VECTOR<DTM_TREE_DATA *> pending;
    pending.push_back(top);
    while (!pending.empty()) {
        DTM_TREE_DATA *n = pending.back();
        pending.pop_back();
        if (DTM_TREE_INT_DATA *i = dynamic_cast<DTM_TREE_INT_DATA *>(n))
            resync(*i, root_tree);
        else if (DTM_TREE_FLOAT_DATA *f = dynamic_cast<DTM_TREE_FLOAT_DATA *>(n))
            resync(*f, root_tree);
        else
            continue;
        if (n->get_right())
            pending.push_back(const_cast<DTM_TREE_DATA *>(n->get_right()));
        if (n->get_left())
            pending.push_back(const_cast<DTM_TREE_DATA *>(n->get_left()));
    }
}

} // namespace

/* ---- int entries ---- */

DTM_TREE_INT_DATA::DTM_TREE_INT_DATA() : m_int_data(DTM_ILLEGAL_DELAY) {}

DTM_TREE_INT_DATA::DTM_TREE_INT_DATA(int value, const DTM_TREE_DATA_KEY *key,
                                     const DTM_TREE_DATA *left, const DTM_TREE_DATA *right,
                                     short balance)
    : DTM_TREE_DATA(key, left, right, balance), m_int_data(value)
{
}

/* A found entry (or null) as kind E, or null when it is of another kind.
 * An entry is nearly always exactly of its tree's kind, which typeid
 * tells at a glance; dynamic_cast is left for the rest. */
template <class E, class T> static E *found_as(T *entry)
{
    if (!entry)
        return nullptr;
    if (typeid(*entry) == typeid(E))
        return static_cast<E *>(entry);
    return dynamic_cast<E *>(entry);
}

DTM_TREE_DATA *DTM_TREE_INT_DATA::add_int_data(int value, const DTM_TREE_DATA_KEY *key)
{
    return add_entry<DTM_TREE_INT_DATA>(value, key);
}

int DTM_TREE_INT_DATA::get_int_data(const DTM_TREE_DATA_KEY *key) const
{
    const DTM_TREE_INT_DATA *e = found_as<const DTM_TREE_INT_DATA>(find(key));
    return e ? e->m_int_data : DTM_ILLEGAL_DELAY;
}

int DTM_TREE_INT_DATA::get_int_data(short num, DTM_ENUM_WRAPPER w1, DTM_ENUM_WRAPPER w2,
                                    DTM_ENUM_WRAPPER w3, DTM_ENUM_WRAPPER w4,
                                    DTM_ENUM_WRAPPER w5) const
{
    const DTM_TREE_INT_DATA *e =
        found_as<const DTM_TREE_INT_DATA>(find_by_wrappers(num, &w1, &w2, &w3, &w4, &w5));
    return e ? e->m_int_data : DTM_ILLEGAL_DELAY;
}

bool DTM_TREE_INT_DATA::set_int_data(int value, const DTM_TREE_DATA_KEY *key)
{
    DTM_TREE_INT_DATA *e = found_as<DTM_TREE_INT_DATA>(find(key));
    if (!e)
        return false;
    e->m_int_data = value;
    return true;
}

void DTM_TREE_INT_DATA::dump(std::ostream &os, MEM_STL_STRING prefix) const
{
    os << m_int_data << "\t" << prefix << "\t" << key_text(m_key) << "\n";
}

void DTM_TREE_INT_DATA::compare(const DTM_TREE_DATA *other_root, std::ostream &os,
                                MEM_STL_STRING prefix, bool compare_values, bool list_equal,
                                float tolerance) const
{
    compare_entry(*this, other_root, os, prefix, compare_values, list_equal, tolerance);
}

DTM_TREE_DATA *DTM_TREE_INT_DATA::clone_entry(const DTM_TREE_DATA *beside) const
{
    DTM_TREE_INT_DATA *t = new_entry<DTM_TREE_INT_DATA>(m_int_data, m_key, beside);
    DTM_CHECK(t != nullptr, "node != 0");
    t->m_balance_factor = m_balance_factor;
    return t;
}

/* An int delay scaled by factor. */
static int scaled(int value, float factor, SCALE_TYPE type)
{
    double v = value;
    switch (type) {
    case SCALE_NONE:
        break;
    case SCALE_MULTIPLY:
        v = v * factor;
        break;
    case SCALE_DIVIDE:
        v = v / factor;
        break;
    default:
        DTM_REPORT("Invalid scale type");
    }
    // Truncated toward zero; a result beyond int is held at the nearest
    // bound, and 0/0 keeps the value, as the conversion would otherwise be
    // undefined.
    if (std::isnan(v))
        return value;
    v = std::trunc(v);
    if (v >= 2147483647.0)
        return std::numeric_limits<int>::max();
    if (v <= -2147483648.0)
        return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

void DTM_TREE_INT_DATA::scale(float factor, SCALE_TYPE type)
{
    // Each entry before its left, then its right subtree; an entry of
    // another kind scales itself its own way.
    MEM_STL_VECTOR<DTM_TREE_DATA *> pending;
    pending.push_back(this);
    while (!pending.empty()) {
        DTM_TREE_DATA *n = pending.back();
        pending.pop_back();
        DTM_TREE_INT_DATA *e = dynamic_cast<DTM_TREE_INT_DATA *>(n);
        if (!e) {
            n->scale(factor, type);
            continue;
        }
        e->m_int_data = scaled(e->m_int_data, factor, type);
        if (e->m_right)
            pending.push_back(e->m_right);
        if (e->m_left)
            pending.push_back(e->m_left);
    }
}

DTM_TREE_DATA *DTM_TREE_INT_DATA::diff_clone_data(const DTM_TREE_DATA *root_tree,
                                                  DTM_TREE_DATA *target) const
{
    return diff_clone(*this, root_tree, target);
}

void DTM_TREE_INT_DATA::resync_data(const DTM_TREE_DATA *root_tree)
{
    resync_tree(this, root_tree);
}

/* ---- double entries ---- */

DTM_TREE_FLOAT_DATA::DTM_TREE_FLOAT_DATA() : m_float_data(DTM_ILLEGAL_FLOAT) {}

DTM_TREE_FLOAT_DATA::DTM_TREE_FLOAT_DATA(double value, const DTM_TREE_DATA_KEY *key,
                                         const DTM_TREE_DATA *left, const DTM_TREE_DATA *right,
                                         short balance)
    : DTM_TREE_DATA(key, left, right, balance), m_float_data(value)
{
}

DTM_TREE_DATA *DTM_TREE_FLOAT_DATA::add_float_data(double value, const DTM_TREE_DATA_KEY *key)
{
    return add_entry<DTM_TREE_FLOAT_DATA>(value, key);
}

double DTM_TREE_FLOAT_DATA::get_float_data(const DTM_TREE_DATA_KEY *key) const
{
    const DTM_TREE_FLOAT_DATA *e = found_as<const DTM_TREE_FLOAT_DATA>(find(key));
    return e ? e->m_float_data : DTM_ILLEGAL_FLOAT;
}

double DTM_TREE_FLOAT_DATA::get_float_data(short num, DTM_ENUM_WRAPPER w1, DTM_ENUM_WRAPPER w2,
                                           DTM_ENUM_WRAPPER w3, DTM_ENUM_WRAPPER w4,
                                           DTM_ENUM_WRAPPER w5) const
{
    const DTM_TREE_FLOAT_DATA *e =
        found_as<const DTM_TREE_FLOAT_DATA>(find_by_wrappers(num, &w1, &w2, &w3, &w4, &w5));
    return e ? e->m_float_data : DTM_ILLEGAL_FLOAT;
}

bool DTM_TREE_FLOAT_DATA::set_float_data(double value, const DTM_TREE_DATA_KEY *key)
{
    DTM_TREE_FLOAT_DATA *e = found_as<DTM_TREE_FLOAT_DATA>(find(key));
    if (!e)
        return false;
    e->m_float_data = value;
    return true;
}

void DTM_TREE_FLOAT_DATA::dump(std::ostream &os, MEM_STL_STRING prefix) const
{
    os << m_float_data << "\t" << prefix << "\t" << key_text(m_key) << "\n";
}

void DTM_TREE_FLOAT_DATA::compare(const DTM_TREE_DATA *other_root, std::ostream &os,
                                  MEM_STL_STRING prefix, bool compare_values, bool list_equal,
                                  float tolerance) const
{
    compare_entry(*this, other_root, os, prefix, compare_values, list_equal, tolerance);
}

DTM_TREE_DATA *DTM_TREE_FLOAT_DATA::clone_entry(const DTM_TREE_DATA *beside) const
{
    DTM_TREE_FLOAT_DATA *t = new_entry<DTM_TREE_FLOAT_DATA>(m_float_data, m_key, beside);
    DTM_CHECK(t != nullptr, "node != 0");
    t->m_balance_factor = m_balance_factor;
    return t;
}

void DTM_TREE_FLOAT_DATA::scale(float, SCALE_TYPE)
{
    dtm_debug("Scaling of float numbers not applicable");
}

DTM_TREE_DATA *DTM_TREE_FLOAT_DATA::diff_clone_data(const DTM_TREE_DATA *root_tree,
                                                    DTM_TREE_DATA *target) const
{
    return diff_clone(*this, root_tree, target);
}

void DTM_TREE_FLOAT_DATA::resync_data(const DTM_TREE_DATA *root_tree)
{
    resync_tree(this, root_tree);
}
