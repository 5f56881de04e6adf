/*
 * rpcconn: connection records, the channel handler kvo_DoIt, accept and
 * close, the response stack and the trace lines.
 *
 * Everything runs in the one thread of the Tcl event loop, and re-enters
 * itself: an evaluation started here may issue a blocking call that serves
 * the event loop, which runs kvo_DoIt again, possibly for the same
 * connection.  So every use of a record is wrapped in Tcl_Preserve and
 * Tcl_Release, records are freed only through Tcl_EventuallyFree, and a
 * frame is copied out of the connection's read buffer before anything is
 * evaluated.
 */
#include "rpcconn.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

std::string rpc_process_name;
int rpc_trace_flags;
FILE *rpc_trace_stream;
int rpc_trace_error;
Tcl_HashTable *rpc_connections;

static int finalizing;
static std::string inflateBuf;

/* Call-site numbers printed in the error lines. */
enum { SITE_READ_HEADER = 1, SITE_READ_BODY = 2, SITE_WRITE = 3 };

enum FrameState { FRAME_READY, FRAME_WAIT, FRAME_GONE };

const char *rpc_base_name(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

static FILE *trace_file()
{
    return rpc_trace_stream ? rpc_trace_stream : stderr;
}

/* A trace file that could not take a line (a full disk) is not put in
** place when the trace ends, and its reason is said then.  The caller's
** errno is kept: a line may tell of a failure it goes on to report. */
static void trace_end_line(FILE *f, int callers_errno)
{
    if ((fflush(f) != 0 || ferror(f)) && f != stderr && !rpc_trace_error)
        rpc_trace_error = errno ? errno : EIO;
    errno = callers_errno;
}

void rpc_trace(const char *fmt, ...)
{
    int saved = errno;
    FILE *f = trace_file();
    errno = 0;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(f, fmt, ap);
    va_end(ap);
    trace_end_line(f, saved);
}

/* Writes bytes that may hold anything, framed as "<...>" lines are. */
static void trace_bytes(const char *prefix, const char *data, size_t len, const char *suffix)
{
    int saved = errno;
    FILE *f = trace_file();
    errno = 0;
    fputs(prefix, f);
    fwrite(data, 1, len, f);
    fputs(suffix, f);
    trace_end_line(f, saved);
}

static const char *pname()
{
    return rpc_process_name.c_str();
}

static char *copy_text(const char *s)
{
    if (!s) {
        return nullptr;
    }
    size_t n = strlen(s) + 1;
    char *p = (char *)ckalloc((unsigned)n);
    memcpy(p, s, n);
    return p;
}

rpc_connection *rpc_find(const char *name)
{
    if (!rpc_connections || !name) {
        return nullptr;
    }
    Tcl_HashEntry *e = Tcl_FindHashEntry(rpc_connections, name);
    return e ? (rpc_connection *)Tcl_GetHashValue(e) : nullptr;
}

static void free_responses(rpc_response *r)
{
    while (r) {
        rpc_response *next = r->next;
        Tcl_DStringFree(&r->text);
        Tcl_DStringFree(&r->error_info);
        ckfree((char *)r);
        r = next;
    }
}

static void channel_closed(ClientData clientData);

/* Evaluates a script prefix at global level with the channel name
 * appended as one more list element. */
static int eval_with_name(Tcl_Interp *interp, const char *prefix, const char *name)
{
    Tcl_DString script;
    Tcl_DStringInit(&script);
    Tcl_DStringAppend(&script, prefix, -1);
    Tcl_DStringAppendElement(&script, name);
    int code =
        Tcl_EvalEx(interp, Tcl_DStringValue(&script), Tcl_DStringLength(&script), TCL_EVAL_GLOBAL);
    Tcl_DStringFree(&script);
    return code;
}

/* Release procedure of a record: the last user has let go of it. */
static void free_connection(char *p)
{
    rpc_connection *conn = (rpc_connection *)p;
    if (!conn->channel_gone) {
        Tcl_DeleteCloseHandler(conn->read_channel, channel_closed, conn);
        if (!finalizing && !Tcl_InterpDeleted(conn->interp)) {
            Tcl_UnregisterChannel(conn->interp, conn->read_channel);
        }
    }
    free_responses(conn->responses);
    free_responses(conn->spare_responses);
    Tcl_DStringFree(&conn->pending_error_info);
    if (conn->body) {
        ckfree(conn->body);
    }
    if (conn->connect_proc) {
        ckfree(conn->connect_proc);
    }
    if (conn->close_proc) {
        ckfree(conn->close_proc);
    }
    ckfree(conn->name);
    ckfree((char *)conn);
}

/* Retires the connection; the close procedure runs only when asked. */
static void retire_connection(rpc_connection *conn, int runCloseProc)
{
    if (conn->closed) {
        return;
    }
    Tcl_Interp *interp = conn->interp;
    Tcl_Preserve(conn);
    conn->closed = 1;
    conn->waiting = 0;
    Tcl_Obj *saved = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(saved);
    if (runCloseProc && conn->close_proc && !finalizing && !Tcl_InterpDeleted(interp)) {
        if (eval_with_name(interp, conn->close_proc, conn->name) != TCL_OK) {
            fprintf(stderr, "RPC(%s): Error executing closeProc %s: %s\n", pname(),
                    conn->close_proc, Tcl_GetStringResult(interp));
        }
    }
    if (conn->close_proc) {
        ckfree(conn->close_proc);
        conn->close_proc = nullptr;
    }
    if (rpc_connections) {
        Tcl_HashEntry *e = Tcl_FindHashEntry(rpc_connections, conn->name);
        if (e && Tcl_GetHashValue(e) == conn) {
            Tcl_DeleteHashEntry(e);
        }
    }
    if (!conn->channel_gone && !conn->listening) {
        Tcl_DeleteChannelHandler(conn->read_channel, kvo_DoIt, conn);
    }
    /* Responses stay until the record is freed, so that a blocking call
     * whose answer came just before the close still gets it. */
    Tcl_EventuallyFree(conn, free_connection);
    Tcl_SetObjResult(interp, saved);
    Tcl_DecrRefCount(saved);
    Tcl_Release(conn);
}

void close_connection(rpc_connection *conn)
{
    retire_connection(conn, 1);
}

/* Close handler of every RPC channel: a script (or Tcl itself) closed the
 * channel, so the record must not touch it again. */
static void channel_closed(ClientData clientData)
{
    rpc_connection *conn = (rpc_connection *)clientData;
    conn->channel_gone = 1;
    if (finalizing || conn->closed) {
        return;
    }
    /* A server socket's close procedure is meant for its connections. */
    retire_connection(conn, !conn->listening);
}

void rpc_finalize(ClientData)
{
    finalizing = 1;
}

rpc_connection *rpc_alloc_connection(Tcl_Interp *interp, const char *closeProc, int listening)
{
    rpc_connection *conn = (rpc_connection *)ckalloc(sizeof(rpc_connection));
    memset(conn, 0, sizeof *conn);
    conn->interp = interp;
    conn->close_proc = copy_text(closeProc);
    Tcl_DStringInit(&conn->pending_error_info);
    conn->listening = (unsigned char)listening;
    conn->phase = RPC_READ_HEADER;
    return conn;
}

void rpc_discard_connection(rpc_connection *conn)
{
    conn->channel_gone = 1;
    conn->name = copy_text("");
    free_connection((char *)conn);
}

void rpc_attach_channel(rpc_connection *conn, Tcl_Channel chan)
{
    conn->read_channel = conn->write_channel = chan;
    conn->name = copy_text(Tcl_GetChannelName(chan));
    if (!rpc_connections) {
        rpc_connections = (Tcl_HashTable *)ckalloc(sizeof(Tcl_HashTable));
        Tcl_InitHashTable(rpc_connections, TCL_STRING_KEYS);
    }
    int isNew;
    Tcl_HashEntry *e = Tcl_CreateHashEntry(rpc_connections, conn->name, &isNew);
    if (!isNew) {
        /* Channel names are unique among open channels, so an earlier
         * record of this name belongs to a channel that is gone. */
        rpc_connection *old = (rpc_connection *)Tcl_GetHashValue(e);
        old->closed = 1;
        old->channel_gone = 1;
        Tcl_EventuallyFree(old, free_connection);
    }
    Tcl_SetHashValue(e, conn);
    Tcl_CreateCloseHandler(chan, channel_closed, conn);
    if (!conn->listening) {
        /* Every frame is one write; holding back a small frame until the
         * previous one is acknowledged only adds the peer's delayed
         * acknowledgement to the call's round trip. */
        ClientData handle;
        int one = 1;
        if (Tcl_GetChannelHandle(chan, TCL_READABLE, &handle) == TCL_OK) {
            setsockopt((int)(intptr_t)handle, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        }
    }
}

void rpc_watch(rpc_connection *conn)
{
    Tcl_CreateChannelHandler(conn->read_channel, TCL_READABLE | TCL_EXCEPTION, kvo_DoIt, conn);
}

int kvo_RPCClose(Tcl_Interp *interp, const char *name)
{
    if (rpc_trace_flags & RPC_TRACE_TRACE) {
        rpc_trace("trace(%s): %s:%d\"%s\" %s\n", pname(), rpc_base_name(__FILE__), __LINE__,
                  "kvo_RPCClose", name ? name : "");
    }
    if (!name || !rpc_connections) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("Bad channelName to kvo_RPCClose", -1));
        return TCL_ERROR;
    }
    rpc_connection *conn = rpc_find(name);
    if (!conn) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("kvo_RPCClose: Bad channel %s", name));
        return TCL_ERROR;
    }
    close_connection(conn);
    return TCL_OK;
}

