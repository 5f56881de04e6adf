/*
 * Enum wrappers and tree-data keys: stored forms, texts and order.
 */
#include "dtm_test_util.h"
#include "dtm_tree_data_key.h"

#include <climits>
#include <memory>

namespace {

// Checks how enum values and texts become a family number with a stored id, and how such wrappers
// are ordered, alone and as keys of one to five parts. A wrapper compares by id and then by
// family; a key compares part by part and then by length. The key text is built from the wrapper
// texts, except that plain integers, which have no text as wrappers, are written out as numbers.
class DtmKey : public DtmTest {};

TEST_F(DtmKey, WrapperStoredForms)
{
    // The parameter family stores its enum value as it is, while the other enum families and plain
    // integers store the value plus one: 12 becomes 13, and DB_INPUT_DATAA, whose value is 0,
    // becomes 1. INT_MAX wraps to INT_MIN. An unknown or null text gives family 8 with id -1,
    // which differs from family 0 of the default wrapper.
    struct {
        DTM_ENUM_WRAPPER w;
        int type, id;
        const char *text;
    } rows[] = {
        {DTM_ENUM_WRAPPER(), 0, -1, ""},
        {DTM_ENUM_WRAPPER(DTM_TCO), 1, DTM_TCO, "TCO"},
        {DTM_ENUM_WRAPPER(DB_BURIED_REG_Q), 2, DB_BURIED_REG_Q + 1, "REG_Q"},
        {DTM_ENUM_WRAPPER(DB_INPUT_DATAA), 3, 1, "DATAA"},
        {DTM_ENUM_WRAPPER(DB_OUTPUT_COMBOUT), 4, DB_OUTPUT_COMBOUT + 1, "COMBOUT"},
        {DTM_ENUM_WRAPPER(CDB_RE_RAM_BLOCK), 5, CDB_RE_RAM_BLOCK + 1, "RAM_BLOCK"},
        {DTM_ENUM_WRAPPER(DEV_IO_LVDS), 6, DEV_IO_LVDS + 1, "LVDS"},
        {DTM_ENUM_WRAPPER(12), 7, 13, ""},
        {DTM_ENUM_WRAPPER(INT_MAX), 7, INT_MIN, ""},
        {DTM_ENUM_WRAPPER("NO_SUCH_TEXT"), 8, -1, ""},
        {DTM_ENUM_WRAPPER(static_cast<const char *>(nullptr)), 8, -1, ""},
        {DTM_ENUM_WRAPPER("TCO"), 1, DTM_TCO, "TCO"},
        {DTM_ENUM_WRAPPER("DATAA"), 3, 1, "DATAA"},
        // Known as an input and as a buried port: the input family wins.
        {DTM_ENUM_WRAPPER("CLK"), 3, DB_INPUT_CLK + 1, "CLK"},
        {DTM_ENUM_WRAPPER("REG_Q"), 2, DB_BURIED_REG_Q + 1, "REG_Q"},
        {DTM_ENUM_WRAPPER("COMBOUT"), 4, DB_OUTPUT_COMBOUT + 1, "COMBOUT"},
        {DTM_ENUM_WRAPPER("RAM_BLOCK"), 5, CDB_RE_RAM_BLOCK + 1, "RAM_BLOCK"},
        {DTM_ENUM_WRAPPER("LVDS"), 6, DEV_IO_LVDS + 1, "LVDS"},
    };
    int i = 0;
    for (const auto &r : rows) {
        EXPECT_EQ(r.w.get_enum_type(), r.type) << "row " << i;
        EXPECT_EQ(r.w.get_enum_id(), r.id) << "row " << i;
        EXPECT_STREQ(r.w.get_string(), r.text) << "row " << i;
        EXPECT_EQ(r.w.is_invalid(), r.id == -1) << "row " << i;
        i++;
    }
    EXPECT_TRUE(DTM_ENUM_WRAPPER("DATAA") == DTM_ENUM_WRAPPER(DB_INPUT_DATAA));
    DTM_ENUM_WRAPPER w;
    // initialize takes the stored id directly and adds nothing, so 5 comes back as 5.
    w.initialize(ENUM_TYPE_RE, 5);
    EXPECT_EQ(w.get_enum_id(), 5);
    EXPECT_EQ(w.get_enum_type(), ENUM_TYPE_RE);
}

TEST_F(DtmKey, RecognisedTexts)
{
    for (const char *t : {"TCO", "DATAA", "REG_Q", "COMBOUT", "RAM_BLOCK", "LVDS"})
        EXPECT_TRUE(DTM_ENUM_WRAPPER::recognize_enum_type_by_string(t)) << t;
    for (const char *t : {"MICRO", "nothing", ""})
        EXPECT_FALSE(DTM_ENUM_WRAPPER::recognize_enum_type_by_string(t)) << t;
}

TEST_F(DtmKey, WrapperOrderIsByIdThenFamily)
{
    DTM_ENUM_WRAPPER dtm5, buried5, big, small;
    dtm5.initialize(ENUM_TYPE_DTM, 5);
    buried5.initialize(ENUM_TYPE_BURIED_PORT, 5);
    big.initialize(ENUM_TYPE_DTM, INT_MAX);
    small.initialize(ENUM_TYPE_DTM, INT_MIN);
    // Both ids are 5, so the family decides: 1 for the parameter comes before 2 for the buried
    // port.
    EXPECT_LT(dtm5.compare_enum(buried5), 0);
    EXPECT_TRUE(dtm5 < buried5);
    EXPECT_TRUE(buried5 > dtm5);
    EXPECT_TRUE(dtm5 <= dtm5);
    EXPECT_TRUE(dtm5 >= dtm5);
    EXPECT_FALSE(dtm5 == buried5);
    // Extreme ids compare by sign without overflowing.
    EXPECT_GT(big.compare_enum(small), 0);
    EXPECT_LT(small.compare_enum(big), 0);
    // The default wrapper and an unrecognised one are both invalid, yet differ.
    DTM_ENUM_WRAPPER none, unknown("NO_SUCH_TEXT");
    EXPECT_TRUE(none.is_invalid());
    EXPECT_TRUE(unknown.is_invalid());
    // Both have id -1, but their families are 0 and 8, and equality looks at both. Code that wants
    // to know whether a wrapper is usable has to call is_invalid and not compare with a default
    // one.
    EXPECT_FALSE(none == unknown);
}

TEST_F(DtmKey, KeyOrder)
{
    DTM_ENUM_WRAPPER a(DTM_TSU), b(DTM_TH), c(DTM_TCO);
    struct {
        DTM_TREE_DATA_KEY left, right;
        int sign;
    } rows[] = {
        {{2, a, b}, {2, a, b}, 0},
        {{2, a, b}, {3, a, b, c}, -1}, // a proper prefix sorts first
        {{3, a, b, c}, {2, a, b}, 1},
        {{2, a, c}, {3, a, b, c}, 1}, // c > b decides before the lengths
        {{1, a}, {1, b}, -1},
        {{5, a, a, a, a, a}, {5, a, a, a, a, b}, -1},
    };
    int i = 0;
    for (const auto &r : rows) {
        int c = r.left.compare_key(r.right);
        // Only the sign of the comparison is promised, so it is reduced to -1, 0 or 1 before the
        // check.
        EXPECT_EQ((c > 0) - (c < 0), r.sign) << "row " << i++;
    }
}

TEST_F(DtmKey, KeyCountOutOfRangeIsReported)
{
    // A key has 1 to 5 wrappers, so 0 and 6 are the nearest refused counts. The count is checked
    // on its own: 6 is refused although one wrapper is passed.
    for (short n : {0, 6, -1})
        EXPECT_EQ(reported([&] { DTM_TREE_DATA_KEY k(n, DTM_TSU); }),
                  "Number of enum_wrapper out of range")
            << n;
}

TEST_F(DtmKey, KeyTextCloneAndIgnoredWrappers)
{
    // The count rules, not the arguments: with 3 given, the fourth wrapper, DTM_TSU, is ignored
    // and is missing from the text.
    DTM_TREE_DATA_KEY k(3, DTM_ENUM_WRAPPER(DTM_TCO), DTM_ENUM_WRAPPER(12),
                        DTM_ENUM_WRAPPER(DB_INPUT_DATAB), DTM_ENUM_WRAPPER(DTM_TSU));
    EXPECT_EQ(k.get_num_wrapper(), 3);
    // A tab follows each part, including the last. The integer is stored as 13, and the key text
    // gives back the 12 that was put in.
    EXPECT_EQ(k.get_string(), "TCO\t12\tDATAB\t");
    EXPECT_STREQ(DTM_ENUM_WRAPPER(12).get_string(), "");
    std::unique_ptr<DTM_TREE_DATA_KEY> copy(k.clone());
    EXPECT_EQ(copy->compare_key(k), 0);
    EXPECT_EQ(copy->get_string(), k.get_string());
    DTM_TREE_DATA_KEY negative(1, DTM_ENUM_WRAPPER(-5));
    EXPECT_EQ(negative.get_string(), "-5\t");
}

} // namespace
