/*
 * rpcframe: building frames for the wire and checking frames read from it.
 * See rpcframe.h for the frame layout.  The buffers here are reused from
 * frame to frame and only grow.
 */
#include "rpcframe.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include <zlib.h>

int rpcframe_threshold = 4096;
long rpcframe_max_frame = 64L * 1024 * 1024;
std::string rpcframe_failure;

static uint32_t sequence;      /* last number sent */
static std::string elementBuf; /* the payload as one list element */
static std::vector<unsigned char> deflateBuf;
static std::string frameBuf; /* the frame text handed out */

uint32_t rpcframe_next_sequence(uint32_t prev)
{
    return prev == UINT32_MAX ? 1 : prev + 1;
}

/* Turns data into one list element in elementBuf. */
static int quote_element(const char *data, int dataLen, std::string *out)
{
    int flags = 0;
    int need = Tcl_ScanCountedElement(data, dataLen, &flags);
    if (need < 0) {
        return 0;
    }
    if (out->capacity() < 1024) {
        out->reserve(1024);
    }
    out->resize((size_t)need + 1);
    int got = Tcl_ConvertCountedElement(data, dataLen, &(*out)[0], flags);
    out->resize((size_t)got);
    return 1;
}

/* Records why a payload of len bytes cannot be framed; returns 0. */
static int too_large(size_t len)
{
    char text[160];
    if ((long)len > rpcframe_max_frame) {
        snprintf(text, sizeof text,
                 "too large for the frame cap: %zu bytes, the cap (KVO_RPCMaxFrame) is %ld bytes",
                 len, rpcframe_max_frame);
    } else {
        snprintf(text, sizeof text, "too long for the frame length field: %zu bytes, at most %ld",
                 len, RPCFRAME_MAX_FIELD);
    }
    rpcframe_failure = text;
    return 0;
}

/* Whether a payload (or frame body) of len bytes may be framed: a peer
 * with the same cap refuses anything larger. */
static int fits(size_t len)
{
    return (long)len <= rpcframe_max_frame && (long)len <= RPCFRAME_MAX_FIELD;
}

/* Appends the header fields and the blank before the payload. */
static int append_fields(std::string *out, char kind, uint32_t seq, const char *extra,
                         size_t payloadLen)
{
    char seqText[16];
    int seqLen = snprintf(seqText, sizeof seqText, "%lu", (unsigned long)seq);
    long length = seqLen + (long)payloadLen + 2;
    if (extra) {
        length += (long)strlen(extra) + 1;
    }
    if (!fits((size_t)length)) {
        return too_large((size_t)length);
    }
    char head[64];
    int headLen = snprintf(head, sizeof head, "%c %08ld %s%s%s ", kind, length, seqText,
                           extra ? " " : "", extra ? extra : "");
    out->append(head, (size_t)headLen);
    return 1;
}

/* Compresses elementBuf into deflateBuf (*zlen bytes of room) with one
 * stream kept for the process, reset for each frame. */
static int deflate_element(uLongf *zlen)
{
    static z_stream stream;
    static int ready;
    if (!ready) {
        if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
            Z_OK) {
            return 0;
        }
        ready = 1;
    } else if (deflateReset(&stream) != Z_OK) {
        return 0;
    }
    stream.next_in = (Bytef *)elementBuf.data();
    stream.avail_in = (uInt)elementBuf.size();
    stream.next_out = deflateBuf.data();
    stream.avail_out = (uInt)*zlen;
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END) {
        return 0;
    }
    *zlen = stream.total_out;
    return 1;
}

int build_frame(const char *data, int dataLen, char kind, const char **frame, int *frameLen,
                int *compressed)
{
    /* Quoting never makes the element shorter than the data. */
    if (!fits((size_t)dataLen)) {
        return too_large((size_t)dataLen);
    }
    if (!quote_element(data, dataLen, &elementBuf)) {
        rpcframe_failure = "not representable as a list element";
        return 0;
    }
    if (!fits(elementBuf.size())) {
        return too_large(elementBuf.size());
    }
    uint32_t seq = sequence = rpcframe_next_sequence(sequence);
    frameBuf.clear();

    const char *payload = elementBuf.data();
    size_t payloadLen = elementBuf.size();
    *compressed = 0;
    if (rpcframe_threshold >= 1 && elementBuf.size() >= (size_t)rpcframe_threshold) {
        uLong bound = compressBound((uLong)elementBuf.size());
        if (deflateBuf.size() < bound) {
            deflateBuf.resize(bound);
        }
        uLongf zlen = bound;
        /* The fastest level: on a local link the time zlib spends at the
         * default level far outweighs the bytes it saves, and every level
         * makes the same zlib stream format. */
        if (!deflate_element(&zlen)) {
            rpcframe_failure = "not compressed: zlib failed";
            return 0;
        }
        char raw[24];
        snprintf(raw, sizeof raw, "%lu", (unsigned long)elementBuf.size());
        if (!append_fields(&frameBuf, (char)toupper((unsigned char)kind), seq, raw, zlen)) {
            return 0;
        }
        payload = (const char *)deflateBuf.data();
        payloadLen = zlen;
        *compressed = 1;
    } else if (!append_fields(&frameBuf, kind, seq, nullptr, payloadLen)) {
        return 0;
    }
    frameBuf.append(payload, payloadLen);
    *frame = frameBuf.data();
    *frameLen = (int)frameBuf.size();
    return 1;
}

