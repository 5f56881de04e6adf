/*
 * dtm_gen: the DMF reader and the list operations of the factory (sort,
 * swap, consolidate).
 */
#define DTM_SOURCE "ddb/dtm/dtm_gen"
#include "dtm_gen.h"

#include "namedfile.h"
#include "tesk_gen.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

// Turns DMF text into a doubly linked list of line nodes and drives its conversion into a timing
// tree. build_nodes reads the whole file or one device's sections, checks the list, converts it
// and deletes it; parse_a_line cuts each line into tokens in place and links a node onto the tail.
// The line store, the identifier index and the cached values are mutable members set up for one
// read or one conversion, so two builds must not overlap on one factory. The sorting and merging
// operations relink nodes in place.
const char *const DTM_FACTORY::DTM_COMMON_TAG = "COMMON";
const char *const DTM_FACTORY::DTM_DEVICE_LISTING =
    "****************************************DEVICE_LISTING";
const char *const DTM_FACTORY::DTM_START_COMMON =
    "****************************************START_COMMON";
const char *const DTM_FACTORY::DTM_END_COMMON =
    "****************************************END_COMMON";
// This is also the beginning of DTM_START_COMMON, so a line must be tested for the common mark
// first; the two end marks are related in the same way.
const char *const DTM_FACTORY::DTM_START_DIE = "****************************************START_";
const char *const DTM_FACTORY::DTM_END_DIE = "****************************************END_";

DTM_FACTORY::DTM_FACTORY()
    : m_amendment(false), m_line_store(nullptr), m_reference_depth(0), m_identifiers_indexed(false)
{
}

DTM_FACTORY::~DTM_FACTORY() {}

int dtm_token_to_int(const char *text)
{
    long v = std::strtol(text, nullptr, 10);
    // These tests matter where long is wider than 32 bits: "3000000000" gives 2147483647 instead
    // of wrapping in the cast.
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<int>(v);
}

double dtm_token_to_double(const char *text)
{
    // The number is measured by hand and only that prefix goes to strtod, which by itself would
    // also accept hexadecimal, infinity and NaN. For "0x10" the scan stops at the x, so the result
    // is 0.
    const char *p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        p++;
    const char *start = p;
    if (*p == '+' || *p == '-')
        p++;
    const char *digits = p;
    while (*p >= '0' && *p <= '9')
        p++;
    // At least one digit is needed on either side of the point: "5." and ".5" are numbers, while
    // "." and "-" give 0.
    bool any = p > digits;
    if (*p == '.') {
        const char *frac = ++p;
        while (*p >= '0' && *p <= '9')
            p++;
        any = any || p > frac;
    }
    if (!any)
        return 0.0;
    // The exponent counts only when a digit follows it. For "1.5e+" p stays on the e, and the
    // prefix "1.5" is converted.
    if (*p == 'e' || *p == 'E') {
        const char *e = p + 1;
        if (*e == '+' || *e == '-')
            e++;
        if (*e >= '0' && *e <= '9') {
            while (*e >= '0' && *e <= '9')
                e++;
            p = e;
        }
    }
    std::string prefix(start, static_cast<size_t>(p - start));
    return std::strtod(prefix.c_str(), nullptr);
}

/* ---- reading lines ---- */

