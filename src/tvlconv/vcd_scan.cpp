/*
 * vcd_scan: the character source and push-back stack, the token readers,
 * and the definitions section of a dump: comment-like commands,
 * $timescale (which creates the waveform-log file) and $scope / $upscope
 * (regions of the log).  $var is read by vcd_var.
 */
#include "hdtrace.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cerrno>
#include <unistd.h>
#include <zlib.h>

struct TableRow {
    const char *text;
    int code;
};

static const TableRow kKeywords[] = {
    {"$comment", VCD_COMMENT},
    {"$date", VCD_DATE},
    {"$dumpall", VCD_DUMPALL},
    {"$dumpoff", VCD_DUMPOFF},
    {"$dumpon", VCD_DUMPON},
    {"$dumpports", VCD_DUMPPORTS},
    {"$dumpportsall", VCD_DUMPPORTSALL},
    {"$dumpportsoff", VCD_DUMPPORTSOFF},
    {"$dumpportson", VCD_DUMPPORTSON},
    {"$dumpvars", VCD_DUMPVARS},
    {"$end", VCD_END},
    {"$enddefinitions", VCD_ENDDEFINITIONS},
    {"$scope", VCD_SCOPE},
    {"$sync", VCD_SYNC},
    {"$timescale", VCD_TIMESCALE},
    {"$upscope", VCD_UPSCOPE},
    {"$var", VCD_VAR},
    {"$vcdclose", VCD_VCDCLOSE},
    {"$version", VCD_VERSION},
};

static const TableRow kScopeTypes[] = {
    {"begin", 560}, {"fork", 560}, {"function", 506}, {"module", 20}, {"task", 504},
};

// bsearch over a table sorted by byte value; -1 when absent.
template <size_t N> static int table_lookup(const TableRow (&table)[N], std::string_view text)
{
    const TableRow *end = table + N;
    const TableRow *p = std::lower_bound(
        table, end, text, [](const TableRow &row, std::string_view t) { return row.text < t; });
    if (p != end && text == p->text)
        return p->code;
    return -1;
}

bool vcd_open_input(VcdReader *rd, const std::string &name)
{
    auto &st = rd->scan;
    st.file = nullptr;
    st.gz = GZ_NONE;
    if (rd->read_stdin)
        return true;
    st.file = std::fopen(name.c_str(), "rb");
    if (st.file && rd->gzip_input) {
        st.gz = GZ_PROBE;
        st.zin_eof = false;
        st.gz_fault.clear();
        std::memset(&st.z, 0, sizeof st.z);
    }
    return st.file != nullptr;
}

void vcd_close_input(VcdReader *rd)
{
    auto &st = rd->scan;
    if (st.gz != GZ_NONE && st.gz != GZ_PROBE)
        inflateEnd(&st.z);
    if (st.file)
        std::fclose(st.file);
    st.gz = GZ_NONE;
    st.file = nullptr;
}

void vcd_reset_scanner(VcdReader *rd)
{
    auto &st = rd->scan;
    st.push_back.clear();
    st.buf_pos = st.buf_len = 0;
    st.eof = false;
    st.time_exponent = 0;
}

// More compressed bytes, when the input has them.
// A failed read is no end of the dump: what came before it would be
// logged as the whole dump.
[[noreturn]] static void read_failed(VcdReader *rd, int error)
{
    hdtrace_error_exit(rd, std::string("cannot read the input (") + std::strerror(error) + ")", 7);
}

static void fetch_compressed(VcdReader *rd)
{
    auto &st = rd->scan;
    if (st.z.avail_in > 0 || st.zin_eof)
        return;
    size_t n = std::fread(st.zin, 1, sizeof st.zin, st.file);
    if (n == 0 && std::ferror(st.file))
        read_failed(rd, errno);
    if (n == 0)
        st.zin_eof = true;
    st.z.next_in = st.zin;
    st.z.avail_in = (uInt)n;
}

