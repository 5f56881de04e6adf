/*
 * What the timing-model tests share: a fixture that turns internal-error
 * reports into exceptions and checks, after every test, that the library
 * released every tracked block; a capture of debug messages; scratch
 * directories; archive checksums mended by hand.
 */
#ifndef DTM_TEST_UTIL_H
#define DTM_TEST_UTIL_H

#include "dtm_defs.h"
#include "dtm_node.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

class DtmTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        msg_set_report_throws(true);
        msg_set_debug_capture(&capture, &m_debug);
    }
    void TearDown() override
    {
        msg_set_debug_capture(nullptr, nullptr);
        EXPECT_EQ(mem_live_blocks(DTM_MODULE), 0) << "tracked blocks left behind";
        EXPECT_EQ(mem_live_bytes(DTM_MODULE), 0) << "tracked bytes left behind";
    }
    static void capture(const char *, int, const char *text, void *data)
    {
        static_cast<std::vector<std::string> *>(data)->push_back(text);
    }
    std::vector<std::string> m_debug;
};

/* Runs f and gives the text of the internal error it reported ("" if none). */
template <class F> std::string reported(F f)
{
    try {
        f();
    } catch (const MSG_INTERNAL_ERROR_EXCEPTION &e) {
        return e.text();
    }
    return "";
}

using ScratchDir = testsupport::ScratchDir;

/* The archive's bytes with the trailing checksum recomputed, so that a
 * change made to them reaches the parser. */
inline std::string with_crc(std::string data)
{
    if (data.size() < 4)
        return data;
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, reinterpret_cast<const Bytef *>(data.data()),
                static_cast<uInt>(data.size() - 4));
    for (int k = 0; k < 4; k++)
        data[data.size() - 4 + k] = static_cast<char>(crc >> (8 * k));
    return data;
}

/* The root transfer of a node tree. */
inline void dtm_transfer_node(PDB_SEGMENT &s, void *&object)
{
    DTM_NODE *p = static_cast<DTM_NODE *>(object);
    s.set_member("ptr", __LINE__, "DTM_NODE*");
    pdb_xfr_ptr(s, p, DTM_NODE::s_base_thunk.m_family);
    object = p;
}

/* Writes a node tree to base + ".ddb". */
inline bool dtm_write_node(const std::string &base, DTM_NODE *root)
{
    PDB_ARCHIVE archive(base.c_str());
    PDB_SEGMENT_WRITER w(archive, PDB_DDB_SEG_BASE::segment_info(), "", ".ddb");
    void *r = root;
    return pdb_write_ptr(w, dtm_transfer_node, r);
}

/* Reads a node tree back from base + ".ddb"; null on failure. */
inline DTM_NODE *dtm_read_node(const std::string &base)
{
    PDB_ARCHIVE archive(base.c_str());
    PDB_SEGMENT_READER reader(archive, PDB_DDB_SEG_BASE::segment_info(), "", ".ddb");
    void *out = nullptr;
    return pdb_read_ptr(reader, dtm_transfer_node, out) ? static_cast<DTM_NODE *>(out) : nullptr;
}

#endif
