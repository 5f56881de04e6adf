// StrBuf: growth from the inline store, content operations, formatting
// and the quoting forms.
#include "dstr.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Exercises a string buffer that starts in a store inside its own object and moves to the heap
// when the text outgrows it. The tests follow that move through the capacity, the inline check
// and, where exact requests matter, the sizes recorded in this vector by a counting allocator.
// Content, formatting and quoting calls are compared with literal text or with snprintf. Several
// cases pass the buffer's own text as the source, which must stay readable while the buffer
// changes or moves.
std::vector<size_t> allocations;
// Backed by malloc, so the buffers that use it can be given plain free. The sizes pile up across
// tests, hence the clear() before each use.
void *counting_alloc(size_t n)
{
    allocations.push_back(n);
    return malloc(n);
}

// Ties init and free to a scope. While the text is inline, b.text points into this same object, so
// a Buf must not be copied member by member: the copy would point at the source's store.
struct Buf {
    StrBuf b;
    Buf() { dstr_init(&b, nullptr, nullptr, nullptr); }
    ~Buf() { dstr_free(&b); }
    // Built from the stored length instead of the terminator, so a wrong length or an embedded
    // zero shows up in comparisons.
    std::string str() const { return std::string(b.text, b.length); }
};

// 199 characters and the terminator fill the 200 inline bytes. The 200th character no longer fits
// and doubles the capacity to 400.
TEST(StrBuf, AppendingCharactersMovesToHeapAt199)
{
    Buf s;
    EXPECT_TRUE(dstr_is_inline(&s.b));
    EXPECT_EQ(s.b.capacity, 200u);
    for (int i = 0; i < 199; i++)
        dstr_append_char(&s.b, 'a' + i % 26);
    EXPECT_TRUE(dstr_is_inline(&s.b));
    EXPECT_EQ(s.b.length, 199u);
    dstr_append_char(&s.b, 'z');
    EXPECT_FALSE(dstr_is_inline(&s.b));
    EXPECT_EQ(s.b.capacity, 400u);
    EXPECT_EQ(s.b.length, 200u);
    EXPECT_EQ(strlen(s.b.text), 200u);
    EXPECT_EQ(s.b.text[199], 'z');
}

TEST(StrBuf, GrowthReservesTwiceTheNeed)
{
    Buf s;
    std::string big(300, 'x');
    dstr_set(&s.b, big.c_str());
    // The doubling counts the text without its terminator: 300 characters reserve 600, and 600
    // reserve 1200.
    EXPECT_EQ(s.b.capacity, 600u);
    dstr_append(&s.b, big.c_str(), 300);
    EXPECT_EQ(s.b.capacity, 600u * 2);
    // Setting the length reserves exactly what is asked plus the terminator, without doubling, and
    // the last of the added bytes reads as zero.
    dstr_set_length(&s.b, 5000);
    EXPECT_EQ(s.b.capacity, 5001u);
    EXPECT_EQ(s.b.text[4999], '\0');
    dstr_set_length(&s.b, 3);
    EXPECT_EQ(s.str(), "xxx");
    EXPECT_EQ(s.b.capacity, 5001u); // never shrinks
}

TEST(StrBuf, DetachGivesHeapCopyOfInlineText)
{
    StrBuf b;
    dstr_init(&b, counting_alloc, nullptr, free);
    allocations.clear();
    dstr_set(&b, "short");
    // Inline text cannot be handed over, so it is copied to a block of 6 bytes, five characters
    // and the terminator. The caller owns that block and releases it with the buffer's free
    // function; the buffer itself is empty and inline again.
    char *t = dstr_detach(&b);
    ASSERT_EQ(allocations.size(), 1u);
    EXPECT_EQ(allocations[0], 6u);
    EXPECT_STREQ(t, "short");
    EXPECT_TRUE(dstr_is_inline(&b));
    EXPECT_EQ(b.length, 0u);
    EXPECT_STREQ(b.text, "");
    b.free(t);
}

// Without a reallocate function each growth asks for a new block and has to carry the old text
// over: 250 characters request 500 bytes, then 500 request 1000.
TEST(StrBuf, ReserveWithoutReallocateCopies)
{
    StrBuf b;
    dstr_init(&b, counting_alloc, nullptr, free);
    allocations.clear();
    std::string big(250, 'q');
    dstr_set(&b, big.c_str());
    dstr_append(&b, big.c_str(), -1);
    EXPECT_EQ(allocations, (std::vector<size_t>{500, 1000}));
    EXPECT_EQ(std::string(b.text), big + big);
    dstr_free(&b);
}