// Fills the read buffer from a gzip input: the count of bytes, 0 at the end, -1
// when the data is corrupt (reason in gz_fault).
static long inflate_some(VcdReader *rd)
{
    auto &st = rd->scan;
    if (st.gz == GZ_PROBE) {
        fetch_compressed(rd);
        // Like gzread, a file that is not gzip data is read as it is.
        if (st.z.avail_in < 2 || st.zin[0] != 0x1f || st.zin[1] != 0x8b) {
            st.gz = GZ_NONE;
            long n = (long)st.z.avail_in;
            std::memcpy(st.buf, st.zin, (size_t)n);
            return n;
        }
        if (inflateInit2(&st.z, 16 + MAX_WBITS) != Z_OK) {
            st.gz_fault = "zlib could not start";
            return -1;
        }
        st.gz = GZ_INFLATE;
    }
    for (;;) {
        fetch_compressed(rd);
        if (st.gz == GZ_MEMBER_END) {
            // Further members follow one another; anything else after a member
            // is ignored, as gzip itself does.
            if (st.z.avail_in == 0 || st.z.next_in[0] != 0x1f)
                return 0;
            inflateReset(&st.z);
            st.gz = GZ_INFLATE;
        }
        if (st.z.avail_in == 0) {
            st.gz_fault = "the compressed data ends early";
            return -1;
        }
        st.z.next_out = st.buf;
        st.z.avail_out = sizeof st.buf;
        int rc = inflate(&st.z, Z_NO_FLUSH);
        long got = (long)(sizeof st.buf - st.z.avail_out);
        if (rc == Z_STREAM_END) {
            st.gz = GZ_MEMBER_END;
        } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
            st.gz_fault = st.z.msg ? st.z.msg : zError(rc);
        }
        if (got > 0)
            return got;
        if (!st.gz_fault.empty())
            return -1;
    }
}

// What the plain input has now, up to a buffer: a pipe hands over what
// has arrived instead of waiting for a whole buffer.
static long read_plain(VcdReader *rd)
{
    auto &st = rd->scan;
    int fd = st.file ? fileno(st.file) : 0;
    for (;;) {
        ssize_t n = ::read(fd, st.buf, sizeof st.buf);
        if (n >= 0)
            return (long)n;
        if (errno != EINTR)
            read_failed(rd, errno);
    }
}

static int refill(VcdReader *rd)
{
    auto &st = rd->scan;
    if (st.eof)
        return -1;
    long n;
    if (!st.gz_fault.empty())
        n = -1;
    else if (st.gz != GZ_NONE)
        n = inflate_some(rd);
    else
        n = read_plain(rd);
    if (n < 0)
        hdtrace_error_exit(rd, "corrupt compressed data (" + st.gz_fault + ")", 7);
    if (n == 0) {
        st.eof = true;
        return -1;
    }
    st.buf_len = (size_t)n;
    st.buf_pos = 1;
    return st.buf[0];
}

int vcd_getc(VcdReader *rd)
{
    auto &st = rd->scan;
    if (!st.push_back.empty()) {
        int c = st.push_back.back();
        st.push_back.pop_back();
        return c;
    }
    if (st.buf_pos < st.buf_len)
        return st.buf[st.buf_pos++];
    return refill(rd);
}

void vcd_push_back(VcdReader *rd, int c)
{
    auto &st = rd->scan;
    if (c >= 0)
        st.push_back.push_back(c);
}

int vcd_skip_space(VcdReader *rd)
{
    auto &st = rd->scan;
    for (;;) {
        if (st.push_back.empty()) {
            // Fast path: straight out of the input buffer.
            while (st.buf_pos < st.buf_len) {
                unsigned char c = st.buf[st.buf_pos++];
                if (!(vcd_char_class[c] & 0x48))
                    return c;
                if (c == '\n')
                    rd->message_line++;
            }
        }
        int c = vcd_getc(rd);
        if (c == '\n')
            rd->message_line++;
        if (!vcd_is_space(c))
            return c;
    }
}

