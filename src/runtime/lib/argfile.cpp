/*
** Argument files (see argfile.h).
*/
#include "argfile.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "dstr.h"
#include "hdlname.h"
#include "locmap.h"
#include "msg.h"
#include "pool.h"
#include "sys.h"

// Replaces -f and -file arguments by the words of the files they name. argfile_read cuts a file
// into words: skip_blank moves to the next one, read_braced or read_word collects it, and
// finish_word adds it to one NUL-separated buffer, which keep_block preserves. read_words turns
// that block into pointers and splice builds a new argument array from them. Arguments point into
// the kept blocks, so a block must not be freed or moved, while the arrays may be replaced.
static const char kUsageHint[] = "Use the -help option for complete hdrun usage.\n";
/* Bound on re-expanding a reference whose value still holds a '$'. */
static const int kMaxExpansionPasses = 64;

/* Word blocks and spliced arrays live for the rest of the process. */
static char **blocks;
static int block_count;
static char **built_argv; /* the last array a splice built, null: main's own */

static bool is_name_char(int c)
{
    return rt_char_is_letter(c) || rt_char_is_digit(c) || c == '_';
}

// Characters are read only below end. count must match the words in out, because read_words steps
// through the finished block by it.
struct WordReader {
    const char *p, *end;
    StrBuf word; /* the word being read */
    StrBuf out;  /* finished words, each ended by a NUL */
    int count;
};

// An empty word counts too, so a bare "" in a file gives an empty argument.
static void finish_word(WordReader *r)
{
    dstr_append(&r->out, r->word.text, (int)r->word.length);
    dstr_append_char(&r->out, '\0');
    dstr_set(&r->word, "");
    r->count++;
}

/* Skips blanks, comments and escaped line ends before a word; -1 for a
** block comment without its end. */
static int skip_blank(WordReader *r)
{
    while (r->p < r->end) {
        char c = *r->p;
        char next = r->p + 1 < r->end ? r->p[1] : '\0';
        if (rt_char_is_blank(c)) {
            r->p++;
        } else if (c == '#' || (c == '/' && next == '/')) {
            // Comments are looked for only before a word, so the # in a#b and the // in lib//x
            // stay in the word.
            while (r->p < r->end && *r->p != '\n')
                r->p++;
        } else if (c == '/' && next == '*') {
            const char *close = nullptr;
            for (const char *q = r->p + 2; q + 1 < r->end; q++)
                if (q[0] == '*' && q[1] == '/') {
                    close = q;
                    break;
                }
            if (!close) {
                r->p = r->end;
                return -1;
            }
            r->p = close + 2;
        } else if (c == '\\' && next == '\n') {
            r->p += 2;
        } else {
            break;
        }
    }
    return 0;
}

// Takes the text between braces as it stands, without quotes, escapes or references. Inner braces
// are kept and the outer pair dropped: {a {b c}} gives the one word a {b c}. Without a closing
// brace the word runs to the end of the file.
static void read_braced(WordReader *r)
{
    int depth = 1;
    r->p++;
    while (r->p < r->end) {
        char c = *r->p++;
        if (c == '{')
            depth++;
        else if (c == '}' && --depth == 0)
            break;
        dstr_append_char(&r->word, c);
    }
    finish_word(r);
}

/* A '$' reference at the cursor: expanded (again while a '$' is left and a
** pass changes the text), each space of the value splitting the word. */
static void read_reference(WordReader *r)
{
    const char *start = r->p++;
    bool brace = r->p < r->end && *r->p == '{';
    if (brace)
        r->p++;
    while (r->p < r->end && is_name_char(*r->p))
        r->p++;
    if (brace && r->p < r->end && *r->p == '}')
        r->p++;

    StrBuf ref, prev;
    dstr_init(&ref, nullptr, nullptr, nullptr);
    dstr_init(&prev, nullptr, nullptr, nullptr);
    dstr_append(&ref, start, (int)(r->p - start));
    // The limit stops a value that changes on each pass but never loses its '$'.
    for (int pass = 0; pass < kMaxExpansionPasses; pass++) {
        dstr_set(&prev, ref.text);
        locmap_expand_in_place(&ref);
        if (!strchr(ref.text, '$') || strcmp(ref.text, prev.text) == 0)
            break;
    }
    // The piece after the last space stays in r->word, so text behind the reference joins it: with
    // the value "a b", x${V}c gives xa and bc. Double quotes do not prevent the split.
    for (const char *v = ref.text; *v; v++) {
        if (*v == ' ')
            finish_word(r);
        else
            dstr_append_char(&r->word, *v);
    }
    dstr_free(&ref);
    dstr_free(&prev);
}

