/*
** The command-string tokenizer and the operations built on it. See
** cmdtok.h.
*/
#include "cmdtok.h"

#include <cstring>
#include <string>
#include <vector>

#include "dstr.h"
#include "hdlname.h"
#include "hdlname_lex.h"
#include "numtext.h"
#include "pool.h"
#include "msg.h"
#include "sys.h"
#include "wildcard.h"
#include "text.h"

/* ---- token buffer ----
**
** Tokens are written one after another; after a token that leaves less
** than 512 bytes the write position goes back to 0. A token that reaches
** the end makes the buffer grow by half. Growing moves the token being
** written into a new store and keeps the old store alive, so that the
** texts already handed out stay valid; an old store is freed at the
** second wrap after it was replaced, when every text in it would have
** been overwritten anyway. */
static const size_t TOKEN_BUFFER_FIRST = 4099;
// In the first store of 4099 bytes the write position goes back to 0 once it passes 3587, so each
// token starts with at least 512 bytes ahead of it.
static const size_t TOKEN_BUFFER_WRAP_ROOM = 512;

namespace {
/* A store is a link word (chaining replaced stores) and the characters. */
struct TokenBuffer {
    char *store = nullptr;
    size_t capacity = 0;
    size_t pos = 0;                 /* write position */
    size_t start = 0;               /* start of the token being written */
    char *replaced = nullptr;       /* stores replaced since the last wrap */
    char *replaced_older = nullptr; /* stores replaced before it */
};
} // namespace

// One token is written at a time, between tb_begin and tb_end or tb_empty. Nothing called in that
// span may ask for another token, because tb_begin would move start and lose the text already
// written.
static TokenBuffer tb;

// A store pointer addresses the characters, not the allocated block. The link word lies one
// pointer before it, and that lower address is also the one mem_free needs.
static char *&store_link(char *store)
{
    return *(char **)(store - sizeof(char *));
}

static char *new_store(size_t capacity)
{
    return (char *)mem_calloc(sizeof(char *) + capacity) + sizeof(char *);
}

static void free_stores(char *store)
{
    while (store) {
        // The link is part of the block, so it has to be read before the block is freed.
        char *next = store_link(store);
        mem_free(store - sizeof(char *));
        store = next;
    }
}

static void tb_begin()
{
    if (!tb.store) {
        tb.capacity = TOKEN_BUFFER_FIRST;
        tb.store = new_store(tb.capacity);
    }
    tb.start = tb.pos;
}

// Moves only the unfinished token, to the front of a store half as large again (4099 becomes
// 6148). Finished tokens stay in the old store, which goes on the replaced list. Callers must
// reach the text through tb.store and tb.start afterwards, since a pointer taken earlier would
// still address the old copy.
static void tb_grow()
{
    size_t capacity = tb.capacity + tb.capacity / 2;
    char *store = new_store(capacity);
    size_t length = tb.pos - tb.start;
    memcpy(store, tb.store + tb.start, length);
    // The old store must be chained while tb.store still points to it; after the next assignments
    // its address would be lost.
    store_link(tb.store) = tb.replaced;
    tb.replaced = tb.store;
    tb.store = store;
    tb.capacity = capacity;
    tb.start = 0;
    tb.pos = length;
}

static void tb_put(int c)
{
    // The last byte is held back for the terminating null, so tb_end can write it without a check
    // of its own.
    if (tb.pos >= tb.capacity - 1)
        tb_grow();
    tb.store[tb.pos++] = (char)c;
}

static void tb_put_text(const char *text)
{
    while (*text)
        tb_put((unsigned char)*text++);
}

/* Closes the token being written and returns its text. */
static const char *tb_end()
{
    tb.store[tb.pos++] = 0;
    const char *token = tb.store + tb.start;
    // The text just finished stays readable after the wrap; only the next tokens overwrite it from
    // the front.
    if (tb.pos > tb.capacity - TOKEN_BUFFER_WRAP_ROOM) {
        tb.pos = 0;
        // The two lists age by one step at each wrap. Freeing the older list first and then moving
        // the newer one into its place gives a replaced store one more full round before it goes.
        free_stores(tb.replaced_older);
        tb.replaced_older = tb.replaced;
        tb.replaced = nullptr;
    }
    return token;
}

