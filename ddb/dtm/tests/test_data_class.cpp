/*
 * The enum-keyed value trees: levels, chains, queries, listings, and the
 * archive.
 */
#define DTM_SOURCE "tests/test_data_class"
#include "dtm_data_class.h"
#include "dtm_test_util.h"

#include <sstream>

namespace {

// Builds small trees of DTM_BASE_DATA nodes and checks how they answer. Within a level, nodes form
// a balanced search tree on one enum key; a pointer node leads to the level that holds the next
// key, so a value sits under one to three keys. An insertion can rotate a level and return a
// different root, which is why the tests keep reassigning the result. The tests cover lookups and
// comparison, then the text listings, then a write and read through an archive.
class DtmBaseData : public DtmTest {};

// Serves both directions: on a write, object already holds the tree; on a read it starts null, and
// storing p back is what hands the loaded tree to the caller.
void transfer_data(PDB_SEGMENT &s, void *&object)
{
    DTM_BASE_DATA *p = static_cast<DTM_BASE_DATA *>(object);
    pdb_xfr_ptr(s, p, DTM_BASE_DATA::s_base_thunk.m_family);
    object = p;
}

TEST_F(DtmBaseData, LevelsChainsAndQueries)
{
    // The constructor takes the key first, then the value, while add_int_data takes the value
    // first: this is key 3 with value 5.
    DTM_BASE_DATA *one = DTM_NEW(DTM_INT_DATA)(3, 5);
    EXPECT_EQ(one->get_int_data(0), DTM_ILLEGAL_DELAY);
    EXPECT_EQ(one->find_node(0), nullptr);
    // Adding under a key that is already present keeps the old value, so key 3 still gives 5; only
    // set_int_data replaces it.
    EXPECT_EQ(one->add_int_data(7, 3), one);
    EXPECT_EQ(one->get_int_data(3), 5);
    EXPECT_EQ(one->get_int_data(3, 9), 5) << "a one-level tree ignores the second key";
    EXPECT_TRUE(one->set_int_data(7, 3));
    EXPECT_EQ(one->get_int_data(3), 7);
    EXPECT_FALSE(one->set_float_data(1.0, 3)) << "a set changes only its own value class";
    EXPECT_FALSE(one->set_int_data(1, 4));
    EXPECT_EQ(one->get_float_data(3), DTM_ILLEGAL_FLOAT);
    EXPECT_EQ(reported([&] { one->add_int_data(1, 4, 0, 2); }), "enum3==DTM_NONE");
    delete one;

    DTM_BASE_DATA *root = DTM_NEW(DTM_INT_DATA)(1, 10);
    root = root->add_int_data(20, 2);
    root = root->add_int_data(30, 3);
    // Ascending keys 1, 2, 3 would lean right, so the level rotates and key 2 becomes the root.
    EXPECT_EQ(root->get_enum(), 2);
    EXPECT_EQ(root->get_left()->get_enum(), 1);
    EXPECT_EQ(root->get_right()->get_enum(), 3);
    EXPECT_EQ(root->count_nodes(root), 3);
    delete root;

    DTM_BASE_DATA *f = DTM_NEW(DTM_FLOAT_DATA)(1, 1.5);
    EXPECT_EQ(reported([&] { f->add_float_data(2.0, 2, 1); }), "enum2==DTM_NONE");
    delete f;

    // Three keys below a link root: link a, link b, value c; d beside c.
    DTM_BASE_DATA *chain = DTM_NEW(DTM_PTR_DATA)(9, nullptr);
    chain = chain->add_int_data(100, 5, 6, 7);
    // Links 5 and 6 already exist and are reused; only key 8 is new, which is why the third level
    // counts two nodes.
    chain = chain->add_int_data(200, 5, 6, 8);
    DTM_BASE_DATA *a = chain->find_node(5);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a->get_ptr(), nullptr);
    // find_node searches one level only; get_ptr steps down to the next.
    DTM_BASE_DATA *third = a->get_ptr()->find_node(6)->get_ptr();
    EXPECT_EQ(third->count_nodes(third), 2);
    EXPECT_EQ(chain->get_int_data(5, 6, 7), 100);
    EXPECT_EQ(chain->get_int_data(5, 6, 8), 200);
    EXPECT_EQ(chain->get_int_data(5, 7, 7), DTM_ILLEGAL_DELAY);

    DTM_BASE_DATA *copy = chain->clone();
    EXPECT_EQ(copy->get_int_data(5, 6, 8), 200);
    std::ostringstream diff;
    copy->compare_data(chain, DTM_RC, diff, "", true);
    EXPECT_EQ(diff.str(), "");
    // Changing the copy must leave the original at 200, so the report shows the copy's value
    // first, then that of the tree passed in.
    copy->set_int_data(201, 5, 6, 8);
    copy->compare_data(chain, DTM_RC, diff, "", true);
    EXPECT_NE(diff.str().find("201\t::\t200"), std::string::npos) << diff.str();
    delete copy;
    delete chain;

    // Many ascending keys: sizes are counted past the 16-bit range.
    DTM_BASE_DATA *big = DTM_NEW(DTM_INT_DATA)(1, 1);
    for (int k = 2; k <= 40000; k++)
        big = big->add_int_data(k, k);
    // 40000 is above 32767, the largest signed 16-bit value.
    EXPECT_EQ(big->count_nodes(big), 40000);
    EXPECT_EQ(big->get_int_data(33333), 33333);
    delete big;
}