// Quotes may open and close inside a word, so a"b c"d is the one word ab cd. Single quotes switch
// off backslashes and references, double quotes do not. An unclosed quote takes the rest of the
// file.
static void read_word(WordReader *r)
{
    char quote = 0;
    while (r->p < r->end) {
        char c = *r->p;
        if (!quote && rt_char_is_blank(c)) {
            r->p++;
            break;
        }
        if (!quote && (c == '"' || c == '\'')) {
            quote = c;
            r->p++;
        } else if (quote && c == quote) {
            quote = 0;
            r->p++;
        } else if (c == '\\' && quote != '\'') {
            r->p++;
            if (r->p < r->end && *r->p == '\n')
                r->p++;
            if (r->p < r->end)
                dstr_append_char(&r->word, *r->p++);
        } else if (c == '$' && quote != '\'') {
            read_reference(r);
        } else {
            dstr_append_char(&r->word, c);
            r->p++;
        }
    }
    finish_word(r);
}

// The extra byte is for the NUL of a word passed without one, as argv_append_word does. Only the
// list of blocks moves when it grows, so pointers into the blocks stay good.
static char *keep_block(const char *bytes, size_t n)
{
    char *block = (char *)mem_calloc(n + 1);
    memcpy(block, bytes, n);
    blocks = (char **)mem_realloc(blocks, (block_count + 1) * sizeof *blocks);
    blocks[block_count++] = block;
    return block;
}

// Returns the number of words, 0 when the file cannot be opened and -1 for an unclosed comment. An
// empty file also gives 0, so a failed open is told apart by msg_error_count, which is then not 0.
int argfile_read(const char *path, char **block)
{
    if (block)
        *block = nullptr;
    FILE *fp = fopen(path, "rb");
    if (!fp) {
        msg_emit(MSGNO_OPEN_FAILED, MSGF_SYSERR, "-f", path, "read");
        if (msg_error_count == 0)
            msg_error_count = 1;
        return 0;
    }
    StrBuf text;
    dstr_init(&text, nullptr, nullptr, nullptr);
    char chunk[8192];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, fp)) > 0)
        dstr_append(&text, chunk, (int)n);
    fclose(fp);

    WordReader r;
    r.p = text.text;
    r.end = text.text + text.length;
    r.count = 0;
    dstr_init(&r.word, nullptr, nullptr, nullptr);
    dstr_init(&r.out, nullptr, nullptr, nullptr);
    int result = 0;
    for (;;) {
        if (skip_blank(&r) < 0) {
            // The message is left out when an error is already counted, and the count is raised by
            // hand if it is still 0 afterwards.
            if (msg_error_count == 0)
                msg_emit(MSGNO_READ_PROBLEM, 0, "-f", path);
            if (msg_error_count == 0)
                msg_error_count = 1;
            result = -1;
            break;
        }
        if (r.p >= r.end)
            break;
        if (*r.p == '{')
            read_braced(&r);
        else
            read_word(&r);
    }
    // Words gathered before an unclosed comment are dropped.
    if (result == 0) {
        result = r.count;
        char *kept = keep_block(r.out.text, r.out.length);
        if (block)
            *block = kept;
    }
    dstr_free(&r.word);
    dstr_free(&r.out);
    dstr_free(&text);
    return result;
}

/* Makes argv the spliced array, freeing the one a splice built before. */
static void install_argv(char ***argv, char **fresh)
{
    // Only an array built by a splice may be freed; main's own argv fails this test.
    if (built_argv && built_argv == *argv)
        mem_free(built_argv);
    built_argv = fresh;
    *argv = fresh;
}