TEST(StrBuf, MoveReaimsInlineText)
{
    Buf a;
    dstr_set(&a.b, "inline");
    StrBuf d;
    // d is still uninitialised, so the move must write it without reading or freeing what it held.
    // Initialising a again gives its destructor a valid empty buffer to free.
    dstr_move(&d, &a.b);
    dstr_init(&a.b, nullptr, nullptr, nullptr);
    EXPECT_EQ(d.text, d.inline_store);
    EXPECT_STREQ(d.text, "inline");
    dstr_free(&d);
}

TEST(StrBuf, ContentOperations)
{
    Buf s;
    dstr_set(&s.b, "world");
    // Takes the first 7 characters of the source, "hello, ". A length of -1, used further down,
    // means up to the terminator.
    dstr_prepend(&s.b, "hello, there", 7);
    EXPECT_EQ(s.str(), "hello, world");
    // Overwriting may run past the old end: 7 + 14 characters extend the text from 12 to 21.
    dstr_overwrite(&s.b, 7, "WORLD and more");
    EXPECT_EQ(s.str(), "hello, WORLD and more");
    dstr_set(&s.b, "  \t padded \n ");
    // Mode 2 strips the white space at the end, mode 1 that at the start.
    EXPECT_EQ(std::string(dstr_trim(&s.b, 2)), "  \t padded");
    EXPECT_EQ(std::string(dstr_trim(&s.b, 1)), "padded");
    dstr_set(&s.b, "");
    // Position 3 lies past the end of the empty text; the new text is attached there without
    // padding.
    dstr_overwrite(&s.b, 3, "taken");
    EXPECT_EQ(s.str(), "taken");
    // Texts from the buffer itself survive the move to a larger store.
    std::string long_text(150, 'k');
    dstr_set(&s.b, long_text.c_str());
    dstr_append(&s.b, s.b.text, -1);
    EXPECT_EQ(s.str(), long_text + long_text);
    dstr_set(&s.b, "abc");
    // Prepending shifts the very characters it copies from, so "bc" must be taken before "abc"
    // moves.
    dstr_prepend(&s.b, s.b.text + 1, -1);
    EXPECT_EQ(s.str(), "bcabc");
}

// Reading replaces the content and keeps the line feed; appending drops it. The result is 1 as
// long as any character was read.
TEST(StrBuf, ReadingLines)
{
    char data[] = "first\nsecond\nlast";
    FILE *f = fmemopen(data, strlen(data), "r");
    Buf s;
    EXPECT_EQ(dstr_read_line(&s.b, f), 1);
    EXPECT_EQ(s.str(), "first\n");
    EXPECT_EQ(dstr_append_line(&s.b, f), 1);
    EXPECT_EQ(s.str(), "first\nsecond");
    EXPECT_EQ(dstr_read_line(&s.b, f), 1); // no line feed, but characters
    EXPECT_EQ(s.str(), "last");
    EXPECT_EQ(dstr_read_line(&s.b, f), 0);
    EXPECT_EQ(dstr_append_line(&s.b, f), 0);
    EXPECT_EQ(dstr_read_line(&s.b, nullptr), 0);
    fclose(f);
}

TEST(StrBuf, PrintfFitsEveryConversion)
{
    Buf s;
    // 1e300 prints as 301 digits, a point and 2 decimals: 304 characters, more than the inline
    // store holds.
    dstr_printf(&s.b, "%.2f", 1e300);
    char want[400];
    snprintf(want, sizeof want, "%.2f", 1e300);
    EXPECT_EQ(s.str(), want);
    // 64-bit conversions that a 32-bit estimate undercounts.
    dstr_printf(&s.b, "%ld|%lu|%lx|%p|%zu|%lld", LONG_MIN, ULONG_MAX, ULONG_MAX, (void *)&s,
                (size_t)SIZE_MAX, LLONG_MIN);
    snprintf(want, sizeof want, "%ld|%lu|%lx|%p|%zu|%lld", LONG_MIN, ULONG_MAX, ULONG_MAX,
             (void *)&s, (size_t)SIZE_MAX, LLONG_MIN);
    EXPECT_EQ(s.str(), want);
    dstr_append_printf(&s.b, "<%s>", s.b.text); // the argument lies in the buffer
    EXPECT_EQ(s.str(), std::string(want) + "<" + want + ">");
    dstr_prepend_printf(&s.b, "%d:", 42);
    EXPECT_EQ(s.str().substr(0, 3), "42:");
    std::string big(1000, 'w');
    dstr_printf(&s.b, "%s%s", big.c_str(), "!");
    EXPECT_EQ(s.str(), big + "!");
}