/* ---- response stack ---- */

void push_response(rpc_connection *conn, const char *text, int textLen, int code,
                   const char *errorInfo, int errorInfoLen)
{
    rpc_response *r = conn->spare_responses;
    if (r) {
        conn->spare_responses = r->next;
        Tcl_DStringSetLength(&r->text, 0);
        Tcl_DStringSetLength(&r->error_info, 0);
    } else {
        r = (rpc_response *)ckalloc(sizeof(rpc_response));
        Tcl_DStringInit(&r->text);
        Tcl_DStringInit(&r->error_info);
    }
    r->code = code;
    Tcl_DStringAppend(&r->text, text, textLen);
    Tcl_DStringAppend(&r->error_info, errorInfo, errorInfoLen);
    r->next = conn->responses;
    conn->responses = r;
    if (rpc_trace_flags & RPC_TRACE_RESPONSE) {
        rpc_trace("Push Response (%s,%s): <%d> <%s>\n", pname(), conn->name, code,
                  Tcl_DStringValue(&r->text));
    }
}

int pop_response(rpc_connection *conn, Tcl_DString *text, Tcl_DString *errorInfo, int *found)
{
    rpc_response *r = conn->responses;
    if (!r) {
        *found = 0;
        if (rpc_trace_flags & RPC_TRACE_RESPONSE) {
            rpc_trace("Pop Response (%s,%s) <%d> <%s>\n", pname(), conn->name, 1, "<NULL>");
        }
        return TCL_ERROR;
    }
    *found = 1;
    conn->responses = r->next;
    r->next = conn->spare_responses;
    conn->spare_responses = r;
    Tcl_DStringAppend(text, Tcl_DStringValue(&r->text), Tcl_DStringLength(&r->text));
    Tcl_DStringAppend(errorInfo, Tcl_DStringValue(&r->error_info),
                      Tcl_DStringLength(&r->error_info));
    if (rpc_trace_flags & RPC_TRACE_RESPONSE) {
        rpc_trace("Pop Response (%s,%s) <%d> <%s>\n", pname(), conn->name, r->code,
                  Tcl_DStringValue(&r->text));
    }
    return r->code;
}