/* An empty token in place of the one being written. */
static const char *tb_empty()
{
    // Drops what was written so far but still closes a token, so the caller gets a valid empty
    // string instead of null, which means the end of the text.
    tb.pos = tb.start;
    return tb_end();
}

// Takes a plain char of either sign, as the table lookup converts it to unsigned. A no-break space
// counts as blank, as do line breaks.
static bool blank(int c)
{
    return rt_char_is_blank(c);
}

static const char *skip_blanks(const char *p)
{
    while (*p && blank(*p))
        p++;
    return p;
}

/* Prints what the last lexer scan collected, headed by its highest
** severity; returns that severity (-1 for nothing). */
static int report_lexer_messages()
{
    StrBuf text;
    dstr_init(&text, nullptr, nullptr, nullptr);
    int level = lexmsg_collect(&text);
    if (level >= 0)
        log_printf("** %s: %s\n", msg_severity_word(level), text.text);
    dstr_free(&text);
    return level;
}

/* Scans the extended identifier at *q into the token; false when the
** scanner reported an Error. */
static bool put_extended_id(const char **q, unsigned flags)
{
    size_t left = strlen(*q);
    int ok;
    const char *p = *q;
    const char *id = hdrun_lex_scan_extended_id(
        &left, &p, &ok, (flags & CMDTOK_DOUBLED_ESCAPES) != 0, (flags & CMDTOK_VHDL_EXTENDED) != 0);
    std::string text(id);
    // Messages below severity 2 are printed and the identifier is still used. On failure *q has
    // not been moved, which lets cmdtok_next leave its cursor alone.
    if (report_lexer_messages() >= 2)
        return false;
    tb_put_text(text.c_str());
    *q = p;
    return true;
}

/* Length of a character literal 'c' or '\c' at p, 0 when there is none. */
static size_t char_literal_length(const char *p)
{
    if (p[0] != '\'' || !p[1])
        return 0;
    // The four-character form is tried first, so '\'' counts as 4. A lone backslash between
    // quotes, '\', fails here and is found as 3 by the next test. Each character is checked for
    // null before the one after it is read.
    if (p[1] == '\\' && p[2] && p[3] == '\'')
        return 4;
    return p[2] == '\'' ? 3 : 0;
}

static bool literal_ends(int c)
{
    return c == 0 || blank(c);
}

// Copies the text between the outer braces without them. Inner pairs are counted and kept, so {a
// {b} c} gives "a {b} c". A group that is never closed runs to the end of the text and is not
// reported.
static void put_braced(const char **q, unsigned flags)
{
    const char *p = *q;
    if (flags & CMDTOK_CHAR_LITERALS) {
        size_t n = char_literal_length(p + 1);
        // A literal directly after the brace is copied whole, so that a brace inside it is not
        // counted: {'}'} gives '}' with its quotes.
        if (n && (literal_ends(p[1 + n]) || p[1 + n] == '}')) {
            for (size_t i = 1; i <= n; i++)
                tb_put((unsigned char)p[i]);
            p += 1 + n;
            if (*p == '}')
                p++;
            *q = p;
            return;
        }
    }
    int depth = 1;
    for (p++; *p; p++) {
        if (*p == '{')
            depth++;
        else if (*p == '}' && --depth == 0) {
            p++;
            break;
        }
        tb_put((unsigned char)*p);
    }
    *q = p;
}

// Copies the text without its outer quotes. A missing closing quote is accepted and the token then
// runs to the end; false comes only from a bad extended identifier inside.
static bool put_quoted(const char **q, unsigned flags)
{
    const char *p = *q + 1;
    while (*p) {
        if (*p == '"') {
            // A doubled quote stands for one quote character, so "a""b" gives a"b; a single one
            // closes the text.
            if (p[1] != '"') {
                p++;
                break;
            }
            tb_put('"');
            p += 2;
        } else if (*p == '\\') {
            // An extended identifier is scanned as a unit, so a quote inside it does not end the
            // string.
            if (!put_extended_id(&p, flags))
                return false;
        } else {
            tb_put((unsigned char)*p++);
        }
    }
    *q = p;
    return true;
}