namespace {

/* A DMF line is read into a buffer of this size: at most 298 characters. */
const size_t DMF_LINE_BUFFER = 300;

bool begins_with(const char *line, const char *prefix)
{
    return std::strncmp(line, prefix, std::strlen(prefix)) == 0;
}

/* Reads the file line by line.  A line ends at LF, and one CR before the
 * LF is removed, so that a Windows text-mode line end (CR LF) reads as a
 * plain one. */
class DMF_LINE_READER {
public:
    // Binary mode keeps the CR in the text on every platform, so next() treats it alike
    // everywhere.
    explicit DMF_LINE_READER(const char *path) : m_in(path, std::ios::in | std::ios::binary) {}
    bool is_open() const { return m_in.is_open(); }
    /* The next line in buf (writable, NUL-terminated); false at the end. */
    bool next(char *buf)
    {
        if (!std::getline(m_in, m_line))
            return false;
        // Every line read is counted, also those the callers skip, so that messages give the
        // line's place in the file, starting at 1.
        m_number++;
        if (!m_line.empty() && m_line.back() == '\r')
            m_line.pop_back();
        // The report does not return, which is what keeps the copy below inside the caller's
        // buffer: 298 characters and the NUL take 299 of its 300 bytes.
        if (m_line.size() >= DMF_LINE_BUFFER - 1)
            DTM_REPORT("Input buffer too small for DMF file");
        std::memcpy(buf, m_line.c_str(), m_line.size() + 1);
        return true;
    }
    int number() const { return m_number; }

private:
    std::ifstream m_in;
    std::string m_line;
    int m_number = 0;
};

/* Releases a list under construction when a report unwinds through the
 * reader (tests turn reports into exceptions); the finished list is
 * handed on with release(). */
class LINE_LIST_GUARD {
public:
    ~LINE_LIST_GUARD()
    {
        if (!m_last)
            return;
        // m_last need not be the tail: build_nodes first puts the head of a finished list here.
        // Going forward to the real tail and then back by the prev links reaches every node from
        // either position.
        DTM_LINE_NODE *n = m_last;
        while (n->get_next())
            n = n->get_next();
        while (n) {
            DTM_LINE_NODE *p = n->get_prev();
            delete n;
            n = p;
        }
    }
    DTM_LINE_NODE *last() const { return m_last; }
    /* The list now ends at last (the first node held is kept). */
    void extend(DTM_LINE_NODE *last)
    {
        m_last = last;
        // A null last leaves m_first null, so lines that yield no node before the first real one
        // do no harm.
        if (!m_first)
            m_first = last;
    }
    /* Hands on the list: its first node. */
    DTM_LINE_NODE *release()
    {
        DTM_LINE_NODE *first = m_first;
        // With m_last null the destructor has nothing left to delete, so the nodes now belong to
        // the caller.
        m_first = m_last = nullptr;
        return first;
    }

private:
    DTM_LINE_NODE *m_first = nullptr;
    DTM_LINE_NODE *m_last = nullptr;
};

bool is_separator(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

/* The tokens of a line, as pointers into the buffer.  A line of a file has
 * at most 298 characters, so at most 150 tokens: room on the stack; a
 * longer text handed in directly gets room on the heap. */
class LINE_TOKENS {
public:
    explicit LINE_TOKENS(const char *line)
    {
        // Two tokens need a separator between them, so n characters hold at most n / 2 + 1 tokens:
        // "a b c" has 5 characters and 3 tokens. For 298 characters this gives 150, just the size
        // of the local array.
        size_t most = std::strlen(line) / 2 + 1;
        if (most > LOCAL) {
            m_heap.resize(most);
            at = m_heap.data();
        }
    }
    char **at = m_local;
    size_t size = 0;

private:
    static const size_t LOCAL = DMF_LINE_BUFFER / 2;
    char *m_local[LOCAL];
    MEM_STL_VECTOR<char *> m_heap;
};

// Cuts the text in place by writing a NUL after each token, so the tokens live only as long as the
// buffer. It relies on LINE_TOKENS having been sized for the same text, as it tests no bound.
void tokenize(char *p, LINE_TOKENS &tokens)
{
    for (;;) {
        while (*p && is_separator(*p))
            p++;
        if (!*p)
            return;
        tokens.at[tokens.size++] = p;
        while (*p && !is_separator(*p))
            p++;
        // At the end of the text p stays on the NUL; stepping over it would carry the scan past
        // the buffer's contents.
        if (*p)
            *p++ = '\0';
    }
}

/* Gives parse_a_line a store to pack the lines of one file into. */
class STORE_SCOPE {
public:
    // The old pointer is saved before the slot is overwritten and put back on every way out, also
    // when a report unwinds. Lines packed meanwhile keep their chunks after the store is gone.
    explicit STORE_SCOPE(DTM_LINE_STORE *&slot) : m_slot(slot), m_saved(slot) { slot = &m_store; }
    ~STORE_SCOPE() { m_slot = m_saved; }
    STORE_SCOPE(const STORE_SCOPE &) = delete;
    STORE_SCOPE &operator=(const STORE_SCOPE &) = delete;

private:
    DTM_LINE_STORE m_store;
    DTM_LINE_STORE *&m_slot;
    DTM_LINE_STORE *m_saved;
};

bool is(const char *token, const char *word)
{
    // A null token equals no word, so a loop that runs until a separator must test for the end of
    // the line itself.
    return token && gen_strcmp(token, word) == 0;
}

} // namespace

// A line reads as an optional "id ::", delay vectors parted by ";;" and closed by "||", parents,
// "||" and modifiers. From "a :: scaler 2 || 5 ;; 6 || P || M" come identifier a, vector 0 with
// scaler 2 and delay 5, vector 1 with delay 6, parent P and modifier M. prev must be the tail of
// the list or null.
DTM_LINE_NODE *DTM_FACTORY::parse_a_line(DTM_LINE_NODE *prev, char *line, int line_number) const
{
    DTM_LINE_NODE *node = nullptr;
    /* A report that unwinds (tests turn reports into exceptions) takes
     * the half-made node back out of the list. */
    struct NEW_NODE_GUARD {
        // Held by reference, so that the guard sees the node make_node assigns later.
        DTM_LINE_NODE *&node;
        DTM_LINE_NODE *prev;
        bool done;
        ~NEW_NODE_GUARD()
        {
            if (done || !node)
                return;
            // prev was the tail, so clearing its link restores the list as it was. Otherwise the
            // caller's LINE_LIST_GUARD, which walks forward from prev, would reach the deleted
            // node.
            if (prev)
                prev->set_next(nullptr);
            delete node;
        }
    } guard{node, prev, false};
    auto make_node = [&]() {
        node = DTM_NEW(DTM_LINE_NODE)();
        DTM_CHECK(node != nullptr, "node != 0");
        node->set_line_number(line_number);
        node->set_prev(prev);
        if (prev)
            prev->set_next(node);
    };
    // Does not return, so the loops below may use current() after calling it without testing
    // again.
    auto invalid = [&]() {
        std::string text = "Bad DMF file: Line " + std::to_string(line_number) + " is invalid";
        DTM_REPORT(text.c_str());
    };

    // Must be built while the line is still whole: once the closing quote is replaced by a NUL,
    // its length would no longer cover the tokens behind the description.
    LINE_TOKENS tokens(line);
    size_t t = 0;
    if (line[0] == '"') {
        char *text = line;
        while (*text == '"')
            text++;
        // A line of nothing but quotes yields no node.
        if (!*text)
            return prev;
        char *close = std::strchr(text, '"');
        // Without a closing quote the description runs to the end of the line, and rest points at
        // the final NUL, so no tokens follow.
        char *rest = close ? close + 1 : text + std::strlen(text);
        if (close)
            *close = '\0';
        make_node();
        node->set_description(text);
        // t is still 0, so the tokens behind a description go straight to the parents and
        // modifiers; such a line has no delays.
        tokenize(rest, tokens);
    } else {
        tokenize(line, tokens);
        if (tokens.size == 0)
            return prev;
        // Tested before a node is made, so the list is untouched when this is reported.
        if (gen_stricmp(tokens.at[0], "error") == 0) {
            std::string text =
                "Bad DMF file: Line " + std::to_string(line_number) + " contains an error";
            DTM_REPORT(text.c_str());
        }
        make_node();
        if (tokens.size < 2)
            invalid();
        if (is(tokens.at[1], "::")) {
            node->set_id(tokens.at[0]);
            t = 2;
        }
        auto current = [&]() -> const char * { return t < tokens.size ? tokens.at[t] : nullptr; };
        static const struct {
            const char *keyword;
            bool (DTM_LINE_NODE::*add)(const char *, short);
        } groups[] = {{"scaler", &DTM_LINE_NODE::add_scaler},
                      {"offset", &DTM_LINE_NODE::add_offset},
                      {"bin", &DTM_LINE_NODE::add_bin},
                      {"version", &DTM_LINE_NODE::add_version}};
        for (short vec = 0;; vec++) {
            // The groups are tried once per vector in the table's order, and each may be missing.
            // A keyword that comes out of that order is not recognised and is read as a delay
            // token.
            for (const auto &g : groups) {
                if (!is(current(), g.keyword))
                    continue;
                // Runs up to the closing "||", so an empty group such as "scaler ||" is accepted
                // and adds nothing.
                for (t++; !is(current(), "||"); t++) {
                    if (!current())
                        invalid();
                    (node->*g.add)(current(), vec);
                }
                t++;
            }
            // A line that ends where a delay is due is as invalid as one
            // that ends inside a group.
            if (!current())
                invalid();
            node->add_delay(current(), vec);
            for (t++; !is(current(), "||") && !is(current(), ";;"); t++) {
                if (!current())
                    invalid();
                node->add_delay(current(), vec);
            }
            // "||" closes the last vector, while ";;" leads to another one, which must again hold
            // at least one delay.
            bool last = is(current(), "||");
            t++;
            if (last)
                break;
        }
    }
    for (; t < tokens.size && !is(tokens.at[t], "||"); t++)
        node->add_parent(tokens.at[t]);
    // Steps over the "||" between parents and modifiers, which a line without modifiers may leave
    // out.
    if (t < tokens.size)
        t++;
    for (; t < tokens.size; t++)
        node->add_modifier(tokens.at[t]);
    // Packing waits until no more text will be added. The guard is disarmed only afterwards, so a
    // report up to this point still removes the node.
    node->compact(m_line_store);
    guard.done = true;
    return node;
}

DTM_LINE_NODE *DTM_FACTORY::parse_file(const char *in_file) const
{
    DTM_CHECK(in_file != nullptr, "in_file != 0");
    DMF_LINE_READER in(in_file);
    if (!in.is_open())
        return nullptr;
    STORE_SCOPE store(m_line_store);
    LINE_LIST_GUARD list;
    char buf[DMF_LINE_BUFFER];
    while (in.next(buf)) {
        // Lines that start with % are comments; they and empty lines never reach the parser.
        if (buf[0] == '%' || buf[0] == '\0')
            continue;
        list.extend(parse_a_line(list.last(), buf, in.number()));
    }
    return list.release();
}

DTM_LINE_NODE *DTM_FACTORY::parse_file_advanced(const char *in_file,
                                                MEM_STL_STRING *device_name) const
{
    // Keeps the lines of the common section and of the device's section and drops all others.
    // Reading stops at the end of the device's section, so a common section counts only if it
    // comes earlier in the file.
    DTM_CHECK(in_file != nullptr, "in_file != 0");
    DTM_CHECK(device_name != nullptr, "device_name != 0");
    const char *not_found = "Bad DMF file:  Couldn't find one or both of the required sections.";
    DMF_LINE_READER in(in_file);
    // Unlike parse_file, which returns null here, a file that cannot be opened is reported.
    if (!in.is_open())
        DTM_REPORT(not_found);
    const size_t start_len = std::strlen(DTM_START_DIE), end_len = std::strlen(DTM_END_DIE);
    bool in_section = false, keep_lines = false, device_found = false;
    std::string section;
    STORE_SCOPE store(m_line_store);
    LINE_LIST_GUARD list;
    char buf[DMF_LINE_BUFFER];
    while (in.next(buf)) {
        if (buf[0] == '%' || buf[0] == '\0')
            continue;
        if (buf[0] == '*') {
            if (begins_with(buf, DTM_DEVICE_LISTING))
                continue;
            if (begins_with(buf, DTM_START_COMMON)) {
                if (in_section)
                    DTM_REPORT(
                        "Bad DMF file:  Found start of section COMMON inside another section.");
                in_section = keep_lines = true;
                // The length of the general mark is cut off, so the name stored is "COMMON" with
                // whatever follows it on the line; the end mark must carry the same text.
                section = buf + start_len;
                continue;
            }
            if (begins_with(buf, DTM_END_COMMON)) {
                if (!in_section || section != buf + end_len)
                    DTM_REPORT(
                        "Bad DMF file:  Found end of section COMMON, but not in that section.");
                in_section = keep_lines = false;
                continue;
            }
            if (begins_with(buf, DTM_START_DIE)) {
                if (in_section)
                    DTM_REPORT("Bad DMF file:  Found beginning of a section inside another.");
                in_section = true;
                section = buf + start_len;
                /* The section is the device's when the first place the
                 * name occurs is right after the mark. */
                const char *at = std::strstr(buf, device_name->c_str());
                // Only the beginning of the section name is compared, so for a device named ab a
                // section abc is kept too.
                keep_lines = at == buf + start_len;
                if (keep_lines)
                    device_found = true;
                continue;
            }
            if (begins_with(buf, DTM_END_DIE)) {
                // Sections must close in pairs: the text after the end mark has to equal the text
                // after the start mark exactly, including blanks.
                if (!in_section || section != buf + end_len)
                    DTM_REPORT("Bad DMF file:  Found end of a section, but not in that section.");
                in_section = keep_lines = false;
                if (device_found)
                    return list.release();
                continue;
            }
        }
        // A line that starts with * but matches no mark also arrives here and is parsed like any
        // other.
        if (keep_lines)
            list.extend(parse_a_line(list.last(), buf, in.number()));
    }
    // Reached when the file ends before the device's section was found and closed. The report does
    // not return, so no value is needed after it.
    DTM_REPORT(not_found);
}

void DTM_FACTORY::get_device_listing(const char *in_file,
                                     MEM_STL_VECTOR<MEM_STL_STRING> &devices) const
{
    DTM_CHECK(in_file != nullptr, "in_file != 0");
    DMF_LINE_READER in(in_file);
    // A file that cannot be opened leaves devices as it was, without a report.
    if (!in.is_open())
        return;
    char buf[DMF_LINE_BUFFER];
    // The listing must be the very first line of the file; not even a comment may come before it.
    if (!in.next(buf) || !begins_with(buf, DTM_DEVICE_LISTING))
        DTM_REPORT("Device listing not found in DMF file");
    /* Names are separated by spaces only: a tab belongs to a name. */
    for (char *p = buf; *p;) {
        while (*p == ' ')
            p++;
        char *start = p;
        while (*p && *p != ' ')
            p++;
        // Happens when only spaces were left at the end of the line.
        if (p == start)
            break;
        MEM_STL_STRING name(start, static_cast<size_t>(p - start));
        // The mark itself is the first word and is left out: a line with the mark followed by " ab
        // cd" appends ab and cd.
        if (!begins_with(name.c_str(), DTM_DEVICE_LISTING))
            devices.push_back(name);
    }
}

static void dump_list(std::ostream &os, DTM_LINE_NODE *first)
{
    for (DTM_LINE_NODE *n = first; n; n = n->get_next())
        n->dump_node(os);
}

/* A dump beside the DMF file, by the rule of every named output (a
 * failure leaves the old dump whole; a dump is a debugging aid and, as
 * ever, its failure does not stop the build). */
static void write_dump(const std::string &path, const std::ostringstream &out)
{
    std::string text = out.str();
    int error = 0;
    namedfile_write_whole(path.c_str(), text.data(), text.size(), &error, NAMEDFILE_NO_SYNC);
}

DTM_LINE_NODE *DTM_FACTORY::build_line_nodes(const char *in_file, bool dump) const
{
    DTM_CHECK(in_file != nullptr, "in_file != 0");
    DTM_LINE_NODE *first = parse_file(in_file);
    std::ostringstream out;
    // Written to the text before reordering, so that the dump shows the list in both states.
    if (dump)
        dump_list(out, first);
    if (first) {
        // sort_line_nodes insists on the tail, while parse_file returns the head.
        DTM_LINE_NODE *last = first;
        while (last->get_next())
            last = last->get_next();
        first = sort_line_nodes(last);
        DTM_CHECK(first != nullptr, "line_node != 0");
    }
    if (dump) {
        out << "\nDMF REORDERED\n"
            << "\n";
        dump_list(out, first);
        write_dump(std::string(in_file) + ".trf_line", out);
    }
    return first;
}

DTM_NODE *DTM_FACTORY::build_nodes(DTM_NODE *root, const char *in_file, bool write_trf,
                                   bool write_trf_line, MEM_STL_STRING *device_name) const
{
    DTM_CHECK(in_file != nullptr, "in_file != 0");
    LINE_LIST_GUARD list;
    list.extend(device_name ? parse_file_advanced(in_file, device_name) : parse_file(in_file));
    // Null stands both for a file that could not be opened and for one that yielded no line, and
    // both end here.
    if (!list.last()) {
        std::string text = "DMF file (" + std::string(in_file) + ") does not exist";
        DTM_REPORT(text.c_str());
    }
    DTM_LINE_NODE *last = list.last();
    while (last->get_next())
        last = last->get_next();
    // Moves only the end of the guarded list; the first node, held since the call above, stays.
    // Until release() the guard frees the lines if a check or the conversion unwinds.
    list.extend(last);
    DTM_LINE_NODE *head;
    if (write_trf_line) {
        std::ostringstream out;
        DTM_LINE_NODE *first = last;
        while (first->get_prev())
            first = first->get_prev();
        dump_list(out, first);
        head = sort_line_nodes(last);
        out << "\nDMF REORDERED\n"
            << "\n";
        dump_list(out, head);
        out << "\nDMF CONSOLIDATED\n"
            << "\n";
        dump_list(out, head);
        write_dump(std::string(in_file) + ".trf_line", out);
    } else {
        head = sort_line_nodes(last);
    }
    DTM_CHECK(head != nullptr, "line_node != 0");
    DTM_ID_INDEX ids;
    DTM_CHECK(check_lines(head, ids), "check_legality(line_node)");
    /* Values of referenced lines, and the index that finds them, are kept
     * for one build only.  A list that passed the checks has one line per
     * identifier, so the table of the checks is the index. */
    clear_expression_cache();
    // Has to come after the clearing above, which would otherwise empty the new index as well.
    std::swap(m_identifiers, ids);
    m_identifiers_indexed = true;
    // Covers a report that unwinds out of convert. It is declared after list and so destroyed
    // before it: the index goes before the nodes it points to.
    struct CACHE_CLEAR {
        const DTM_FACTORY *f;
        ~CACHE_CLEAR() { f->clear_expression_cache(); }
    } cache_clear{this};
    DTM_NODE *result = convert(head, root);
    // The index points into the list, which goes now.
    clear_expression_cache();
    // The result is the same node as head, as sorting keeps the order. Without this call the guard
    // would delete the nodes a second time.
    list.release();
    for (DTM_LINE_NODE *n = head; n;) {
        DTM_LINE_NODE *next = n->get_next();
        delete n;
        n = next;
    }
    if (write_trf) {
        std::ostringstream out;
        result->dump_tree(out, 0, 1, 1);
        write_dump(std::string(in_file) + ".trf", out);
    }
    return result;
}

DTM_NODE *DTM_FACTORY::build_nodes(const char *in_file, MEM_STL_STRING *device_name, bool write_trf,
                                   bool write_trf_line) const
{
    // With a null root, convert starts a new tree.
    return build_nodes(nullptr, in_file, write_trf, write_trf_line, device_name);
}

DTM_NODE *DTM_FACTORY::build_nodes(const char *in_file, bool write_trf, bool write_trf_line) const
{
    return build_nodes(nullptr, in_file, write_trf, write_trf_line, nullptr);
}

/* ---- list operations ---- */

DTM_LINE_NODE *DTM_FACTORY::sort_line_nodes(DTM_LINE_NODE *last) const
{
    // The list stays in file order; the only work is the walk from the tail back to the head.
    DTM_CHECK(last != nullptr && last->get_next() == nullptr,
              "(last != 0) && (last->get_next() == 0)");
    DTM_LINE_NODE *first = last;
    while (first->get_prev())
        first = first->get_prev();
    return first;
}

void DTM_FACTORY::swap_nodes(DTM_LINE_NODE *x, DTM_LINE_NODE *y) const
{
    DTM_CHECK(x != nullptr && y != nullptr, "(x != 0) && (y != 0)");
    if (x == y)
        return;
    // All four neighbours are read before any link changes, as the writes below overwrite them.
    DTM_LINE_NODE *xp = x->get_prev();
    DTM_LINE_NODE *xn = x->get_next();
    DTM_LINE_NODE *yp = y->get_prev();
    DTM_LINE_NODE *yn = y->get_next();
    if (xp && xp != y)
        xp->set_next(y);
    if (xn && xn != y)
        xn->set_prev(y);
    if (yp && yp != x)
        yp->set_next(x);
    if (yn && yn != x)
        yn->set_prev(x);
    // When x and y are adjacent, a plain exchange would link a node to itself. In the list a x y
    // b, yp is x, so x gets y as its previous node and b as its next, y gets a and x, and the list
    // becomes a y x b.
    x->set_prev(yp == x ? y : yp);
    x->set_next(yn == x ? y : yn);
    y->set_prev(xp == y ? x : xp);
    y->set_next(xn == y ? x : xn);
}

static short num_entries(const DTM_LINE_NODE *n, bool by_parents)
{
    return by_parents ? n->get_num_parents() : n->get_num_modifiers();
}

static MEM_STL_STRING entry(const DTM_LINE_NODE *n, short i, bool by_parents)
{
    return by_parents ? n->get_parent(i) : n->get_modifier(i);
}

short DTM_FACTORY::find_sort_subset(DTM_LINE_NODE *begin, short index, bool by_parents) const
{
    DTM_CHECK(begin != nullptr, "begin != 0");
    DTM_CHECK(index >= 0, "index >= 0");
    if (by_parents)
        DTM_CHECK(begin->get_num_parents() > index, "begin->get_num_parents() > index");
    else
        DTM_CHECK(begin->get_num_modifiers() > index, "begin->get_num_modifiers() > index");
    // Counts the run from begin whose first index entries equal those of begin; sorting by
    // modifiers also asks for identical parents. With index 1, the parent lists "A B", "A C" and
    // "D" give 2.
    short count = 1;
    for (DTM_LINE_NODE *n = begin->get_next(); n; n = n->get_next()) {
        // Exactly index entries are enough: a line without a key at index stays in the run, and
        // bubble_sort moves it to the front.
        bool same = num_entries(n, by_parents) >= index;
        for (short i = 0; same && i < index; i++)
            same = entry(n, i, by_parents) == entry(begin, i, by_parents);
        if (same && !by_parents) {
            same = n->get_num_parents() == begin->get_num_parents();
            for (short i = 0; same && i < begin->get_num_parents(); i++)
                same = n->get_parent(i) == begin->get_parent(i);
        }
        // The count is a short, so a longer run is cut at 32767.
        if (!same || count == INT16_MAX)
            break;
        count++;
    }
    return count;
}

DTM_LINE_NODE *DTM_FACTORY::bubble_sort(DTM_LINE_NODE *begin, short list_length, short index,
                                        bool by_parents) const
{
    // Orders list_length nodes from begin by their entry at index and returns the new first node.
    // With keys b, none, a, the first step swaps b and a, the second moves the keyless node to the
    // front, and the result is none, a, b.
    DTM_CHECK(begin != nullptr && list_length >= 0 && index >= 0,
              "(begin != 0) && (list_length >= 0) && (index >= 0)");
    // The search takes only keys that sort before this text; a key that does not is never chosen
    // for a swap.
    static const char *const SEARCH_START = "~~~~~~~~~";
    // This node lies outside the run and does not move, so it marks where the run begins once the
    // sorting is done.
    DTM_LINE_NODE *before = begin->get_prev();
    DTM_LINE_NODE *c = begin;
    for (short i = 1; i <= list_length; i++) {
        DTM_CHECK(c != nullptr, "iter != 0");
        DTM_LINE_NODE *next;
        if (num_entries(c, by_parents) <= index) {
            /* No key: c moves to the front of the run. */
            DTM_LINE_NODE *front = c;
            // Exactly i - 1 nodes of the run stand before c. As each keyless node goes in front of
            // the earlier ones, several of them end up in reverse order.
            for (short k = 1; k < i; k++) {
                front = front->get_prev();
                DTM_CHECK(front != nullptr, "temp != 0");
            }
            // Read before c is unlinked, since afterwards its next link leads to the old front.
            next = c->get_next();
            if (front != c) {
                if (c->get_prev())
                    c->get_prev()->set_next(c->get_next());
                if (c->get_next())
                    c->get_next()->set_prev(c->get_prev());
                c->set_prev(front->get_prev());
                c->set_next(front);
                if (front->get_prev())
                    front->get_prev()->set_next(c);
                front->set_prev(c);
            }
        } else {
            MEM_STL_STRING best = SEARCH_START;
            DTM_LINE_NODE *taken = nullptr;
            DTM_LINE_NODE *t = c;
            for (int k = 0; k < list_length - i; k++) {
                t = t->get_next();
                DTM_CHECK(t != nullptr, "temp != 0");
                if (num_entries(t, by_parents) <= index)
                    continue;
                MEM_STL_STRING key = entry(t, index, by_parents);
                // The strict comparison picks the first of several equal keys, and the one below
                // leaves c in place when its key is equal.
                if (key < best) {
                    best = key;
                    taken = t;
                }
            }
            if (taken && best < entry(c, index, by_parents)) {
                swap_nodes(c, taken);
                // After the swap taken stands in c's old place, so the sort goes on behind it, not
                // behind c.
                next = taken->get_next();
            } else {
                next = c->get_next();
            }
        }
        // After the last step c must stay inside the run, because the walk back to its first node
        // starts there.
        if (i < list_length)
            c = next;
    }
    DTM_LINE_NODE *t = c;
    while (t->get_prev() != before) {
        t = t->get_prev();
        DTM_CHECK(t != nullptr, "temp != 0");
    }
    return t;
}

/* Same parents, modifiers and description flag. */
static bool like_lines(const DTM_LINE_NODE *a, const DTM_LINE_NODE *b)
{
    if (a->get_num_parents() != b->get_num_parents() ||
        a->get_num_modifiers() != b->get_num_modifiers() ||
        a->is_description() != b->is_description())
        return false;
    // The order counts: parents "A B" and "B A" make two lines unlike.
    for (short i = 0; i < a->get_num_parents(); i++)
        if (a->get_parent(i) != b->get_parent(i))
            return false;
    for (short i = 0; i < a->get_num_modifiers(); i++)
        if (a->get_modifier(i) != b->get_modifier(i))
            return false;
    return true;
}

/* The groups that travel with a delay vector when lines merge. */
static const struct {
    short (DTM_LINE_NODE::*vectors)() const;
    short (DTM_LINE_NODE::*count)(short) const;
    MEM_STL_STRING (DTM_LINE_NODE::*get)(short, short) const;
    bool (DTM_LINE_NODE::*add)(const char *, short);
} GROUPS[] = {
    {&DTM_LINE_NODE::get_num_scaler_vectors, &DTM_LINE_NODE::get_num_scalers,
     &DTM_LINE_NODE::get_scaler, &DTM_LINE_NODE::add_scaler},
    {&DTM_LINE_NODE::get_num_offset_vectors, &DTM_LINE_NODE::get_num_offsets,
     &DTM_LINE_NODE::get_offset, &DTM_LINE_NODE::add_offset},
    {&DTM_LINE_NODE::get_num_bin_vectors, &DTM_LINE_NODE::get_num_bins, &DTM_LINE_NODE::get_bin,
     &DTM_LINE_NODE::add_bin},
    {&DTM_LINE_NODE::get_num_version_vectors, &DTM_LINE_NODE::get_num_versions,
     &DTM_LINE_NODE::get_version, &DTM_LINE_NODE::add_version},
};

bool DTM_FACTORY::consolidate(DTM_LINE_NODE *begin) const
{
    // Merges only neighbours, so like lines with another line between them stay apart. The earlier
    // line absorbs the later one, which keeps begin valid as the head of the list.
    DTM_CHECK(begin != nullptr, "begin != 0");
    for (DTM_LINE_NODE *a = begin; a;) {
        DTM_LINE_NODE *b = a->get_next();
        for (; b && like_lines(a, b); b = a->get_next()) {
            const char *aid = a->get_id();
            const char *bid = b->get_id();
            // One missing identifier is no conflict; the line that is kept takes over the other's
            // below.
            if (*aid && *bid && std::strcmp(aid, bid) != 0) {
                std::string text =
                    "Bad DMF file: Can't resolve lines " + std::to_string(a->get_line_number()) +
                    " and " + std::to_string(b->get_line_number()) + ".  Conflicting identifiers";
                DTM_REPORT(text.c_str());
            }
            a->set_next(b->get_next());
            if (b->get_next())
                b->get_next()->set_prev(a);
            if (!*aid && *bid)
                a->set_id(bid);
            // Of two like descriptions the first text is kept, and the second goes with its node.
            if (!a->is_description()) {
                for (short v = 0; v < b->get_num_delay_vectors(); v++) {
                    // Fixed before the first add, which itself raises the count. If a has 2
                    // vectors, vector 0 of b becomes vector 2 of a, and its groups must get the
                    // same number to stay with their delays.
                    short k = a->get_num_delay_vectors();
                    for (short i = 0; i < b->get_num_delays(v); i++)
                        a->add_delay(b->get_delay(i, v), k);
                    // A kind may have fewer inner lists than there are delay vectors, and asking
                    // for the size of a missing one is reported, so the number of lists is tested
                    // first.
                    for (const auto &g : GROUPS)
                        if (v < (b->*g.vectors)())
                            for (short i = 0; i < (b->*g.count)(v); i++)
                                (a->*g.add)((b->*g.get)(i, v).c_str(), k);
                }
            }
            // b is already unlinked, and the loop fetches its successor from a, not from the
            // deleted node.
            delete b;
        }
        a = b;
    }
    return true;
}
