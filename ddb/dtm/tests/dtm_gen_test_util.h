/*
 * What the DMF tests share: the factory with its protected operations
 * opened, DMF text written to scratch files, and line lists rendered,
 * checked for integrity and released.
 */
#ifndef DTM_GEN_TEST_UTIL_H
#define DTM_GEN_TEST_UTIL_H

#include "dtm_gen.h"
#include "dtm_test_util.h"

#include <fstream>
#include <sstream>
#include <string>

class TestFactory : public DTM_FACTORY {
public:
    using DTM_FACTORY::bubble_sort;
    using DTM_FACTORY::check_delay_info_legality;
    using DTM_FACTORY::check_exp_legality;
    using DTM_FACTORY::check_legality;
    using DTM_FACTORY::consolidate;
    using DTM_FACTORY::extract_bool;
    using DTM_FACTORY::extract_float;
    using DTM_FACTORY::extract_long;
    using DTM_FACTORY::find_sort_subset;
    using DTM_FACTORY::index_identifiers;
    using DTM_FACTORY::parse_a_line;
    using DTM_FACTORY::parse_file;
    using DTM_FACTORY::parse_file_advanced;
    using DTM_FACTORY::sort_line_nodes;
    using DTM_FACTORY::swap_nodes;
};

/* Writes text to a file as it stands (line ends included). */
inline void write_file(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

/* Releases a list from any of its nodes. */
inline void free_lines(DTM_LINE_NODE *n)
{
    if (!n)
        return;
    while (n->get_prev())
        n = n->get_prev();
    while (n) {
        DTM_LINE_NODE *next = n->get_next();
        delete n;
        n = next;
    }
}

/* Owns a list for the length of a test. */
class LineList {
public:
    explicit LineList(DTM_LINE_NODE *first = nullptr) : m_first(first) {}
    ~LineList() { free_lines(m_first); }
    LineList(const LineList &) = delete;
    LineList &operator=(const LineList &) = delete;
    DTM_LINE_NODE *first() const { return m_first; }
    void reset(DTM_LINE_NODE *first) { m_first = first; }
    /* Node i of the list, from 0. */
    DTM_LINE_NODE *at(int i) const
    {
        DTM_LINE_NODE *n = m_first;
        while (n && i-- > 0)
            n = n->get_next();
        return n;
    }

private:
    DTM_LINE_NODE *m_first;
};

/* The ".trf_line" form of every node from first on. */
inline std::string dump_lines(DTM_LINE_NODE *first)
{
    std::ostringstream os;
    for (DTM_LINE_NODE *n = first; n; n = n->get_next())
        n->dump_node(os);
    return os.str();
}

/* Line numbers in list order, with the integrity of every link checked:
 * each next/prev pair agrees and the head has no predecessor. */
inline std::string line_numbers(DTM_LINE_NODE *first)
{
    std::string s;
    EXPECT_TRUE(first == nullptr || first->get_prev() == nullptr) << "head has a predecessor";
    for (DTM_LINE_NODE *n = first; n; n = n->get_next()) {
        if (n->get_next()) {
            EXPECT_EQ(n->get_next()->get_prev(), n)
                << "broken link after line " << n->get_line_number();
        }
        s += (s.empty() ? "" : " ") + std::to_string(n->get_line_number());
    }
    return s;
}

/* A list of the given DMF lines (numbered from 1), parsed without
 * sections. */
inline DTM_LINE_NODE *parse_text(const TestFactory &f, const std::string &text)
{
    ScratchDir dir;
    std::string path = dir.file("in.dmf");
    write_file(path, text);
    return f.parse_file(path.c_str());
}

#endif