/* ---- writing ---- */

/* The write trace line of one frame. */
static void trace_write(rpc_connection *conn, const char *frame, int len, int compressed)
{
    if (!(rpc_trace_flags & RPC_TRACE_WRITE)) {
        return;
    }
    char prefix[256];
    snprintf(prefix, sizeof prefix, "write(%s,%s): <", pname(), conn->name);
    if (compressed) {
        /* The compressed bytes are no text: show the fields only. */
        int blanks = 0, cut = 0;
        while (cut < len && blanks < 4) {
            if (frame[cut++] == ' ') {
                blanks++;
            }
        }
        trace_bytes(prefix, frame, (size_t)cut, " ?compressed?>\n");
    } else {
        trace_bytes(prefix, frame, (size_t)len, ">\n");
    }
}

/* Writes bytes with one channel write and flushes them. */
static int write_bytes(rpc_connection *conn, const char *bytes, int len, int line)
{
    int ok;
    if (conn->channel_gone || conn->closed) {
        Tcl_SetErrno(EPIPE);
        ok = 0;
    } else {
        ok = Tcl_Write(conn->write_channel, bytes, len) == len &&
             Tcl_Flush(conn->write_channel) == TCL_OK;
    }
    if (!ok) {
        int e = Tcl_GetErrno();
        fprintf(stderr, "RPC(%s): Write Error (line %d): %d %s (pid %d)\n", pname(), line, e,
                strerror(e), (int)getpid());
    }
    return ok;
}