int build_error_frame(const char *errorInfo, Tcl_DString *ds, int code)
{
    std::string element;
    size_t infoLen = strlen(errorInfo);
    if (!fits(infoLen)) {
        return too_large(infoLen);
    }
    if (!quote_element(errorInfo, (int)infoLen, &element)) {
        rpcframe_failure = "not representable as a list element";
        return 0;
    }
    char codeText[16];
    snprintf(codeText, sizeof codeText, "%d", code);
    std::string head;
    uint32_t seq = sequence = rpcframe_next_sequence(sequence);
    if (!append_fields(&head, 'x', seq, codeText, element.size())) {
        return 0;
    }
    Tcl_DStringAppend(ds, head.data(), (int)head.size());
    Tcl_DStringAppend(ds, element.data(), (int)element.size());
    return 1;
}

int rpcframe_parse_header(const char *hdr, long *length)
{
    if (!strchr("earxEARX", hdr[0]) || hdr[0] == '\0' || hdr[1] != ' ') {
        return RPCFRAME_BAD;
    }
    long n = 0;
    for (int i = 2; i < RPCFRAME_HEADER_LEN; i++) {
        if (hdr[i] < '0' || hdr[i] > '9') {
            return RPCFRAME_BAD;
        }
        n = n * 10 + (hdr[i] - '0');
    }
    *length = n;
    return n > rpcframe_max_frame ? RPCFRAME_TOO_LARGE : RPCFRAME_OK;
}

/* Reads " digits" at body[*pos]; leaves *pos on the blank after them. */
static int parse_number(const char *body, long bodyLen, long *pos, long *value)
{
    long p = *pos;
    if (p >= bodyLen || body[p] != ' ') {
        return 0;
    }
    p++;
    long start = p, v = 0;
    while (p < bodyLen && body[p] >= '0' && body[p] <= '9') {
        if (p - start >= 10) {
            return 0;
        }
        v = v * 10 + (body[p] - '0');
        p++;
    }
    if (p == start || p >= bodyLen || body[p] != ' ') {
        return 0;
    }
    *pos = p;
    *value = v;
    return 1;
}

int rpcframe_parse_body(char kind, const char *body, long bodyLen, long *payloadOff, long *rawLen)
{
    long pos = 0, seq, raw = 0;
    if (!parse_number(body, bodyLen, &pos, &seq) || seq > (long)UINT32_MAX) {
        return RPCFRAME_BAD;
    }
    if (isupper((unsigned char)kind)) {
        if (!parse_number(body, bodyLen, &pos, &raw)) {
            return RPCFRAME_BAD;
        }
        long zlen = bodyLen - (pos + 1);
        if (raw > zlen * RPCFRAME_MAX_INFLATE_RATIO) {
            return RPCFRAME_BAD;
        }
        *rawLen = raw;
        if (raw > rpcframe_max_frame) {
            return RPCFRAME_TOO_LARGE;
        }
    }
    *payloadOff = pos + 1;
    return RPCFRAME_OK;
}

int rpcframe_inflate(const char *data, long dataLen, long rawLen, std::string *out)
{
    out->resize((size_t)rawLen + 1);
    uLongf got = (uLongf)rawLen;
    int rc = uncompress((Bytef *)&(*out)[0], &got, (const Bytef *)data, (uLong)dataLen);
    if (rc != Z_OK || got != (uLongf)rawLen) {
        return 0;
    }
    out->resize((size_t)rawLen);
    return 1;
}

std::string rpcframe_escape(const char *data, size_t len, int keepLayout)
{
    std::string out;
    out.reserve(len);
    for (size_t i = 0; i < len; i++) {
        unsigned char c = (unsigned char)data[i];
        if (c == '\\') {
            out += "\\\\";
        } else if ((c >= 0x20 && c < 0x7f) || (keepLayout && (c == '\n' || c == '\t'))) {
            out += (char)c;
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}