/* The words of one file; 2 (with the usage hint printed) when its reading
** raised the error count. */
static int read_words(const char *path, std::vector<char *> *words)
{
    // Cleared so that a count above 0 afterwards comes from this file; the earlier count is not
    // kept.
    msg_error_count = 0;
    char *block;
    int n = argfile_read(path, &block);
    if (msg_error_count != 0 || n < 0) {
        log_printf("%s", kUsageHint);
        return 2;
    }
    // Each word's NUL leads to the next word: for the words ab and c the pointers lie at offsets 0
    // and 3.
    for (int w = 0; w < n; w++, block += strlen(block) + 1)
        words->push_back(block);
    return 0;
}

/* Replaces the drop arguments at index at by the words. */
static void splice(int *argc, char ***argv, int at, int drop, const std::vector<char *> &words)
{
    // With 4 arguments, 2 dropped at index 1 and 3 new words, count is 4 + 3 - 2 = 5: the words
    // fill 1 to 3 and the old last argument lands at 4. One further slot is for the closing null.
    int n = (int)words.size(), count = *argc + n - drop;
    char **fresh = (char **)mem_calloc((count + 1) * sizeof *fresh);
    memcpy(fresh, *argv, at * sizeof *fresh);
    if (n)
        memcpy(fresh + at, words.data(), n * sizeof *fresh);
    memcpy(fresh + at + n, *argv + at + drop, (*argc - at - drop) * sizeof *fresh);
    // Comes last because it may free the array just copied from.
    install_argv(argv, fresh);
    *argc = count;
}

void argv_append_word(int *argc, char ***argv, const char *word)
{
    splice(argc, argv, *argc, 0, {keep_block(word, strlen(word))});
}

int argv_append_file(int *argc, char ***argv, const char *path)
{
    std::vector<char *> words;
    if (read_words(path, &words))
        return 2;
    splice(argc, argv, *argc, 0, words);
    return 0;
}

// Returns 0, or 2 after an error; argv then keeps the files spliced in before it.
int argfile_expand_argv(int *argc, char ***argv)
{
    /* depth[i]: how many argument files argument i came through. */
    std::vector<int> depth(*argc, 0);
    // Starts behind the program name. After a splice i stays put, so the new words are scanned
    // next and a -f among them is expanded in turn.
    for (int i = 1; i < *argc;) {
        const char *arg = (*argv)[i];
        if (strcmp(arg, "-~-") == 0)
            break;
        if (strcmp(arg, "-sc_arg") == 0) {
            // The value is skipped as well, so a -f standing there is not taken for an option.
            i += 2;
            continue;
        }
        if ((strcmp(arg, "-f") != 0 && strcmp(arg, "-file") != 0) || i + 1 >= *argc) {
            i++;
            continue;
        }
        const char *path = (*argv)[i + 1];
        // A -f on the command line has depth 0 and its words get 1; a -f among those gives 2. A
        // file that names itself climbs until the limit ends it.
        int level = depth[i] + 1;
        if (level > ARGFILE_MAX_DEPTH) {
            log_printf("** Error: Argument file \"%s\" is nested more than %d files deep"
                       " (does a file name itself with -f?).\n",
                       path, (int)ARGFILE_MAX_DEPTH);
            msg_error_count++;
            log_printf("%s", kUsageHint);
            return 2;
        }
        std::vector<char *> words;
        if (read_words(path, &words))
            return 2;
        // Checked before the splice, so a refused file adds nothing to argv.
        for (const char *w : words)
            if (strcmp(w, "-tarvenixini") == 0) {
                msg_emit(MSGNO_INI_OPTION_IN_FILE, 0);
                return 2;
            }
        splice(argc, argv, i, 2, words);
        // Mirrors the splice, two entries out and one in per word, so that depth keeps one entry
        // per argument.
        depth.erase(depth.begin() + i, depth.begin() + i + 2);
        depth.insert(depth.begin() + i, words.size(), level);
    }
    return 0;
}