// Takes a token that starts with '@', up to a blank or one of the stops below. The first '@' is
// already counted in signs, and at most one extended identifier is scanned; a later backslash is
// copied as an ordinary character.
static bool put_reference(const char **q, unsigned flags)
{
    const char *p = *q;
    tb_put(*p++);
    bool extended_done = false;
    int signs = 1;
    while (*p && !blank(*p)) {
        if (rt_char_is_digit(*p)) {
            while (rt_char_is_digit(*p))
                tb_put(*p++);
            // A delimiter ends the reference only when it directly follows digits: "@12,b" gives
            // "@12" and leaves ",b" for the next call.
            if (*p == ')' || *p == ',' || *p == ';')
                break;
            continue;
        }
        // After the second '@' only digits are accepted, so "@a@3x" gives "@a@3" and stops before
        // the x.
        if (signs >= 2)
            break;
        if (*p == '\\' && !extended_done) {
            if (!put_extended_id(&p, flags))
                return false;
            extended_done = true;
            continue;
        }
        if (*p == '@')
            signs++;
        tb_put((unsigned char)*p++);
    }
    *q = p;
    return true;
}

static bool name_wildcard(int c, unsigned flags)
{
    return ((flags & CMDTOK_EXT_WILDCARDS) && is_ext_wildcard_char(c)) ||
           ((flags & CMDTOK_WILDCARDS) && is_wildcard_char(c));
}

// Copies a name with its bracketed indexes. What may belong to it depends on the flags and on its
// first character: a name that starts with '#' also takes parentheses, commas and minus signs.
static void put_name(const char **q, unsigned flags)
{
    const char *p = *q;
    const bool hash_name = *p == '#';
    while (*p) {
        int c = (unsigned char)*p;
        if (c == '[') {
            // Everything up to the ']' is copied, blanks included, so "a[1 + 2]" is one token.
            // Without a ']' the rest of the text is taken.
            while (*p && *p != ']')
                tb_put((unsigned char)*p++);
            if (*p)
                tb_put(*p++);
        } else if (rt_char_is_alnum(c) || c == '#' || c == '$' || c == '@' || c == '_' ||
                   name_wildcard(c, flags) || (hash_name && strchr("(),-", c))) {
            tb_put(*p++);
        } else {
            break;
        }
    }
    *q = p;
}

// Longer operators are tried first, otherwise "===" would be split into "==" and "=". The result
// is at least 1, so cmdtok_next moves forward on a character no other branch knows.
static size_t operator_length(const char *p)
{
    static const char *const three[] = {"!==", "==="};
    static const char *const two[] = {"!=", "==", "/=", "<=", ">=", "&&", "--", "..", "::", "||"};
    for (const char *op : three)
        if (strncmp(p, op, 3) == 0)
            return 3;
    for (const char *op : two)
        if (strncmp(p, op, 2) == 0)
            return 2;
    // A three-character literal such as 'x' is kept together here even without
    // CMDTOK_CHAR_LITERALS.
    return char_literal_length(p) == 3 ? 3 : 1;
}

static bool ends_delimited_run(int c)
{
    return c == 0 || blank(c) || c == ')' || c == ',' || c == ';';
}

// Chooses the token form from the first non-blank character, and the order of the tests matters:
// quoting forms come before the flag-driven ones, and numbers before names. The helpers work on
// the local q, and *cursor is written only after success, which is what leaves it unchanged on an
// error or at the end.
const char *cmdtok_next(const char **cursor, unsigned flags)
{
    if (!cursor || !*cursor)
        return nullptr;
    const char *q = skip_blanks(*cursor);
    const int c = (unsigned char)*q;
    // A ';' is not consumed. A caller that wants the text after it has to step over it itself.
    if (c == 0 || c == ';')
        return nullptr;
    tb_begin();

    size_t n;
    if (c == '\\') {
        if (!put_extended_id(&q, flags))
            return tb_empty();
    } else if (c == '{') {
        put_braced(&q, flags);
    } else if (c == '"') {
        if (!put_quoted(&q, flags)) {
            log_printf("Error parsing command string\n");
            return tb_empty();
        }
    } else if (c == '@') {
        if (!put_reference(&q, flags))
            return tb_empty();
    } else if ((flags & CMDTOK_CHAR_LITERALS) && (n = char_literal_length(q)) &&
               literal_ends(q[n])) {
        while (n--)
            tb_put(*q++);
    } else if ((flags & CMDTOK_TO_DELIMITER) && c != ',' && !ends_delimited_run(c)) {
        // The run ignores token classes, so "a+b.c)" gives "a+b.c" and leaves the ')'.
        while (!ends_delimited_run(*q))
            tb_put(*q++);
    } else if (rt_char_is_digit(c) || (c == '-' && q[1] != '-')) {
        // A single '-' is taken as a sign, so "a-1" gives "a" and "-1", while "--" goes on to the
        // operators. The loop accepts letters, '.' and '#', which keeps "1.5" and "16#FF#" whole.
        tb_put(*q++);
        while (rt_char_is_alnum(*q) || *q == '.' || *q == '#')
            tb_put(*q++);
    } else if (rt_char_is_letter(c) || c == '_' || c == '#' || name_wildcard(c, flags)) {
        put_name(&q, flags);
    } else {
        for (n = operator_length(q); n; n--)
            tb_put(*q++);
    }

    const char *token = tb_end();
    *cursor = skip_blanks(q);
    return token;
}