bool vcd_peek_word(VcdReader *rd, const char **word, size_t *len)
{
    auto &st = rd->scan;
    if (!st.push_back.empty())
        return false;
    size_t p = st.buf_pos;
    int lines = 0;
    while (p < st.buf_len && (vcd_char_class[st.buf[p]] & 0x48))
        lines += st.buf[p++] == '\n';
    size_t start = p;
    // Eight bytes at a time while none of them can be white space (every
    // such character is below '!'): a vector's value is a long word.
    const uint64_t ones = 0x0101010101010101ull;
    for (uint64_t x; p + 8 <= st.buf_len; p += 8) {
        std::memcpy(&x, st.buf + p, 8);
        if ((x - ones * '!') & ~x & ones * 0x80)
            break;
    }
    while (p < st.buf_len && !(vcd_char_class[st.buf[p]] & 0x48))
        p++;
    if (p >= st.buf_len || p == start)
        return false; // the word may go on in the next block
    rd->message_line += lines;
    st.buf_pos = p;
    *word = (const char *)st.buf + start;
    *len = p - start;
    return true;
}

bool vcd_peek_time(VcdReader *rd, int64_t *value)
{
    auto &st = rd->scan;
    if (!st.push_back.empty())
        return false;
    size_t p = st.buf_pos;
    int lines = 0;
    while (p < st.buf_len && (vcd_char_class[st.buf[p]] & 0x48))
        lines += st.buf[p++] == '\n';
    size_t start = p;
    int64_t v = 0;
    while (p < st.buf_len && p - start < 16 && (unsigned)(st.buf[p] - '0') <= 9)
        v = v * 10 + (st.buf[p++] - '0');
    size_t n = p - start;
    if (p >= st.buf_len || n == 0 || n > 15 || (unsigned)(st.buf[p] - '0') <= 9 || st.buf[p] == '-')
        return false;
    rd->message_line += lines;
    st.buf_pos = p;
    *value = v;
    return true;
}

// Collects `c` and the following characters up to white space into the
// token; the stopping character is pushed back.
static void collect_word(VcdReader *rd, int c, bool fold)
{
    auto &st = rd->scan;
    rd->token.clear();
    if (c >= 0 && !vcd_is_space(c) && st.push_back.empty() && !fold) {
        // Fast path: take whole runs out of the input buffer.
        rd->token.push_back((char)c);
        for (;;) {
            size_t start = st.buf_pos;
            while (st.buf_pos < st.buf_len && !(vcd_char_class[st.buf[st.buf_pos]] & 0x48))
                st.buf_pos++;
            rd->token.append((const char *)st.buf + start, st.buf_pos - start);
            if (st.buf_pos < st.buf_len)
                return; // stopped on white space, left unread
            c = refill(rd);
            if (c < 0)
                return;
            if (vcd_is_space(c)) {
                st.buf_pos--;
                return;
            }
            rd->token.push_back((char)c);
        }
    }
    while (c >= 0 && !vcd_is_space(c)) {
        rd->token.push_back((char)(fold ? vcd_lower(c) : c));
        c = vcd_getc(rd);
    }
    vcd_push_back(rd, c);
}

int vcd_read_keyword(VcdReader *rd)
{
    const char *word;
    size_t len;
    if (vcd_peek_word(rd, &word, &len)) {
        // Keywords are never folded; those of every declaration and scope
        // first, without the table.
        std::string_view key(word, len);
        if (key[0] != '$')
            hdtrace_error_exit(rd, "syntax error", 11);
        if (key == "$var")
            return VCD_VAR;
        if (key == "$end")
            return VCD_END;
        if (key == "$scope")
            return VCD_SCOPE;
        if (key == "$upscope")
            return VCD_UPSCOPE;
        int code = table_lookup(kKeywords, key);
        return code < 0 ? hdtrace_error(rd, "syntax error") : code;
    }
    int c = vcd_skip_space(rd);
    if (c < 0)
        hdtrace_error_exit(rd, "unexpected end of file", 7);
    if (c != '$')
        hdtrace_error_exit(rd, "syntax error", 11);
    collect_word(rd, c, false);
    int code = table_lookup(kKeywords, rd->token);
    if (code < 0)
        return hdtrace_error(rd, "syntax error");
    return code;
}