size_t estimate(const char *format, ...)
{
    // The estimator takes a va_list, so this wrapper turns ordinary arguments into one.
    va_list ap;
    va_start(ap, format);
    size_t n = fmt_estimate_length(format, ap);
    va_end(ap);
    return n;
}

// A width replaces the default only when larger (30 over 12), and a negative "*" width counts by
// its size. "%p" allows for "0x" and 16 digits, and "%e" for "-1.797693e+308", 14 characters. A
// null string counts as 6, the length of "(null)", and an unknown conversion as its own two
// characters.
TEST(StrBuf, EstimateTable)
{
    EXPECT_EQ(estimate(""), 0u);
    EXPECT_EQ(estimate("abc"), 3u);
    EXPECT_EQ(estimate("%d", 5), 12u);
    EXPECT_EQ(estimate("%lld", 5LL), 23u);
    EXPECT_EQ(estimate("%ld", 5L), 23u); // long is 64-bit here
    EXPECT_EQ(estimate("%30d", 5), 30u);
    EXPECT_EQ(estimate("%*d", -40, 5), 40u);
    EXPECT_EQ(estimate("%.2f", 1.0), 322u);
    EXPECT_EQ(estimate("%e", 1.0), 14u);
    EXPECT_EQ(estimate("%.3a", 1.0), 13u);
    EXPECT_EQ(estimate("%s|%s", "abcd", (const char *)nullptr), 4u + 1 + 6);
    EXPECT_EQ(estimate("%5c", 'x'), 5u);
    EXPECT_EQ(estimate("%p", (void *)0), 18u);
    EXPECT_EQ(estimate("100%%"), 4u);
    EXPECT_EQ(estimate("%q"), 2u);
}

TEST(StrBuf, QuotingForms)
{
    struct {
        char *(*fn)(StrBuf *, const char *);
        const char *in, *out;
    } cases[] = {
        {dstr_set_quoted_arg, "abc", "\"abc\""},
        {dstr_set_quoted_arg, "", "\"\""},
        {dstr_set_quoted_arg, "dir\\", "\"dir\\\\\""},
        {dstr_set_quoted_arg, "a\"b", "\"a\\\"b\""},
        {dstr_set_quoted_arg, "a\\\"b", "\"a\\\\\\\"b\""},
        {dstr_set_quoted_arg, "a\\b c", "\"a\\b c\""},
        {dstr_set_quoted, "plain \\ text", "\"plain \\ text\""},
        {dstr_set_quoted, "say \"hi\\\"", "\"say \\\"hi\\\\\\\"\""},
        {dstr_set_extended_id, "a\\b", "\\a\\\\b\\"},
        {dstr_set_from_extended_id, "plain", "plain"},
        {dstr_set_from_extended_id, "\\Bus\\", "Bus"},
        {dstr_set_from_extended_id, "\\a\\\\b\\", "a\\b"},
        {dstr_set_from_extended_id, "\\a\\b\\", "a\\b"},
        {dstr_set_from_extended_id, "\\", ""},
    };
    for (auto &c : cases) {
        Buf s;
        // Old content is put in first to show that the setters replace it.
        dstr_set(&s.b, "old content");
        c.fn(&s.b, c.in);
        EXPECT_EQ(s.str(), c.out) << "input " << c.in;
    }
    Buf s;
    dstr_set(&s.b, "x");
    dstr_append_escaped_quoted(&s.b, "q\"\\");
    EXPECT_EQ(s.str(), "x\"q\\\"\\\\\"");
    dstr_set(&s.b, "no quote");
    EXPECT_EQ(std::string(dstr_wrap_quotes(&s.b)), "\"no quote\"");
    dstr_set(&s.b, "has \" quote");
    // A text that contains a double quote is wrapped in single quotes instead, with nothing
    // escaped.
    EXPECT_EQ(std::string(dstr_wrap_quotes(&s.b)), "'has \" quote'");
    // A text taken from the buffer itself.
    dstr_set(&s.b, "self");
    dstr_set_extended_id(&s.b, s.b.text);
    EXPECT_EQ(s.str(), "\\self\\");
}

} // namespace