int rpc_write_frame(rpc_connection *conn, const char *frame, int len, int compressed, int line)
{
    trace_write(conn, frame, len, compressed);
    return write_bytes(conn, frame, len, line);
}

/* ---- reading ---- */

/* A frame that breaks the format: stop reading and close the connection
 * from a queued event, outside whatever is running now. */
struct CondemnEvent {
    Tcl_Event header;
    rpc_connection *conn;
};

static int condemn_event(Tcl_Event *ev, int)
{
    rpc_connection *conn = ((CondemnEvent *)ev)->conn;
    close_connection(conn);
    Tcl_Release(conn);
    return 1;
}

static void condemn(rpc_connection *conn)
{
    conn->condemned = 1;
    conn->waiting = 0;
    conn->bad_header = 1;
    Tcl_DeleteChannelHandler(conn->read_channel, kvo_DoIt, conn);
    CondemnEvent *ev = (CondemnEvent *)ckalloc(sizeof(CondemnEvent));
    ev->header.proc = condemn_event;
    ev->header.nextPtr = nullptr;
    ev->conn = conn;
    Tcl_Preserve(conn);
    Tcl_QueueEvent(&ev->header, TCL_QUEUE_TAIL);
}

static void bad_frame(rpc_connection *conn)
{
    /* The header comes from the peer: shown escaped, it cannot put
     * control sequences on the user's terminal. */
    fprintf(stderr, "kvo_DoIt: incorrect read of header! lenbuf=%s\n",
            rpcframe_escape(conn->header, RPCFRAME_HEADER_LEN, 0).c_str());
    condemn(conn);
}

/* A well-formed frame larger than the cap: not read, so the connection
 * cannot go on; a call waiting on it is told why. */
static void frame_too_large(rpc_connection *conn, long length)
{
    fprintf(stderr,
            "RPC(%s): channel %s: frame of %ld bytes refused, above the frame cap of %ld bytes "
            "(KVO_RPCMaxFrame)\n",
            pname(), conn->name, length, rpcframe_max_frame);
    conn->too_large = length;
    condemn(conn);
}

static void read_error(rpc_connection *conn, int err, int line)
{
    fprintf(stderr, "RPC(%s): channel %s read error: (%d) %s (line %d)\n", pname(), conn->name, err,
            strerror(err), line);
    kvo_RPCClose(conn->interp, conn->name);
}

/* Reads what the channel has, up to want bytes; -1 after a read error
 * (the connection is then closed). */
static int read_some(rpc_connection *conn, char *buf, int want, int line)
{
    int n = Tcl_Read(conn->read_channel, buf, want);
    if (n < 0) {
        int e = Tcl_GetErrno();
        if (e == EAGAIN || e == EWOULDBLOCK) {
            return 0;
        }
        read_error(conn, e, line);
        return -1;
    }
    return n;
}

/* After a short read: end of file or an empty read that did not block
 * closes the connection; otherwise the rest comes with a later event. */
static FrameState short_read(rpc_connection *conn, int lastRead, int line)
{
    if (Tcl_Eof(conn->read_channel)) {
        kvo_RPCClose(conn->interp, conn->name);
        return FRAME_GONE;
    }
    if (lastRead == 0 && !Tcl_InputBlocked(conn->read_channel)) {
        read_error(conn, Tcl_GetErrno(), line);
        return FRAME_GONE;
    }
    return FRAME_WAIT;
}

