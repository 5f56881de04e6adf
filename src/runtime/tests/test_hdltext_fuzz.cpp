// Random and truncated inputs to the tokenizer, the literal and
// identifier scanners and the wildcard matcher: whatever the bytes, each
// gives tokens or messages and reads nothing past its text (each input
// sits in a heap block of exactly its size, so the sanitizers see any
// overread).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cmdtok.h"
#include "hdlname_lex.h"
#include "wildcard.h"
#include "msg.h"

namespace {

/* Lexer messages come from the catalogue: load it once. */
class MessageSystem : public testing::Environment {
    void SetUp() override { msg_init(0); }
};
// Registered during static initialization, so the catalogue is loaded before the first test;
// GoogleTest owns and deletes the object.
testing::Environment *const message_system = testing::AddGlobalTestEnvironment(new MessageSystem);

// Mostly characters that steer the parsers, such as quotes, backslashes, brackets, number signs
// and digits, so that random text often gets past the first check.
const std::string alphabet = "\\\"{}'@#:;,.()[]*?-^_+E e0123456789afxABFZ<>=!/&|$\t\n";

std::string random_text(std::mt19937 &rng, size_t max_length)
{
    std::uniform_int_distribution<size_t> length(0, max_length);
    std::uniform_int_distribution<int> pick(0, 9);
    std::uniform_int_distribution<size_t> from_alphabet(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> any_byte(1, 255);
    std::string s(length(rng), ' ');
    // About eight characters in ten come from the alphabet and the rest are arbitrary bytes from 1
    // to 255, which include values that are negative in a signed char.
    for (char &c : s)
        c = pick(rng) < 8 ? alphabet[from_alphabet(rng)] : (char)any_byte(rng);
    return s;
}

/* A copy of text in a block of exactly n bytes (no terminator unless the
 * caller counts it). */
char *exact_copy(const std::string &text, size_t n)
{
    // A request for 0 bytes may return null, so at least one byte is asked for. The caller frees
    // the block.
    char *p = (char *)malloc(n ? n : 1);
    memcpy(p, text.data(), n);
    return p;
}

TEST(HdlTextFuzz, TokenizerTakesAnyText)
{
    // A fixed seed repeats the same inputs on each run with the same library, so a failure can be
    // reproduced.
    std::mt19937 rng(4711);
    const unsigned flag_sets[] = {0, 0x1, 0x4, 0x5, 0x2, 0x8, 0x10, 0x21, 0x3f};
    // Keeps whatever the tokenizer prints about malformed text out of the test log; the captured
    // text is fetched and dropped at the end.
    testing::internal::CaptureStdout();
    for (int round = 0; round < 4000; round++) {
        std::string text = random_text(rng, 48);
        text = text.substr(0, strlen(text.c_str())); // up to an inner NUL
        // The terminator is counted here because the tokenizer is given no length and has to find
        // the end by itself.
        char *copy = exact_copy(text.c_str(), text.size() + 1);
        for (unsigned flags : flag_sets) {
            const char *cursor = copy;
            for (int steps = 0;; steps++) {
                // Each round must take at least one character, so more rounds than the text has
                // characters point to an endless loop.
                ASSERT_LE(steps, (int)text.size() + 1) << "the cursor must move";
                const char *before = cursor;
                const char *tok = cmdtok_next(&cursor, flags);
                ASSERT_GE(cursor, copy);
                ASSERT_LE(cursor, copy + text.size());
                if (!tok)
                    break;
                // A token without progress is accepted only as the empty text of a failure, and
                // the loop has to stop there, since another call would start at the same place.
                if (cursor == before) {
                    ASSERT_STREQ(tok, "") << "only a failed token leaves the cursor";
                    break;
                }
            }
            const char *c2 = copy;
            // Asserts nothing itself: the walk only has to end and stay inside the block. The
            // second condition stops it once the cursor reaches the terminator.
            while (cmdtok_next_word(&c2) && c2 < copy + text.size()) {
            }
        }
        free(copy);
    }
    testing::internal::GetCapturedStdout();
}

TEST(HdlTextFuzz, ScannersStayWithinTheirCount)
{
    std::mt19937 rng(815);
    for (int round = 0; round < 6000; round++) {
        std::string text = random_text(rng, 24);
        // One round in three starts like a based literal and another like a backslash name; the
        // remaining third stays purely random.
        if (round % 3 == 0)
            text = "16#" + text;
        if (round % 3 == 1)
            text = "\\" + text;
        std::uniform_int_distribution<size_t> cut(0, text.size());
        // Cuts at any point from nothing to the full text, so "16#" may arrive as "16". The block
        // has no terminator, which leaves the count as the scanner's only limit.
        size_t n = cut(rng);
        char *copy = exact_copy(text, n);

        size_t left = n;
        const char *cursor = copy;
        double real;
        int32_t value;
        int ok;
        hdrun_lex_scan_abstract_literal(&real, &value, &left, &cursor, &ok, -1, nullptr);
        ASSERT_EQ((size_t)(cursor - copy) + left, n);
        // With unforced severities ok is 1 exactly when no error was filed. This is checked before
        // the identifier scans, which use the same message lists.
        ASSERT_EQ(lexmsg_errors() == nullptr, ok == 1) << text.substr(0, n);

        for (int vhdl = 0; vhdl < 2; vhdl++) {
            left = n;
            cursor = copy;
            // One loop variable drives both switches, so the scanner runs with both off and then
            // with both on.
            hdrun_lex_scan_extended_id(&left, &cursor, &ok, vhdl, vhdl);
            ASSERT_EQ((size_t)(cursor - copy) + left, n);
        }
        left = n;
        cursor = copy;
        hdrun_lex_scan_escaped_id(&left, &cursor, &ok);
        ASSERT_EQ((size_t)(cursor - copy) + left, n);
        free(copy);
    }
}

/* The matcher's walk written the plain recursive way, for short inputs. */
int reference(const char *p, const char *t, bool exact, bool sets)
{
    // The exact branch converts to unsigned char, so that bytes above 127 are ordered as positive
    // values in the set ranges.
    auto fold = [exact](int c) { return exact ? (unsigned char)c : char_lower(c); };
    for (;; p++, t++) {
        if (*p == 0)
            return *t == 0;
        if (*p == '*') {
            // Tries the rest of the pattern on every tail of the text, the empty one included. The
            // cost grows quickly with the number of stars, hence the short inputs.
            for (const char *u = t;; u++) {
                if (reference(p + 1, u, exact, sets))
                    return 1;
                if (*u == 0)
                    return 0;
            }
        }
        // Comes after the star, which may match nothing; every other pattern element needs a
        // character.
        if (*t == 0)
            return 0;
        if (*p == '?')
            continue;
        if (*p == '[' && sets) {
            const char *q = p + 1;
            bool neg = *q == '^', found = false;
            if (neg)
                q++;
            for (; *q && *q != ']';) {
                int lo = fold(*q), hi = lo;
                // A range needs an end before the closing bracket: [a-c] spans a to c, while in
                // [a-] the minus is an ordinary member.
                if (q[1] == '-' && q[2] && q[2] != ']') {
                    hi = fold(q[2]);
                    q += 3;
                } else {
                    q++;
                }
                // Does not stop at the first hit, because q still has to reach the closing
                // bracket.
                found |= fold(*t) >= lo && fold(*t) <= hi;
            }
            // Fails a plain set without a hit and a negated set with one.
            if (found == neg)
                return 0;
            // Without a closing bracket q stands on the terminator. Stepping back one lets the
            // loop's own increment land on it and not beyond.
            p = *q ? q : q - 1;
            continue;
        }
        // An escaped character is compared exactly, even when case is ignored. A backslash at the
        // very end of the pattern stands for itself.
        if (*p == '\\' && p[1]) {
            p++;
            if (*p != *t)
                return 0;
            continue;
        }
        if (fold(*p) != fold(*t))
            return 0;
    }
}

TEST(HdlTextFuzz, WildcardAgreesWithPlainRecursion)
{
    std::mt19937 rng(99);
    // Few distinct characters, so that matches are common and brackets, ranges and escapes often
    // combine.
    const std::string pat_chars = "ab*?[]^-\\Ac", text_chars = "abcAB-[]^\\<";
    auto draw = [&rng](const std::string &from, size_t max) {
        std::uniform_int_distribution<size_t> len(0, max), pick(0, from.size() - 1);
        std::string s(len(rng), ' ');
        for (char &c : s)
            c = from[pick(rng)];
        return s;
    };
    for (int round = 0; round < 20000; round++) {
        std::string p = draw(pat_chars, 8), t = draw(text_chars, 8);
        char *pc = exact_copy(p, p.size() + 1), *tc = exact_copy(t, t.size() + 1);
        for (int exact = 0; exact < 2; exact++)
            for (int sets = 0; sets < 2; sets++) {
                int got = wildcard_match(pc, tc, exact, sets, 0);
                bool equal = exact ? p == t : strcasecmp(pc, tc) == 0;
                // Equal texts match even where the pattern rules would not: "[a]" as a set accepts
                // only "a", yet it matches the text "[a]". A pattern that begins with a backslash
                // is matched with exact case whatever the flag says.
                int want = equal || reference(pc, tc, exact || p[0] == '\\', sets);
                ASSERT_EQ(got, want)
                    << "'" << p << "' ~ '" << t << "' exact " << exact << " sets " << sets;
            }
        free(pc);
        free(tc);
    }
}

} // namespace