int vcd_read_word(VcdReader *rd)
{
    int c = vcd_skip_space(rd);
    if (c < 0)
        return hdtrace_error(rd, "unexpected end of file");
    collect_word(rd, c, rd->nocase);
    return VCD_WORD;
}

int vcd_read_number(VcdReader *rd)
{
    auto &st = rd->scan;
    int c = vcd_skip_space(rd);
    if (c < 0)
        return hdtrace_error(rd, "unexpected end of file");
    if (!vcd_is_digit(c) && c != '-')
        return hdtrace_error(rd, "syntax error");
    rd->token.clear();
    rd->token.push_back((char)c);
    for (;;) {
        if (st.push_back.empty()) {
            size_t start = st.buf_pos;
            while (st.buf_pos < st.buf_len &&
                   ((vcd_char_class[st.buf[st.buf_pos]] & 0x04) || st.buf[st.buf_pos] == '-'))
                st.buf_pos++;
            rd->token.append((const char *)st.buf + start, st.buf_pos - start);
            if (st.buf_pos < st.buf_len)
                return VCD_NUMBER; // the stopping character stays unread
        }
        c = vcd_getc(rd);
        if (c < 0 || !(vcd_is_digit(c) || c == '-')) {
            vcd_push_back(rd, c);
            return VCD_NUMBER;
        }
        rd->token.push_back((char)c);
    }
}

int vcd_skip_to_end(VcdReader *rd, int code)
{
    for (;;) {
        const char *word;
        size_t len;
        if (!rd->nocase && vcd_peek_word(rd, &word, &len)) {
            if (std::string_view(word, len) == "$end")
                return code;
            continue;
        }
        int r = vcd_read_word(rd);
        if (r != VCD_WORD)
            return r;
        if (rd->token == "$end")
            return code;
    }
}

bool vcd_plain_identifier(std::string_view text)
{
    if (text.empty())
        return false;
    unsigned char first = (unsigned char)text[0];
    if (!((vcd_char_class[first] & 0x03) || first == '_'))
        return false;
    for (size_t i = 1; i < text.size(); i++) {
        unsigned char c = (unsigned char)text[i];
        if (!((vcd_char_class[c] & 0x07) || c == '_' || c == '$'))
            return false;
    }
    return true;
}

static int read_timescale(VcdReader *rd)
{
    auto &st = rd->scan;
    st.timescale_seen = true;
    int r = vcd_read_number(rd);
    if (r != VCD_NUMBER)
        return r;
    int exponent;
    if (rd->token == "1")
        exponent = 0;
    else if (rd->token == "10")
        exponent = 1;
    else if (rd->token == "100")
        exponent = 2;
    else
        return hdtrace_error(rd, "bad timescale, expected 1, 10, or 100");
    r = vcd_read_word(rd);
    if (r != VCD_WORD)
        return r;
    static const TableRow units[] = {{"fs", 0}, {"ps", 3},  {"ns", 6},
                                     {"us", 9}, {"ms", 12}, {"s", 15}};
    int add = -1;
    for (const TableRow &u : units)
        if (rd->token == u.text)
            add = u.code;
    if (add < 0)
        return hdtrace_error(rd, "bad timescale, expected fs, ps, ns, us, ms, or s");
    st.time_exponent = exponent + add;
    rd->tvl_file = tvlWrtFileCreate(rd->output_name.c_str(), st.time_exponent, 7);
    if (!rd->tvl_file)
        hdtrace_library_failure(rd, "tvlFileCreate");
    st.root_region = tvlWrtGetRoot(rd->tvl_file);
    rd->current_region = st.root_region;
    return vcd_skip_to_end(rd, VCD_TIMESCALE);
}

static TvlRegion *create_region(VcdReader *rd, int kind, const char *name)
{
    TvlRegion *r = tvlWrtCreateRegion(rd->current_region, kind, name, "work", "", 0);
    if (!r)
        hdtrace_library_failure(rd, "tvlWrtCreateRegion");
    return r;
}