/* Takes in what has arrived of the current frame. */
static FrameState read_frame(rpc_connection *conn)
{
    if (conn->phase == RPC_READ_HEADER) {
        int n = read_some(conn, conn->header + conn->header_have,
                          RPCFRAME_HEADER_LEN - conn->header_have, SITE_READ_HEADER);
        if (n < 0) {
            return FRAME_GONE;
        }
        conn->header_have += n;
        if (conn->header_have < RPCFRAME_HEADER_LEN) {
            return short_read(conn, n, SITE_READ_HEADER);
        }
        long len;
        int verdict = rpcframe_parse_header(conn->header, &len);
        if (verdict == RPCFRAME_TOO_LARGE) {
            frame_too_large(conn, len);
            return FRAME_GONE;
        }
        if (verdict != RPCFRAME_OK) {
            bad_frame(conn);
            return FRAME_GONE;
        }
        if (conn->body_cap < len + 1) {
            long cap = len + 1 < 1024 ? 1024 : len + 1;
            char *p = (char *)attemptckrealloc(conn->body, (unsigned)cap);
            if (!p) {
                bad_frame(conn);
                return FRAME_GONE;
            }
            conn->body = p;
            conn->body_cap = cap;
        }
        conn->body_len = len;
        conn->body_have = 0;
        conn->phase = RPC_READ_BODY;
    }
    int n = 1;
    while (conn->body_have < conn->body_len) {
        n = read_some(conn, conn->body + conn->body_have, (int)(conn->body_len - conn->body_have),
                      SITE_READ_BODY);
        if (n < 0) {
            return FRAME_GONE;
        }
        if (n == 0) {
            break;
        }
        conn->body_have += n;
    }
    if (conn->body_have < conn->body_len) {
        return short_read(conn, n, SITE_READ_BODY);
    }
    conn->body[conn->body_len] = '\0';
    conn->phase = RPC_READ_HEADER;
    conn->header_have = 0;
    return FRAME_READY;
}

static void trace_status(int code)
{
    if (rpc_trace_flags & RPC_TRACE_STATUS) {
        rpc_trace("status(%s): %d\n", pname(), code);
    }
}

static void trace_result(Tcl_Interp *interp)
{
    if (rpc_trace_flags & RPC_TRACE_RESULT) {
        rpc_trace("reponse(%s): \"%s\"\n", pname(), Tcl_GetStringResult(interp));
    }
}

/* Sends the outcome of an evaluated request: an 'x' frame first when it
 * failed, then the 'r' frame with the result. */
static void send_response(rpc_connection *conn, int code)
{
    Tcl_Interp *interp = conn->interp;
    Tcl_Obj *result = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(result);
    Tcl_DString errorFrame;
    Tcl_DStringInit(&errorFrame);
    if (code != TCL_OK) {
        const char *info = Tcl_GetVar2(interp, "errorInfo", nullptr, TCL_GLOBAL_ONLY);
        if (!build_error_frame(info ? info : "", &errorFrame, code)) {
            /* Without its 'x' frame the failure would arrive as a success. */
            std::string why = "errorInfo " + rpcframe_failure;
            build_error_frame(why.c_str(), &errorFrame, code);
        }
        /* Resetting first: a reset copies the interpreter's pending
         * errorInfo into the variable and would undo the clearing. */
        Tcl_ResetResult(interp);
        Tcl_SetVar2(interp, "errorInfo", nullptr, "", TCL_GLOBAL_ONLY);
    }
    int len;
    const char *text = Tcl_GetStringFromObj(result, &len);
    const char *frame;
    int frameLen, compressed;
    int built = build_frame(text, len, 'r', &frame, &frameLen, &compressed);
    if (!built) {
        /* The caller waits for an answer: say why there is none. */
        Tcl_DStringSetLength(&errorFrame, 0);
        std::string msg = "RPC result " + rpcframe_failure;
        build_error_frame(msg.c_str(), &errorFrame, TCL_ERROR);
        built = build_frame(msg.data(), (int)msg.size(), 'r', &frame, &frameLen, &compressed);
    }
    if (!built) {
        Tcl_DStringFree(&errorFrame);
        Tcl_DecrRefCount(result);
        return;
    }
    /* Both frames go in one write: a second small write would wait for
     * the peer's delayed acknowledgement of the first. */
    int errorLen = Tcl_DStringLength(&errorFrame);
    if (errorLen > 0) {
        trace_write(conn, Tcl_DStringValue(&errorFrame), errorLen, 0);
        trace_write(conn, frame, frameLen, compressed);
        Tcl_DStringAppend(&errorFrame, frame, frameLen);
        write_bytes(conn, Tcl_DStringValue(&errorFrame), Tcl_DStringLength(&errorFrame),
                    SITE_WRITE);
    } else {
        rpc_write_frame(conn, frame, frameLen, compressed, SITE_WRITE);
    }
    Tcl_DStringFree(&errorFrame);
    Tcl_DecrRefCount(result);
}

