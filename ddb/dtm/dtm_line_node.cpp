/*
 * dtm_gen: the DMF line node, its token lists and its ".trf_line" form.
 */
#define DTM_SOURCE "ddb/dtm/dtm_gen"
#include "dtm_gen.h"

/* Counts and indices are 16-bit: no list may grow past this. */
static const size_t LINE_LIST_LIMIT = 32767;

DTM_LINE_NODE::DTM_LINE_NODE()
    : m_line_number(0), m_marked(false), m_is_description(false), m_prev(nullptr), m_next(nullptr)
{
}

DTM_LINE_NODE::~DTM_LINE_NODE() {}

static void compact_lists(DTM_TOKEN_LISTS &lists)
{
    for (DTM_TOKEN_LIST &inner : lists)
        inner.shrink_to_fit();
    lists.shrink_to_fit();
}

void DTM_LINE_NODE::compact()
{
    compact_lists(m_delays);
    compact_lists(m_scalers);
    compact_lists(m_offsets);
    compact_lists(m_bins);
    compact_lists(m_versions);
    m_parents.shrink_to_fit();
    m_modifiers.shrink_to_fit();
}

void DTM_LINE_NODE::set_description(const char *text)
{
    DTM_CHECK(text != nullptr, "text != 0");
    m_description = text;
    m_is_description = true;
}

void DTM_LINE_NODE::set_id(const char *text)
{
    DTM_CHECK(text != nullptr, "text != 0");
    m_id = text;
}

/* The add, count and get operations of the five lists of lists share one
 * shape; the texts of their reports name the member they test. */
#define LINE_VEC_TEXT(m) "(vec_index < static_cast<DTM_SHORT>(" #m ".size())) && (vec_index >= 0)"
#define LINE_INDEX_TEXT(m)                                                                         \
    "(index < static_cast<DTM_SHORT>(" #m "[vec_index].size())) && (index >= 0)"

static void add_to_lists(DTM_TOKEN_LISTS &lists, const char *string, short vec_index)
{
    DTM_CHECK(vec_index >= 0, "vec_index >= 0");
    DTM_CHECK(string != nullptr, "string != 0");
    DTM_CHECK(static_cast<size_t>(vec_index) < LINE_LIST_LIMIT, "vec_index < 32767");
    while (static_cast<size_t>(vec_index) >= lists.size())
        lists.emplace_back();
    DTM_TOKEN_LIST &inner = lists[static_cast<size_t>(vec_index)];
    DTM_CHECK(inner.size() < LINE_LIST_LIMIT, "list size < 32767");
    inner.emplace_back(string);
}

static void add_to_list(DTM_TOKEN_LIST &list, const char *string)
{
    DTM_CHECK(string != nullptr, "string != 0");
    DTM_CHECK(list.size() < LINE_LIST_LIMIT, "list size < 32767");
    list.emplace_back(string);
}

static const DTM_TOKEN_LIST &inner_list(const DTM_TOKEN_LISTS &lists, short vec_index,
                                        const char *vec_text)
{
    DTM_CHECK(vec_index < static_cast<DTM_SHORT>(lists.size()) && vec_index >= 0, vec_text);
    return lists[static_cast<size_t>(vec_index)];
}

static const MEM_STL_STRING &list_element(const DTM_TOKEN_LIST &list, short index,
                                          const char *index_text)
{
    DTM_CHECK(index < static_cast<DTM_SHORT>(list.size()) && index >= 0, index_text);
    return list[static_cast<size_t>(index)];
}

#define LINE_LIST_FAMILY(name, member)                                                             \
    bool DTM_LINE_NODE::add_##name(const char *string, short vec_index)                            \
    {                                                                                              \
        add_to_lists(member, string, vec_index);                                                   \
        return true;                                                                               \
    }                                                                                              \
    short DTM_LINE_NODE::get_num_##name##s(short vec_index) const                                  \
    {                                                                                              \
        return static_cast<short>(inner_list(member, vec_index, LINE_VEC_TEXT(member)).size());    \
    }

LINE_LIST_FAMILY(delay, m_delays)
LINE_LIST_FAMILY(scaler, m_scalers)
LINE_LIST_FAMILY(offset, m_offsets)
LINE_LIST_FAMILY(bin, m_bins)
LINE_LIST_FAMILY(version, m_versions)

const MEM_STL_STRING *DTM_LINE_NODE::get_delay(short index, short vec_index) const
{
    return &list_element(inner_list(m_delays, vec_index, LINE_VEC_TEXT(m_delays)), index,
                         LINE_INDEX_TEXT(m_delays));
}

#define LINE_LIST_COPY_GET(name, member)                                                           \
    MEM_STL_STRING DTM_LINE_NODE::get_##name(short index, short vec_index) const                   \
    {                                                                                              \
        return list_element(inner_list(member, vec_index, LINE_VEC_TEXT(member)), index,           \
                            LINE_INDEX_TEXT(member));                                              \
    }

LINE_LIST_COPY_GET(scaler, m_scalers)
LINE_LIST_COPY_GET(offset, m_offsets)
LINE_LIST_COPY_GET(bin, m_bins)
LINE_LIST_COPY_GET(version, m_versions)

bool DTM_LINE_NODE::add_parent(const char *string)
{
    add_to_list(m_parents, string);
    return true;
}

bool DTM_LINE_NODE::add_modifier(const char *string)
{
    add_to_list(m_modifiers, string);
    return true;
}

MEM_STL_STRING DTM_LINE_NODE::get_parent(short index) const
{
    return list_element(m_parents, index,
                        "(index < static_cast<DTM_SHORT>(m_parents.size())) && (index >= 0)");
}

MEM_STL_STRING DTM_LINE_NODE::get_modifier(short index) const
{
    return list_element(m_modifiers, index,
                        "(index < static_cast<DTM_SHORT>(m_modifiers.size())) && (index >= 0)");
}

static void dump_tokens(std::ostream &os, const DTM_TOKEN_LIST &tokens)
{
    for (const MEM_STL_STRING &t : tokens)
        os << t << ' ';
}

static void dump_group(std::ostream &os, const char *keyword, const DTM_TOKEN_LISTS &lists,
                       size_t j)
{
    if (j >= lists.size() || lists[j].empty())
        return;
    os << keyword << ' ';
    dump_tokens(os, lists[j]);
    os << "|| ";
}

void DTM_LINE_NODE::dump_node(std::ostream &os)
{
    if (m_is_description) {
        os << m_line_number << ": DESCRIPTION: \"" << m_description << "\" ";
        dump_tokens(os, m_parents);
        os << "|| ";
        dump_tokens(os, m_modifiers);
        os << '\n';
        return;
    }
    for (size_t j = 0; j < m_delays.size(); j++) {
        if (j > 0)
            os << '\t';
        os << m_line_number << ": ";
        if (!m_id.empty())
            os << m_id << " :: ";
        dump_group(os, "scaler", m_scalers, j);
        dump_group(os, "offset", m_offsets, j);
        dump_group(os, "bin", m_bins, j);
        dump_group(os, "version", m_versions, j);
        DTM_CHECK(this->get_num_delays(static_cast<short>(j)) > 0, "this->get_num_delays(j) > 0");
        dump_tokens(os, m_delays[j]);
        os << "|| ";
        dump_tokens(os, m_parents);
        os << "|| ";
        dump_tokens(os, m_modifiers);
        os << '\n';
    }
}