// Uses the same token buffer as cmdtok_next, so its results have the same lifetime. Quotes and
// braces are special only at the start of a word; in the middle they are copied like other
// characters.
const char *cmdtok_next_word(const char **cursor)
{
    if (!cursor || !*cursor)
        return nullptr;
    const char *q = skip_blanks(*cursor);
    if (*q == 0 || *q == ';')
        return nullptr;
    tb_begin();
    if (*q == '{') {
        // With no flags the literal test in put_braced is off, and only brace counting decides
        // where the group ends.
        put_braced(&q, 0);
    } else if (*q == '"') {
        /* Through the closing quote; an unclosed text runs to the next
        ** ';'. */
        for (q++; *q && *q != '"' && *q != ';'; q++)
            tb_put((unsigned char)*q);
        if (*q == '"')
            q++;
    } else {
        while (*q && !blank(*q) && *q != ';')
            tb_put(*q++);
    }
    const char *token = tb_end();
    *cursor = skip_blanks(q);
    return token;
}

int cmdtok_is_comment(const char *text)
{
    if (!text)
        return 0;
    const char *p = skip_blanks(text);
    return p[0] == '#' || (p[0] == '-' && p[1] == '-');
}

static char *copy_with(const std::string &s, void *(*allocate)(size_t))
{
    char *c = (char *)(allocate ? allocate(s.size() + 1) : mem_calloc(s.size() + 1));
    memcpy(c, s.c_str(), s.size() + 1);
    return c;
}

/* Every token up to the end (an empty token that did not move the cursor
** ends the list too). */
static std::vector<std::string> all_tokens(const char **cursor, unsigned flags)
{
    // Tokens are copied into strings because a long list may go round the token buffer and
    // overwrite the first ones.
    std::vector<std::string> tokens;
    for (;;) {
        const char *before = *cursor;
        const char *tok = cmdtok_next(cursor, flags);
        if (!tok || (*cursor == before && !*tok))
            break;
        tokens.push_back(tok);
    }
    return tokens;
}

static int store_all(const std::vector<std::string> &items, char **array, int capacity,
                     void *(*allocate)(size_t))
{
    int n = 0;
    for (const std::string &s : items) {
        if (n >= capacity)
            break;
        array[n++] = copy_with(s, allocate);
    }
    return n;
}

// The whole text is tokenized before the capacity is applied, so the cursor also moves past tokens
// that did not fit. The caller owns the stored copies.
int cmdtok_split(const char **cursor, char **array, int capacity, unsigned flags,
                 void *(*allocate)(size_t))
{
    std::vector<std::string> kept;
    for (const std::string &t : all_tokens(cursor, flags))
        if (t != "/")
            kept.push_back(t);
    return store_all(kept, array, capacity, allocate);
}

