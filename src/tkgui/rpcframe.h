/*
 * rpcframe: the bytes of one RPC frame, built and checked.
 *
 * A frame is "K LLLLLLLL SEQ [RAW|CODE] PAYLOAD": a kind letter, an
 * 8-digit length of everything after the first 10 bytes, the sender's
 * sequence number, the raw length of a compressed payload or the code of
 * an error announcement, and the payload as one Tcl list element
 * (zlib-compressed for the upper-case kinds).  This module owns the
 * process-wide sequence counter, the compression threshold, the size cap
 * for frames read from a peer, and the reusable build buffers.  It knows
 * nothing about channels.
 */
#ifndef HDLINK_RPCFRAME_H
#define HDLINK_RPCFRAME_H

#include <cstddef>
#include <cstdint>
#include <string>

#include <tcl.h>

/* Bytes before the length-counted part of a frame: kind, blank, 8 digits. */
enum { RPCFRAME_HEADER_LEN = 10 };

/* Largest length the 8-digit field can carry. */
const long RPCFRAME_MAX_FIELD = 99999999L;

/* Largest ratio of inflated to deflated size that zlib can produce. */
const long RPCFRAME_MAX_INFLATE_RATIO = 1032;

/* Frames of at least this many payload bytes are compressed; 0 or less
 * turns compression off. */
extern int rpcframe_threshold;

/* Frames (and inflated payloads) longer than this are refused on input,
 * and not built for output; the setting KVO_RPCMaxFrame changes it. */
extern long rpcframe_max_frame;

/* Why the last build_frame or build_error_frame failed, as the end of a
 * sentence ("too large for the frame cap: ..."). */
extern std::string rpcframe_failure;

/* Outcomes of the header and body checks. */
enum { RPCFRAME_BAD = 0, RPCFRAME_OK = 1, RPCFRAME_TOO_LARGE = -1 };

/* The sequence number that follows prev: 0 is never sent, so after
 * 4294967295 comes 1. */
uint32_t rpcframe_next_sequence(uint32_t prev);

/*
 * build_frame --
 *   Builds a frame of the given lower-case kind ('e', 'a', 'r') with data
 *   as its payload.  Returns 1 with *frame and *frameLen set to the frame
 *   text (valid until the next call) and *compressed telling whether the
 *   payload was compressed; returns 0 when the frame could not be built
 *   (larger than the frame cap, too long for the length field, or zlib
 *   failed), with the reason in rpcframe_failure.
 */
int build_frame(const char *data, int dataLen, char kind, const char **frame, int *frameLen,
                int *compressed);

/*
 * build_error_frame --
 *   Appends an 'x' frame announcing the code and errorInfo text to ds.
 *   Returns 0 (leaving ds as it was) when it is too long to frame, with
 *   the reason in rpcframe_failure.
 */
int build_error_frame(const char *errorInfo, Tcl_DString *ds, int code);

/*
 * rpcframe_parse_header --
 *   Checks the 10 header bytes strictly (a kind letter of the eight,
 *   blank, exactly 8 digits) and the length against the cap.  Returns
 *   RPCFRAME_OK with *length set, RPCFRAME_TOO_LARGE with *length set when
 *   a well-formed length is above the cap, else RPCFRAME_BAD.
 */
int rpcframe_parse_header(const char *hdr, long *length);

/*
 * rpcframe_parse_body --
 *   Checks the length-counted part of a frame of the given kind: blank,
 *   sequence digits, blank, and for a compressed kind the raw length
 *   digits and a blank.  Returns RPCFRAME_OK with *payloadOff (offset of
 *   the payload in body) and, for compressed kinds, *rawLen set; else
 *   RPCFRAME_BAD.  A raw length above what deflate can yield from the
 *   payload's size is refused; one above the cap gives RPCFRAME_TOO_LARGE
 *   with *rawLen set.
 */
int rpcframe_parse_body(char kind, const char *body, long bodyLen, long *payloadOff, long *rawLen);

/*
 * rpcframe_inflate --
 *   Uncompresses a payload into out, which must come out exactly rawLen
 *   bytes long.  Returns 1 on success, 0 otherwise.
 */
int rpcframe_inflate(const char *data, long dataLen, long rawLen, std::string *out);

/*
 * rpcframe_escape --
 *   The bytes as printable text: backslash and bytes outside printable
 *   ASCII become "\\" and "\xHH", so that a peer's bytes shown on a
 *   terminal cannot act on it.  With keepLayout, line ends and tabs stay
 *   as they are (for scripts).
 */
std::string rpcframe_escape(const char *data, size_t len, int keepLayout);

#endif