static int read_scope(VcdReader *rd)
{
    auto &st = rd->scan;
    if (!st.timescale_seen)
        hdtrace_fatal(rd, "scope encountered but timescale has not been set");
    vcd_complete_section(rd);
    int r = vcd_read_word(rd);
    if (r != VCD_WORD)
        return r;
    int kind = table_lookup(kScopeTypes, rd->token);
    if (kind < 0) {
        hdtrace_error(rd, "Error reading scope.  Defaulting to scope type module.");
        kind = 20;
    }
    int name_code = vcd_read_word(rd);
    if (name_code != VCD_WORD)
        return name_code;
    // Each piece of a dotted name is a region of its own.  A name of dots
    // alone would make no region and then leave its level count on the
    // enclosing one; it becomes one extended name instead.
    const std::string_view name = rd->token;
    int pieces = 0;
    auto make = [&](std::string_view piece) {
        std::string &region = st.region_name;
        bool keep = vcd_plain_identifier(piece) ||
                    (piece.size() >= 2 && piece.front() == '\\' && piece.back() == '\\');
        if (keep) {
            region.assign(piece);
        } else if (piece.front() == '\\') {
            region.assign(piece).push_back('\\');
        } else {
            region.assign(1, '\\');
            region.append(piece).push_back('\\');
        }
        rd->current_region = create_region(rd, kind, region.c_str());
        pieces++;
    };
    if (name.find_first_not_of('.') == std::string_view::npos) {
        make(name);
    } else {
        for (size_t start = 0; start <= name.size();) {
            size_t dot = std::min(name.find('.', start), name.size());
            if (dot > start)
                make(name.substr(start, dot - start));
            start = dot + 1;
        }
    }
    rd->current_region->user = pieces;
    if (st.scope_depth == -99)
        st.scope_depth = 0;
    st.scope_depth += pieces;
    return vcd_skip_to_end(rd, name_code);
}

static int read_upscope(VcdReader *rd)
{
    auto &st = rd->scan;
    // At the root no scope is open: the $upscope climbs one level too many.
    int levels = 1;
    if (rd->current_region && rd->current_region != st.root_region)
        levels = rd->current_region->user;
    st.scope_depth -= levels;
    if (st.scope_depth < 0)
        hdtrace_fatal(rd, "Unbalanced $scope/$upscope.  Too many $upscope declarations.");
    vcd_complete_section(rd);
    for (int i = 0; i < levels && rd->current_region && rd->current_region->parent; i++)
        rd->current_region = rd->current_region->parent;
    return vcd_skip_to_end(rd, VCD_UPSCOPE);
}

int vcd_definitions_step(VcdReader *rd)
{
    auto &st = rd->scan;
    int code = vcd_read_keyword(rd);
    switch (code) {
    case VCD_ERROR:
        return VCD_ERROR;
    case VCD_COMMENT:
        for (;;) {
            int r = vcd_read_word(rd);
            if (r != VCD_WORD)
                return r;
            if (rd->token == "$end")
                return VCD_COMMENT;
            if (rd->token == "dumpports" || rd->token == "-dumpports" || rd->token == "dumpport")
                rd->dumpports_seen = true;
        }
    case VCD_DATE:
    case VCD_VERSION:
    case VCD_VCDCLOSE:
    case VCD_SYNC:
        return vcd_skip_to_end(rd, code);
    case VCD_ENDDEFINITIONS:
        if (st.scope_depth != 0)
            hdtrace_warning(rd, "Unbalanced or missing $scope/$upscope declaration");
        // Arrays gathered since the last scope change still need their
        // signals, or their changes would have nowhere to go.
        vcd_complete_section(rd);
        return vcd_skip_to_end(rd, VCD_ENDDEFINITIONS);
    case VCD_SCOPE:
        return read_scope(rd);
    case VCD_TIMESCALE:
        return read_timescale(rd);
    case VCD_UPSCOPE:
        return read_upscope(rd);
    case VCD_VAR:
        return vcd_read_var(rd);
    default:
        return hdtrace_error(rd, "syntax error");
    }
}