/* Dispatches the frame now complete in the connection's buffer. */
static void dispatch_frame(rpc_connection *conn)
{
    Tcl_Interp *interp = conn->interp;
    char kind = conn->header[0];
    long off, rawLen = 0;
    int verdict = rpcframe_parse_body(kind, conn->body, conn->body_len, &off, &rawLen);
    if (verdict == RPCFRAME_TOO_LARGE) {
        frame_too_large(conn, rawLen);
        return;
    }
    if (verdict != RPCFRAME_OK) {
        bad_frame(conn);
        return;
    }
    const char *payload = conn->body + off;
    long payloadLen = conn->body_len - off;
    if (isupper((unsigned char)kind)) {
        if (!rpcframe_inflate(payload, payloadLen, rawLen, &inflateBuf)) {
            bad_frame(conn);
            return;
        }
        payload = inflateBuf.data();
        payloadLen = rawLen;
    }

    /* Copy everything out: what runs below may read further frames of
     * this connection into its buffer. */
    std::string traceText;
    if (rpc_trace_flags) {
        traceText.assign(conn->header, RPCFRAME_HEADER_LEN);
        traceText.append(conn->body, (size_t)off);
        traceText.append(payload, (size_t)payloadLen);
    }
    Tcl_Obj *list = Tcl_NewStringObj(payload, (int)payloadLen);
    Tcl_IncrRefCount(list);
    int objc = 0;
    Tcl_Obj **objv = nullptr;
    int listOk = Tcl_ListObjGetElements(nullptr, list, &objc, &objv) == TCL_OK;
    Tcl_Obj *first = listOk && objc > 0 ? objv[0] : Tcl_NewObj();
    Tcl_IncrRefCount(first);
    auto readTrace = [&]() {
        if (rpc_trace_flags & RPC_TRACE_READ) {
            char prefix[256];
            snprintf(prefix, sizeof prefix, "read(%s,%s): <", pname(), conn->name);
            trace_bytes(prefix, traceText.data(), traceText.size(), ">\n");
        }
    };
    /* A request should carry exactly one complete command; it is still
     * evaluated when it does not. */
    auto checkRequest = [&](const char *warning) {
        if (!(listOk && objc == 1 && Tcl_CommandComplete(Tcl_GetString(first)))) {
            int len;
            const char *text = Tcl_GetStringFromObj(list, &len);
            fprintf(stderr, warning, pname(), rpcframe_escape(text, (size_t)len, 1).c_str());
        }
        readTrace();
    };

    switch (kind) {
    case 'e':
    case 'E': {
        checkRequest("RPC(%s): Bad RPC command received! (%s)\n");
        int code;
        if (listOk) {
            code = Tcl_EvalObjEx(interp, first, TCL_EVAL_GLOBAL);
        } else {
            /* Nothing to evaluate, but the caller waits for an answer. */
            Tcl_ListObjLength(interp, list, &objc);
            Tcl_SetVar2Ex(interp, "errorInfo", nullptr, Tcl_GetObjResult(interp), TCL_GLOBAL_ONLY);
            code = TCL_ERROR;
        }
        trace_status(code);
        trace_result(interp);
        if (!conn->closed) {
            send_response(conn, code);
        }
        break;
    }
    case 'a':
    case 'A': {
        checkRequest("RPC(%s): Bad Async RPC command received! (%s)\n");
        Tcl_Obj *old = Tcl_GetVar2Ex(interp, "rpcFile", nullptr, TCL_GLOBAL_ONLY);
        if (old) {
            Tcl_IncrRefCount(old);
        }
        Tcl_SetVar2(interp, "rpcFile", nullptr, conn->name, TCL_GLOBAL_ONLY);
        if (listOk) {
            int code = Tcl_EvalObjEx(interp, first, TCL_EVAL_GLOBAL);
            trace_status(code);
            trace_result(interp);
        }
        if (old) {
            Tcl_SetVar2Ex(interp, "rpcFile", nullptr, old, TCL_GLOBAL_ONLY);
            Tcl_DecrRefCount(old);
        }
        break;
    }
    case 'r':
    case 'R': {
        readTrace();
        conn->waiting = 0;
        int len;
        const char *text = Tcl_GetStringFromObj(first, &len);
        push_response(conn, text, len, conn->pending_code,
                      Tcl_DStringValue(&conn->pending_error_info),
                      Tcl_DStringLength(&conn->pending_error_info));
        conn->pending_code = 0;
        Tcl_DStringSetLength(&conn->pending_error_info, 0);
        if (rpc_trace_flags & RPC_TRACE_RESULT) {
            rpc_trace("reponse(%s): \"%s\"\n", pname(), Tcl_DStringValue(&conn->responses->text));
        }
        break;
    }
    case 'x': {
        readTrace();
        conn->pending_code = (int)strtol(Tcl_GetString(first), nullptr, 10);
        trace_status(conn->pending_code);
        Tcl_DStringSetLength(&conn->pending_error_info, 0);
        if (listOk && objc > 1) {
            int len;
            const char *info = Tcl_GetStringFromObj(objv[1], &len);
            Tcl_DStringAppend(&conn->pending_error_info, info, len);
        }
        break;
    }
    default: /* 'X' */
        readTrace();
        break;
    }
    Tcl_DecrRefCount(first);
    Tcl_DecrRefCount(list);
}

