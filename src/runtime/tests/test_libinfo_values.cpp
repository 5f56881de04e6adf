/* Property kinds, shared values, property lists and protected names. */
#include "libinfo_fixture.h"
#include "dstr.h"
#include "ini.h"
#include "pool.h"

#include <cstring>
#include <openssl/evp.h>

namespace {

// Checks the layer below the units: the table of property kinds, the value records that equal
// properties share, their written form, the lists that hold them and the enciphering of names.
// Values are looked up by kind, type and content, so creating the same one twice yields the same
// pointer, and the reference count decides when a record goes away. The kind table, the value tree
// and the libraries are global; libinfo_init sets them up and libinfo_shutdown clears them around
// each test.
struct Values : ::testing::Test {
    void SetUp() override { libinfo_init(); }
    void TearDown() override
    {
        libinfo_shutdown();
        // The environment belongs to the whole process, so a key left set would change the
        // enciphering in later tests.
        unsetenv(libinfo_protect_key_env);
    }
};

// Returns the catalogue text of a value with its closing newline; a list gives several lines.
std::string line_of(const LibInfoValue *v)
{
    return buffer_text([&](StrBuf *b) { libinfo_value_write(b, v); });
}

// A second libinfo_init must not register the kinds again. Kind numbers have gaps and may be
// negative: 120 lies between registered ones, yet it has no name and its type is -1.
TEST_F(Values, RegistryHoldsEveryKindOnce)
{
    int n = libinfo_kind_count();
    libinfo_init();
    EXPECT_EQ(libinfo_kind_count(), n);
    EXPECT_EQ(n, 111);
    EXPECT_STREQ(libinfo_kind_name(70), "LIB_SOURCE");
    EXPECT_STREQ(libinfo_kind_description(70), "Source file");
    EXPECT_EQ(libinfo_kind_type(138), LIBINFO_INT);
    EXPECT_EQ(libinfo_kind_type(1024), LIBINFO_TEXT);
    EXPECT_STREQ(libinfo_kind_name(-93), "LIB_VH_CONTEXT_DECL");
    EXPECT_STREQ(libinfo_kind_description(148),
                 "Indicates some DPI call has been optimized in design unit ");
    EXPECT_STREQ(libinfo_kind_description(142), "");
    EXPECT_EQ(libinfo_kind_name(120), nullptr);
    EXPECT_EQ(libinfo_kind_type(120), -1);
    EXPECT_EQ(libinfo_kind_description(9999), nullptr);
}

// Two units with the same source share one record, so the tree grows by one and the count is 2.
// Removing the property from a leaves 1; removing it from b frees the record and brings the tree
// back to its old size, after which v must not be read.
TEST_F(Values, EqualValuesShareOneRecord)
{
    LibInfoLibrary *lib = libinfo_new_library("/nowhere/lib");
    libinfo_reset_context(lib);
    LibInfoUnit *a = libinfo_new_unit('E', "a");
    LibInfoUnit *b = libinfo_new_unit('E', "b");
    size_t before = libinfo_value_tree_count();
    libinfo_add_unit_prop(a, LIB_SOURCE, "/src/x.vhd");
    libinfo_add_unit_prop(b, LIB_SOURCE, "/src/x.vhd");
    LibInfoValue *v = libinfo_unit_value_of_kind(a, LIB_SOURCE);
    ASSERT_EQ(v, libinfo_unit_value_of_kind(b, LIB_SOURCE));
    EXPECT_EQ(v->refs, 2);
    EXPECT_EQ(libinfo_value_tree_count(), before + 1);

    libinfo_remove_unit_prop(a, LIB_SOURCE);
    EXPECT_EQ(libinfo_unit_value_of_kind(a, LIB_SOURCE), nullptr);
    EXPECT_EQ(v->refs, 1);
    EXPECT_STREQ(libinfo_unit_prop(b, LIB_SOURCE), "/src/x.vhd");
    libinfo_remove_unit_prop(b, LIB_SOURCE);
    EXPECT_EQ(libinfo_value_tree_count(), before);
}

// The kind is part of a value's identity, but the characters are stored once, hence two records
// with equal v.s pointers. With equal texts the kind decides the order. The type counts as well:
// the integer 3 and the float 3.0 stay apart.
TEST_F(Values, SameTextUnderTwoKindsIsTwoRecordsOverOneText)
{
    LibInfoValue *f = libinfo_value_text(LIB_SOURCE, "top.v");
    LibInfoValue *d = libinfo_value_text(LIB_SOURCE_DIR, "top.v");
    EXPECT_NE(f, d);
    EXPECT_EQ(f->v.s, d->v.s);
    EXPECT_EQ(libinfo_value_compare(f, d) < 0, true);
    EXPECT_EQ(libinfo_value_int(LIB_LINE, 3), libinfo_value_int(LIB_LINE, 3));
    EXPECT_NE(libinfo_value_int(LIB_LINE, 3), libinfo_value_float(LIB_LINE, 3.0));
}

// A kind whose number is a printable character is written as that character: 70 is F, so the line
// starts with F. The others get an exclamation mark, a type letter (i, s or f) and the number in
// hex: 138 becomes !i8a and 300 becomes !f12c. Floats carry six decimals.
TEST_F(Values, CatalogueLineForms)
{
    EXPECT_EQ(line_of(libinfo_value_int(LIB_PROTECTED_DU, 5)), "!i8a 5\n");
    EXPECT_EQ(line_of(libinfo_value_text(LIB_SOURCE, "/a/b.v")), "F/a/b.v\n");
    EXPECT_EQ(line_of(libinfo_value_text(LIB_SHARED_LIB, "x y")), "!s8e x y\n");
    EXPECT_EQ(line_of(libinfo_value_int(LIB_LINE, -7)), "L-7\n");
    EXPECT_EQ(line_of(libinfo_value_float('y', 2.5)), "y2.500000\n");
    EXPECT_EQ(line_of(libinfo_value_float(300, 1.0)), "!f12c 1.000000\n");

    // Elements are written under their own kinds, not under that of the list, and the empty slot 2
    // gives no line. Reading an empty slot or one past the end yields null.
    LibInfoValue *list = libinfo_value_list(LIB_SHARED_LIB, 4);
    libinfo_list_set(list, libinfo_value_text(IPROP_GROUP_CHILD, "a"), 0);
    libinfo_list_set(list, libinfo_value_text(LIB_SOURCE, "b"), 1);
    libinfo_list_set(list, libinfo_value_int(LIB_IS_UNIT_PKG, 1), 3);
    EXPECT_EQ(line_of(list), "!s82 a\nFb\n!i103 1\n");
    EXPECT_EQ(libinfo_list_get(list, 2), nullptr);
    EXPECT_EQ(libinfo_list_get(list, 9), nullptr);
}

// Library properties keep the order in which they are added. On a unit, a later value of the same
// kind goes before the earlier one, so index 0 is the newest, and libinfo_append_unit_prop is the
// way to reach the end.
TEST_F(Values, InsertionCursorKeepsTheOrderOfARun)
{
    LibInfoLibrary *lib = libinfo_new_library("/nowhere/lib");
    libinfo_add_library_prop(lib, LIB_INFO_VENDOR, "one");
    libinfo_add_library_prop(lib, LIB_SOURCE_DIR, "two");
    libinfo_add_library_prop(lib, LIB_INFO_VERSION, "three");
    std::string order;
    for (LibInfoPropNode *n = lib->props; n; n = n->next)
        order += n->value->v.s + std::string(" ");
    EXPECT_EQ(order, "one two three ");

    libinfo_reset_context(lib);
    LibInfoUnit *u = libinfo_new_unit('v', "top");
    libinfo_add_unit_prop(u, LIB_SOURCE, "first");
    libinfo_add_unit_prop(u, LIB_SOURCE, "second");
    libinfo_append_unit_prop(u, LIB_SOURCE, "last");
    EXPECT_STREQ(libinfo_unit_prop_nth(u, LIB_SOURCE, 0), "second");
    EXPECT_STREQ(libinfo_unit_prop_nth(u, LIB_SOURCE, 1), "first");
    EXPECT_STREQ(libinfo_unit_prop_nth(u, LIB_SOURCE, 2), "last");
    EXPECT_EQ(libinfo_unit_prop_count(u, LIB_SOURCE), 3);
}

TEST_F(Values, NodeBlocksRecycle)
{
    /* More nodes than one block holds, freed and taken again. */
    LibInfoPropNode *head = nullptr;
    for (int i = 0; i < 3000; i++)
        libinfo_proplist_push(&head, libinfo_value_int(LIB_LINE, i));
    int n = 0;
    for (LibInfoPropNode *p = head; p; p = p->next)
        n++;
    EXPECT_EQ(n, 3000);
    libinfo_proplist_free(head);
    // A recycled node must come back cleared. A leftover next pointer would tie a new list to
    // freed nodes.
    LibInfoPropNode *again = libinfo_propnode_new();
    EXPECT_EQ(again->next, nullptr);
    EXPECT_EQ(again->value, nullptr);
}

// A name is enciphered together with its closing zero byte in blocks of 16. Fifteen letters fill
// one block, 24 characters in base64; sixteen letters need a second block, so 32 bytes become 44
// characters.
TEST_F(Values, ProtectedNamesRoundTrip)
{
    char *fifteen = libinfo_encipher_name(0x1230, "abcdefghijklmno");
    char *sixteen = libinfo_encipher_name(0x1230, "abcdefghijklmnop");
    ASSERT_NE(fifteen, nullptr);
    EXPECT_EQ(strlen(fifteen), 24u);
    EXPECT_EQ(strlen(sixteen), 44u);
    EXPECT_STREQ(libinfo_decipher_name(0x1230, fifteen), "abcdefghijklmno");
    EXPECT_STREQ(libinfo_decipher_name(0x1230, sixteen), "abcdefghijklmnop");
    /* Another id or another key does not give the name back. */
    char *other_id = libinfo_decipher_name(0x4560, fifteen);
    EXPECT_TRUE(!other_id || strcmp(other_id, "abcdefghijklmno") != 0);
    // The key is 32 hex digits for 16 bytes. It takes effect without a new libinfo_init, so names
    // made before this call can no longer be read back.
    setenv(libinfo_protect_key_env, "00112233445566778899aabbccddeeff", 1);
    char *other_key = libinfo_decipher_name(0x1230, fifteen);
    EXPECT_TRUE(!other_key || strcmp(other_key, "abcdefghijklmno") != 0);
    char *mine = libinfo_encipher_name(0x1230, "abcdefghijklmno");
    EXPECT_STRNE(mine, fifteen);
    EXPECT_STREQ(libinfo_decipher_name(0x1230, mine), "abcdefghijklmno");
    // An unusable key makes enciphering return null and names the variable on stderr; there is no
    // fallback to the built-in key.
    setenv(libinfo_protect_key_env, "not a key", 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(libinfo_encipher_name(0x1230, "x"), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(libinfo_protect_key_env),
              std::string::npos);
    EXPECT_EQ(libinfo_decipher_name(0x1230, "not base64!"), nullptr);
}

// Builds by hand a block that libinfo_encipher_name does not produce: sixteen letters and no
// closing zero. Deciphering must end the name at the block's length instead of reading on.
TEST_F(Values, DecipheringWithoutAZeroByteStopsAtTheBlock)
{
    unsigned char key[16], iv[16], out[16];
    ASSERT_TRUE(libinfo_protect_key(key));
    libinfo_protect_iv(0x70, iv);
    const unsigned char plain[16] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H',
                                     'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P'};
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int n = 0, m = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv);
    // Padding would add a second block and write past out. With it off, 16 bytes in give exactly
    // 16 out, and their base64 form of 24 characters plus a zero fits into text.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out, &n, plain, 16);
    EVP_EncryptFinal_ex(ctx, out + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    char text[32];
    EVP_EncodeBlock((unsigned char *)text, out, 16);
    EXPECT_STREQ(libinfo_decipher_name(0x70, text), "ABCDEFGHIJKLMNOP");
}

// The low four bits stay clear, and so does the top bit, which keeps an id positive as a signed
// 32-bit number. Ids are random, hence the repeated draws.
TEST_F(Values, ProtectionIdsAreMultiplesOfSixteen)
{
    for (int i = 0; i < 50; i++) {
        uint32_t id = libinfo_protect_draw_id();
        EXPECT_NE(id, 0u);
        EXPECT_EQ(id % 16, 0u);
        EXPECT_EQ(id & 0x80000000u, 0u);
    }
}

// The order of the checks matters. The first count reads 0 because it does not set anything up;
// one of the two lookups after it does, so the last count is 111 again although the test never
// calls libinfo_init.
TEST_F(Values, ShutdownStartsAfresh)
{
    libinfo_new_library("/nowhere/lib");
    libinfo_value_text(LIB_SOURCE, "kept until shutdown");
    libinfo_shutdown();
    EXPECT_EQ(libinfo_kind_count(), 0);
    EXPECT_EQ(libinfo_find_open_library("/nowhere/lib"), nullptr);
    EXPECT_EQ(libinfo_value_tree_count(), 0u);
    EXPECT_EQ(libinfo_kind_count(), 111);
}

}