TEST_F(DtmBaseData, ListingsNameKeysByNodeKind)
{
    // Micro values: timing keys; a key 0 prints nothing, its neighbours do.
    DTM_BASE_DATA *micro = DTM_NEW(DTM_INT_DATA)(DTM_TH, 4);
    micro = micro->add_int_data(3, DTM_TSU);
    // Key 0 goes left of DTM_TSU, itself left of DTM_TH, so the left-leaning chain of three turns
    // DTM_TSU into the root.
    micro = micro->insert_node(DTM_NEW(DTM_INT_DATA)(0, 99));
    EXPECT_EQ(micro->get_enum(), DTM_TSU) << "the level rotated right";
    std::ostringstream os;
    micro->dump_data(os, DTM_MICRO, ">", 0, "?");
    EXPECT_EQ(os.str(), "3>TSU\n4>TH\n");
    std::ostringstream io;
    // The node kind picks the names: the same keys have none here, so the fallback text passed
    // last is printed.
    micro->dump_data(io, DTM_IO_STANDARD, ">", 0, "?");
    EXPECT_EQ(io.str(), "3>?\n4>?\n");
    delete micro;

    // Two levels keyed by value + 1: an output port above an RE type.
    DTM_BASE_DATA *two =
        DTM_NEW(DTM_PTR_DATA)(DB_OUTPUT_DATAOUT + 1, DTM_NEW(DTM_INT_DATA)(CDB_RE_LCELL + 1, 8));
    std::ostringstream ps;
    // A line is the value, the separator (empty here), then the key names from the outer level
    // inwards: 8, DATAOUT, LCELL.
    two->dump_data(ps, DTM_OUTPUT_PORT_RE, "", 0, "?");
    EXPECT_EQ(ps.str(), "8DATAOUTLCELL\n");
    EXPECT_EQ(reported([&] {
                  std::ostringstream o;
                  two->dump_data(o, DTM_MICRO, "", 0, "?");
              }),
              "Invalid DTM_NODE_ENUM for 2 level nodes");
    delete two;

    // An out-of-range stored RE type is named as unnamed, not read past
    // the end of the table.
    DTM_BASE_DATA *re = DTM_NEW(DTM_INT_DATA)(5000, 1);
    std::ostringstream rs;
    re->dump_data(rs, DTM_RE, "", 0, "?");
    EXPECT_EQ(rs.str(), "1?\n");
    delete re;

    DTM_BASE_DATA *three = DTM_NEW(DTM_PTR_DATA)(1, nullptr);
    three = three->add_float_data(2.5, 1, 2, 3);
    three = three->add_float_data(3.5, 4, 2, 3);
    EXPECT_EQ(reported([&] {
                  std::ostringstream o;
                  three->dump_data(o, DTM_TABLE, "", 0, "?");
              }),
              "Incorrect depth of the DMF tree.");
    DTM_BASE_DATA *other = DTM_NEW(DTM_PTR_DATA)(1, nullptr);
    other = other->add_float_data(2.5, 1, 2, 3);
    std::ostringstream missing;
    // With the last argument false, entries absent from the other tree are listed: 3.5 under 4, 2,
    // 3 is, while 2.5 exists in both.
    three->compare_data(other, DTM_RC, missing, "", false);
    EXPECT_NE(missing.str().find("3.5"), std::string::npos) << missing.str();
    EXPECT_EQ(missing.str().find("2.5"), std::string::npos) << missing.str();
    delete other;
    delete three;
}

TEST_F(DtmBaseData, BodyHashesAndArchive)
{
    // The hash is stored beside the class name in an archive, so the instance and the static class
    // info must agree on it.
    EXPECT_EQ(DTM_INT_DATA().pdb_class_body_hash(), 0x75B5A6FCu);
    EXPECT_EQ(DTM_INT_DATA::s_thunk.m_info->body_hash(), 0x75B5A6FCu);
    DTM_BASE_DATA *root = DTM_NEW(DTM_PTR_DATA)(1, nullptr);
    root = root->add_int_data(7, 2, 3);
    root = root->add_float_data(1.5, 4);
    ScratchDir dir;
    std::string base = dir.file("data");
    {
        // The inner scope destroys the writer and then the archive before the same file is opened
        // for reading.
        PDB_ARCHIVE archive(base.c_str());
        PDB_SEGMENT_WRITER w(archive, PDB_DDB_SEG_BASE::segment_info(), "", ".ddb");
        void *r = root;
        ASSERT_TRUE(pdb_write_ptr(w, transfer_data, r));
    }
    PDB_ARCHIVE archive(base.c_str());
    PDB_SEGMENT_READER reader(archive, PDB_DDB_SEG_BASE::segment_info(), "", ".ddb");
    void *out = nullptr;
    ASSERT_TRUE(pdb_read_ptr(reader, transfer_data, out));
    DTM_BASE_DATA *back = static_cast<DTM_BASE_DATA *>(out);
    // The root level mixes node classes: key 2 is a link to key 3, while key 4 holds a float
    // directly.
    EXPECT_EQ(back->get_int_data(2, 3), 7);
    EXPECT_EQ(back->get_float_data(4), 1.5);
    std::ostringstream a, b;
    root->dump_data(a, DTM_RC, "", 0, "?");
    back->dump_data(b, DTM_RC, "", 0, "?");
    EXPECT_EQ(a.str(), b.str());
    delete back;
    delete root;
}

} // namespace