void kvo_DoIt(ClientData clientData, int mask)
{
    rpc_connection *conn = (rpc_connection *)clientData;
    if (conn->closed || conn->condemned) {
        return;
    }
    Tcl_Interp *interp = conn->interp;
    if (mask == TCL_EXCEPTION && Tcl_Eof(conn->read_channel)) {
        kvo_RPCClose(interp, conn->name);
        return;
    }
    Tcl_Preserve(conn);
    Tcl_Obj *saved = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(saved);
    Tcl_ResetResult(interp);
    for (;;) {
        if (rpc_trace_flags & RPC_TRACE_TRACE) {
            rpc_trace("attempt read(%s,%s):\n", pname(), conn->name);
        }
        if (read_frame(conn) != FRAME_READY) {
            break;
        }
        dispatch_frame(conn);
        Tcl_ResetResult(interp);
        if (conn->closed) {
            conn->waiting = 0;
            break;
        }
        if (conn->condemned || Tcl_InputBuffered(conn->read_channel) <= 0) {
            break;
        }
    }
    Tcl_SetObjResult(interp, saved);
    Tcl_DecrRefCount(saved);
    Tcl_Release(conn);
}

void kvo_MakeConnection(ClientData clientData, Tcl_Channel chan, char *, int)
{
    rpc_connection *server = (rpc_connection *)clientData;
    Tcl_Interp *interp = server->interp;
    RPC_TRACE_ENTRY("kvo_MakeConnection");
    if (Tcl_SetChannelOption(interp, chan, "-blocking", "0") != TCL_OK ||
        Tcl_SetChannelOption(interp, chan, "-translation", "binary") != TCL_OK) {
        fprintf(stderr, "RPC(%s): set channel error: %s\n", pname(), Tcl_GetStringResult(interp));
    }
    Tcl_RegisterChannel(interp, chan);
    rpc_connection *conn = rpc_alloc_connection(interp, server->close_proc, 0);
    rpc_attach_channel(conn, chan);
    rpc_watch(conn);
    if (server->connect_proc) {
        Tcl_Preserve(conn);
        Tcl_Obj *saved = Tcl_GetObjResult(interp);
        Tcl_IncrRefCount(saved);
        int code = eval_with_name(interp, server->connect_proc, conn->name);
        if (code != TCL_OK) {
            Tcl_BackgroundException(interp, code);
        }
        Tcl_SetObjResult(interp, saved);
        Tcl_DecrRefCount(saved);
        Tcl_Release(conn);
    }
    if (server->sigio && !conn->closed) {
        ClientData handle;
        Tcl_GetChannelHandle(chan, TCL_WRITABLE, &handle);
    }
}