// "/top/u1/a(3 downto 0)" gives "/top", "/u1", "/a" and "(3 downto 0)". The joined component gets
// no leading slash.
int cmdtok_split_path(const char **cursor, char **array, int capacity, unsigned flags,
                      void *(*allocate)(size_t))
{
    std::vector<std::string> tokens = all_tokens(cursor, flags);
    // Equal to the token count means that nothing is joined; it stays so when the last token
    // closes no bracket or its opening partner is not found.
    size_t joined_from = tokens.size();
    if (!tokens.empty() && (tokens.back() == "]" || tokens.back() == ")")) {
        const std::string close = tokens.back(), open = close == "]" ? "[" : "(";
        int depth = 0;
        // Walking back from the closing token, depth becomes 1 at once and returns to 0 at the
        // matching opener, so nested pairs of the same kind are passed over.
        for (size_t i = tokens.size(); i-- > 0;) {
            if (tokens[i] == close)
                depth++;
            else if (tokens[i] == open && --depth == 0) {
                joined_from = i;
                break;
            }
        }
    }
    std::vector<std::string> parts;
    for (size_t i = 0; i < joined_from; i++)
        if (tokens[i] != "/")
            parts.push_back("/" + tokens[i]);
    if (joined_from < tokens.size()) {
        std::string joined;
        for (size_t i = joined_from; i < tokens.size(); i++) {
            const std::string &t = tokens[i];
            // No blank goes after an opening or before a closing bracket; other tokens are
            // separated by one.
            bool tight = joined.empty() || t == ")" || t == "]" || joined.back() == '(' ||
                         joined.back() == '[';
            if (!tight)
                joined += ' ';
            joined += t;
        }
        parts.push_back(joined);
    }
    return store_all(parts, array, capacity, allocate);
}

// Only a null token counts as missing. The empty token cmdtok_next gives after a malformed one is
// returned as it is.
const char *cmdtok_expect(const char **cursor, const char *what, CmdTokPrint print, unsigned flags)
{
    const char *tok = cmdtok_next(cursor, flags);
    if (!tok) {
        if (print)
            print("Error: expected %s\n", what);
        else
            log_printf("Error: expected %s\n", what);
        msg_add_error();
    }
    return tok;
}

int cmdtok_expect_number(const char **cursor, int32_t *out, unsigned flags, CmdTokPrint print)
{
    const char *tok = cmdtok_next(cursor, flags);
    if (!tok) {
        log_printf("Error: expected %s\n", "number");
        msg_add_error();
        return 0;
    }
    // The token has been consumed by now, so after this error the cursor stands behind the text
    // that was not a number.
    if (!text_is_integer(tok, out)) {
        if (print)
            print("Error: expected number. Found %s.\n", tok);
        else
            log_printf("Error: expected number. Found %s.\n", tok);
        msg_add_error();
        return 0;
    }
    return 1;
}

static void set_part(StrBuf *buf, const std::string &s)
{
    if (buf)
        dstr_set(buf, s.c_str());
}

// The parts are cleared first, so a missing one is empty whatever the buffers held. The library
// can be set even when 0 is returned: "work." gives library "work" and no unit.
int hdlname_split(const char *text, StrBuf *library, StrBuf *unit, StrBuf *secondary)
{
    set_part(library, "");
    set_part(unit, "");
    set_part(secondary, "");
    if (!text)
        return 0;
    /* The library part ends at a '.' before any '\' and any '(': the
    ** first one, or the last one of a path. */
    size_t stop = strcspn(text, "\\(");
    // A leading '/' or a drive such as "C:/" marks a path, whose directories may contain dots.
    // "/work.d/lib.top" therefore splits at the last dot into "/work.d/lib" and "top", while
    // "lib.a.b" splits at the first.
    bool path = text[0] == '/' || (rt_char_is_letter(text[0]) && text[1] == ':' && text[2] == '/');
    const char *dot = nullptr;
    for (size_t i = 0; i < stop; i++)
        if (text[i] == '.') {
            dot = text + i;
            if (!path)
                break;
        }
    const char *rest = text;
    if (dot) {
        set_part(library, std::string(text, dot - text));
        rest = dot + 1;
    }
    unsigned flags = CMDTOK_WILDCARDS | (hdlname_has_escaped_part(rest) ? CMDTOK_VHDL_EXTENDED : 0);
    const char *tok = cmdtok_next(&rest, flags);
    if (!tok || !*tok)
        return 0;
    set_part(unit, tok);
    // cmdtok_next has already skipped blanks, so "top (rtl)" works like "top(rtl)". The closing
    // parenthesis is not required, and "()" leaves the secondary part empty.
    if (*rest == '(') {
        rest++;
        tok = cmdtok_next(&rest, flags);
        if (tok && strcmp(tok, ")") != 0)
            set_part(secondary, tok);
    }
    return 1;
}

/* Past the escaped part that starts at the '\' at p: to the next single
** '\' ("\\" stands inside it), or to the end. */
static const char *skip_escaped(const char *p)
{
    for (p++; *p; p++) {
        if (*p != '\\')
            continue;
        if (p[1] != '\\')
            return p + 1;
        p++;
    }
    return p;
}

// Returns a pointer into path, not a copy. A path that ends in '/' gives an empty leaf, and a
// slash inside an escaped part does not separate components.
const char *hdlpath_leaf(const char *path)
{
    if (!path)
        return nullptr;
    const char *p = *path == '@' ? path + 1 : path;
    const char *leaf = p;
    while (*p) {
        if (*p == '\\') {
            p = skip_escaped(p);
            continue;
        }
        if (*p == '/')
            leaf = p + 1;
        p++;
    }
    return leaf;
}

// For "/top/a*[3]" without strict the result is wildcard and index, with *wildcard at the '*' and
// *split at the '['. Both point into path.
int hdlpath_classify(const char *path, const char **wildcard, const char **split, int strict)
{
    if (wildcard)
        *wildcard = nullptr;
    if (split)
        *split = nullptr;
    const char *p = hdlpath_leaf(path);
    if (!p)
        return 0;
    int kind = 0;
    while (*p) {
        if (*p == '\\') {
            p = skip_escaped(p);
            continue;
        }
        // The second and later wildcards fail this test, so *wildcard keeps the first.
        if (is_wildcard_char(*p) && !(kind & HDLPATH_WILDCARD)) {
            kind |= HDLPATH_WILDCARD;
            if (wildcard)
                *wildcard = p;
        } else if (!(kind & (HDLPATH_INDEX | HDLPATH_SELECT)) &&
                   (*p == '[' || *p == '(' || *p == '.')) {
            // The first index or selection found closes this branch, so "mem[3].x" is reported as
            // an index only. A '[' that strict refuses sets nothing, and the search goes on behind
            // it.
            if (*p != '[')
                kind |= HDLPATH_SELECT;
            else if (!strict || text_is_index(p))
                kind |= HDLPATH_INDEX;
            if (split && (kind & (HDLPATH_INDEX | HDLPATH_SELECT)))
                *split = p;
        }
        p++;
    }
    return kind;
}

const char *text_next_blank_word(const char **cursor, StrBuf *buffer, int escaped)
{
    static StrBuf own;
    static bool own_ready;
    // The routine's own buffer is set up once and reused, so without a caller's buffer each word
    // overwrites the one before.
    if (!buffer) {
        if (!own_ready) {
            dstr_init(&own, nullptr, nullptr, nullptr);
            own_ready = true;
        }
        buffer = &own;
    }
    if (!cursor || !*cursor)
        return nullptr;
    const char *p = skip_blanks(*cursor);
    if (!*p)
        return nullptr;
    const char *end;
    if (escaped && *p == '\\') {
        end = skip_escaped(p);
    } else {
        end = p;
        while (*end && !blank(*end))
            end++;
    }
    // The cursor is left directly behind the word; the blanks after it are skipped by the next
    // call.
    dstr_set(buffer, "");
    dstr_append(buffer, p, end - p);
    *cursor = end;
    return buffer->text;
}

const char *text_first_line_70(const char *text)
{
    static StrBuf own;
    static bool own_ready;
    if (!own_ready) {
        dstr_init(&own, nullptr, nullptr, nullptr);
        own_ready = true;
    }
    if (!text)
        return nullptr;
    const char *p = skip_blanks(text);
    size_t n = strcspn(p, "\r\n");
    // Text on later lines counts as more only if it is not blank. A cut line gives 70 characters
    // plus the three dots, and a line of exactly 70 with nothing behind it gets none.
    bool more = n > 70 || *skip_blanks(p + n) != 0;
    dstr_set(&own, "");
    dstr_append(&own, p, n > 70 ? 70 : n);
    if (more)
        dstr_append(&own, "...", 3);
    return own.text;
}

// Null text has no wildcard and gives 0.
int text_has_glob(const char *text, int extended)
{
    const char *p = text;
    while (p && *p) {
        if (*p == '\\') {
            p = skip_escaped(p);
            continue;
        }
        if (extended ? is_ext_wildcard_char(*p) : is_wildcard_char(*p))
            return 1;
        p++;
    }
    return 0;
}
