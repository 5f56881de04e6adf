/*
 * hdlink: the package entry of the RPC extension, its Tcl commands, and
 * the blocking and asynchronous calls kvo_RPC and kvo_RDO.  Frames live
 * in rpcframe, connections and their channel handler in rpcconn.
 */
#include "hdlink.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "namedfile.h"
#include "rpcconn.h"

/* Call-site numbers printed in the error lines. */
enum { SITE_RPC_WRITE = 10, SITE_RDO_WRITE = 11 };

// The pointer reaches into rpc_process_name and goes stale once kvo_RPCInit or kvo_RPCProcessName
// assigns a new name, so it is fetched afresh for each message and not kept.
static const char *pname()
{
    return rpc_process_name.c_str();
}

// Replaces whatever result the interpreter held. It returns TCL_ERROR so that a caller can set the
// message and leave in one statement.
static int set_error(Tcl_Interp *interp, const std::string &msg)
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj(msg.data(), (int)msg.size()));
    return TCL_ERROR;
}

/* Whether word is a prefix of option (so "-e" stands for "-events"). */
static int is_prefix(const char *word, const char *option)
{
    size_t n = strlen(word);
    // With options that share a beginning, the order of the tests decides: "-t" or "-timeout" is
    // taken by the test for "-timeout", while "-timeoutR" is too long for that one and matches
    // "-timeoutReturn".
    return n <= strlen(option) && strncmp(word, option, n) == 0;
}

/* A TCP port: decimal digits only, at most 65535. */
static int parse_port(const char *word, int *port)
{
    long v = 0;
    if (!*word) {
        return 0;
    }
    for (const char *p = word; *p; p++) {
        // The sixth character is refused whatever it is, so v stays at 99999 or less and cannot
        // overflow. Signs and blanks fail as non-digits, and "000080" fails for its length.
        if (*p < '0' || *p > '9' || p - word >= 5) {
            return 0;
        }
        v = v * 10 + (*p - '0');
    }
    // Five digits can still be too many: "65535" passes and "65536" stops here. Port 0 passes, and
    // the server command uses it to let the system choose a port.
    if (v > 65535) {
        return 0;
    }
    *port = (int)v;
    return 1;
}

/* Joins words as list elements into one command. */
static void join_words(Tcl_DString *ds, int objc, Tcl_Obj *const objv[])
{
    for (int i = 0; i < objc; i++) {
        // Each word is quoted as needed, so the words set, x and "a b" become: set x {a b}. The
        // receiver then splits the command into the same words again.
        Tcl_DStringAppendElement(ds, Tcl_GetString(objv[i]));
    }
}

/*
 * The trace files (the one "kvo_RPCDebug file" names, truncated, and the
 * one KVO_RPCDebugFile names, appended to) are streams of the one writer
 * of named files: each line reaches the file when it is flushed, so that a
 * session stopped or killed leaves every line it traced, and whoever
 * watches the file sees them as they come.  The writer refuses what the
 * session reads (a script, a library loaded) and a FIFO without a reader.
 */
static NamedFile traceNamed;
// True from a successful open_trace until end_trace_stream. It tells a stream made from
// traceNamed, which must be committed, from any other stream.
static bool traceNamedOpen;
// The interpreter whose deletion ends the trace; null while no deletion callback is registered.
static Tcl_Interp *traceOwner;

// Declared ahead because the two depend on each other: end_trace_stream unregisters this callback,
// and the callback ends the stream.
static void owner_deleted(ClientData, Tcl_Interp *);

/* Ends the trace stream, if it is a file, and closes it.  0, or the errno
 * of the first line or the close that failed. */
static int end_trace_stream()
{
    FILE *f = rpc_trace_stream;
    // The globals are cleared before the stream is flushed and closed, so nothing reached from
    // here finds a stream that is on its way out.
    rpc_trace_stream = nullptr;
    int error = rpc_trace_error;
    rpc_trace_error = 0;
    // Standard error belongs to the process and is not closed here; an error noted for it is
    // dropped.
    if (!f || f == stderr) {
        return 0;
    }
    // ferror can report a failure from an earlier write without setting errno. Clearing errno
    // first keeps a stale value out of the message, and EIO stands in when no reason is known.
    errno = 0;
    if ((fflush(f) != 0 || ferror(f)) && !error) {
        error = errno ? errno : EIO;
    }
    // The stream is gone after fclose even when it fails. This closes the duplicate descriptor
    // made in open_trace, so traceNamed still has its own for the commit below.
    if (fclose(f) != 0 && !error) {
        error = errno;
    }
    if (!traceNamedOpen) {
        return error;
    }
    traceNamedOpen = false;
    // Without this the interpreter would keep a callback for a trace that has ended, and a later
    // trace would add another. When owner_deleted is the caller, traceOwner is already null and
    // the step is skipped.
    if (traceOwner) {
        Tcl_DontCallWhenDeleted(traceOwner, owner_deleted, nullptr);
        traceOwner = nullptr;
    }
    // The commit comes after fclose, when all that stdio had buffered has been handed on. An
    // earlier error keeps its place as the one returned.
    if (namedfile_commit(&traceNamed) != 0 && !error) {
        error = traceNamed.error;
    }
    return error;
}

static std::string cant_write(const std::string &path, int error)
{
    return "Can't write " + path + ": " + strerror(error);
}

/* Ends the trace where no caller can be told: on standard error. */
static void end_trace_unasked()
{
    // Path and flag are taken before the stream ends, because ending it clears traceNamedOpen and
    // hands traceNamed to the writer's commit.
    std::string path = traceNamed.path;
    bool named = traceNamedOpen;
    int error = end_trace_stream();
    if (error && named) {
        fprintf(stderr, "%s\n", cant_write(path, error).c_str());
    }
}

static void owner_deleted(ClientData, Tcl_Interp *)
{
    // Cleared first, so that end_trace_stream does not try to unregister the callback that is
    // running now.
    traceOwner = nullptr;
    end_trace_unasked();
}

static void trace_at_exit(ClientData)
{
    end_trace_unasked();
}

/* Ends the current trace for a command: TCL_OK, or TCL_ERROR saying why
 * the file did not take every line. */
static int end_trace(Tcl_Interp *interp)
{
    // Copied beforehand for the same reason as in end_trace_unasked: the message needs the path of
    // the trace that has just ended.
    std::string path = traceNamed.path;
    bool named = traceNamedOpen;
    int error = end_trace_stream();
    if (error && named) {
        return set_error(interp, cant_write(path, error));
    }
    return TCL_OK;
}

/* Notes as inputs the scripts the session is running, which no trace may
 * write over (the libraries loaded the writer knows itself). */
static void note_session_inputs(Tcl_Interp *interp)
{
    // Drops the list of an earlier call, so that scripts which have finished since do not count as
    // inputs.
    namedfile_forget_inputs();
    // The evaluations below overwrite the result and may leave error information. The state saved
    // here is put back at the end, so the command that asked for the trace sees neither.
    Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
    Tcl_Obj *words[3] = {Tcl_NewStringObj("info", -1), Tcl_NewStringObj("frame", -1), nullptr};
    for (int i = 0; i < 2; i++) {
        // The same objects serve several evaluations. Without a reference of our own, the first
        // evaluation could free them.
        Tcl_IncrRefCount(words[i]);
    }
    int depth = 0;
    // "info frame" without a level returns the current depth. If it fails, depth stays 0 and the
    // loop below does nothing.
    if (Tcl_EvalObjv(interp, 2, words, 0) == TCL_OK) {
        Tcl_GetIntFromObj(nullptr, Tcl_GetObjResult(interp), &depth);
    }
    Tcl_Obj *fileKey = Tcl_NewStringObj("file", -1);
    Tcl_IncrRefCount(fileKey);
    // Positive levels are absolute, counted from the outermost frame: at depth 3 the queries are
    // "info frame 1", "info frame 2" and "info frame 3".
    for (int level = 1; level <= depth; level++) {
        words[2] = Tcl_NewIntObj(level);
        Tcl_IncrRefCount(words[2]);
        Tcl_Obj *file = nullptr;
        // Not every frame has a "file" entry; one for code evaluated from a string leaves file
        // null and is passed over. A level that cannot be queried is skipped too.
        if (Tcl_EvalObjv(interp, 3, words, 0) == TCL_OK &&
            Tcl_DictObjGet(nullptr, Tcl_GetObjResult(interp), fileKey, &file) == TCL_OK && file) {
            namedfile_note_input(Tcl_GetString(file));
        }
        Tcl_DecrRefCount(words[2]);
    }
    // The word "frame" is turned into "script", and the first two words now ask for the script
    // file being sourced at this moment.
    Tcl_SetStringObj(words[1], "script", -1);
    if (Tcl_EvalObjv(interp, 2, words, 0) == TCL_OK) {
        namedfile_note_input(Tcl_GetStringResult(interp));
    }
    Tcl_DecrRefCount(fileKey);
    for (int i = 0; i < 2; i++) {
        Tcl_DecrRefCount(words[i]);
    }
    Tcl_RestoreInterpState(interp, state);
}

/* Makes path the trace stream (flags: NAMEDFILE_STREAM, truncated, or
 * NAMEDFILE_APPEND).  TCL_OK, or TCL_ERROR with the reason in *why and
 * nothing opened. */
static int open_trace(Tcl_Interp *interp, const char *path, unsigned flags, std::string *why)
{
    /* A write past the file-size limit fails and is said, instead of
     * ending the session. */
    namedfile_guard("kvoRPC");
    note_session_inputs(interp);
    // The inputs noted just above must be in place by now, since this is where the writer can
    // answer NAMEDFILE_INPUT.
    int opened = namedfile_open(&traceNamed, path, flags);
    // The list holds only for the scripts running at this moment, so it is dropped whether or not
    // the open succeeded.
    namedfile_forget_inputs();
    if (opened == NAMEDFILE_INPUT) {
        *why = "it is \"" + traceNamed.input + "\", which this session reads";
        return TCL_ERROR;
    }
    // The stream gets a descriptor of its own. fclose closes that copy, while traceNamed.fd stays
    // open for namedfile_commit or namedfile_abort.
    int fd = opened == NAMEDFILE_OK ? dup(traceNamed.fd) : -1;
    FILE *f = fd >= 0 ? fdopen(fd, flags & NAMEDFILE_APPEND ? "a" : "w") : nullptr;
    if (!f) {
        // Picked up before close and namedfile_abort, either of which may change errno. If the
        // writer itself failed, its own error is the reason; otherwise dup or fdopen set errno.
        int error = opened == NAMEDFILE_OK ? errno : traceNamed.error;
        // fdopen failed, so no stream owns the duplicate and it has to be closed by hand.
        if (fd >= 0) {
            close(fd);
        }
        namedfile_abort(&traceNamed);
        *why = strerror(error);
        return TCL_ERROR;
    }
    // The shared state changes only from here on, when nothing can fail any more, so a failed open
    // leaves no half-made trace behind.
    traceNamedOpen = true;
    traceOwner = interp;
    // An interpreter can be deleted long before the process exits; this ends the trace at that
    // point.
    Tcl_CallWhenDeleted(interp, owner_deleted, nullptr);
    rpc_trace_stream = f;
    return TCL_OK;
}

/* "kvo_RPCDebug file path": the trace so far ends, and path becomes the
 * trace stream. */
static int open_trace_file(Tcl_Interp *interp, const char *path)
{
    // There is a single traceNamed, so the old trace must be finished before the record is used
    // again. If the old file did not take every line, that error is returned and the new path is
    // not opened.
    if (end_trace(interp) != TCL_OK) {
        return TCL_ERROR;
    }
    std::string why;
    if (open_trace(interp, path, NAMEDFILE_STREAM, &why) != TCL_OK) {
        return set_error(interp, std::string("Can't open ") + path + ": " + why);
    }
    return TCL_OK;
}

/* KVO_RPCDebugFile: appended to, never truncated.  On failure the result
 * says so and the call goes on. */
static int append_trace_file(Tcl_Interp *interp, const char *path)
{
    if (end_trace(interp) != TCL_OK) {
        return TCL_ERROR;
    }
    std::string why;
    if (open_trace(interp, path, NAMEDFILE_APPEND, &why) != TCL_OK) {
        Tcl_AppendResult(interp, "Can't open ", path, "\n", nullptr);
    }
    return TCL_OK;
}

/* ---- exported calls ---- */

struct PollTimer {
    // Set by kvo_RPC, which holds the connection with Tcl_Preserve for as long as the timer can
    // run.
    rpc_connection *conn;
    // Null while no timer is pending. kvo_RPC relies on this to know whether there is one to
    // delete.
    Tcl_TimerToken token;
};

/* Looks at the connection every 50 ms while a blocking call waits, in
 * case input is waiting that no event announced. */
static void poll_timer(ClientData clientData)
{
    PollTimer *t = (PollTimer *)clientData;
    rpc_connection *conn = t->conn;
    // A Tcl timer fires once and its token is then dead. Clearing it keeps kvo_RPC from deleting a
    // handler that has already run.
    t->token = nullptr;
    if (rpc_trace_flags & RPC_TRACE_TIMEOUT) {
        rpc_trace("Timeout Expired (%s,%s)\n", pname(), conn->name);
    }
    // The connection is finished, so it is neither read nor given another timer.
    if (conn->closed || conn->condemned) {
        return;
    }
    // A blocked channel had no more input at the last read, so it is looked at again in 50 ms.
    // Otherwise there may be input, and it is read as if a readable event had come.
    if (Tcl_InputBlocked(conn->read_channel)) {
        t->token = Tcl_CreateTimerHandler(50, poll_timer, t);
    } else {
        kvo_DoIt(conn, TCL_READABLE);
    }
}

/*
 * The wait of a call whose event kinds leave out file events, or that
 * asks not to wait: the event loop alone would never read the answer (or
 * would poll without pause), so the answer is read here, from its own
 * socket, while the named kinds of other events are served as they come.
 */
static void wait_on_own_channel(rpc_connection *conn, int eventFlags)
{
    ClientData handle;
    if (Tcl_GetChannelHandle(conn->read_channel, TCL_READABLE, &handle) != TCL_OK) {
        return;
    }
    struct pollfd pfd;
    pfd.fd = (int)(intptr_t)handle;
    pfd.events = POLLIN;
    // Served events can close the connection. The hold keeps the record in memory, so that the
    // loop can still test its flags.
    Tcl_Preserve(conn);
    while (conn->waiting && !conn->closed && !conn->condemned) {
        // TCL_DONT_WAIT makes this return at once when nothing is ready; the loop pauses in poll
        // and nowhere else.
        int served = Tcl_DoOneEvent(eventFlags | TCL_DONT_WAIT);
        // The event just served may have brought the answer or closed the connection, and a poll
        // would then wait for nothing.
        if (!conn->waiting || conn->closed || conn->condemned) {
            break;
        }
        // Bytes that Tcl has already taken from the socket do not make poll report it readable.
        // Without this step an answer sitting in the buffer could be waited for endlessly.
        if (Tcl_InputBuffered(conn->read_channel) > 0) {
            kvo_DoIt(conn, TCL_READABLE);
            continue;
        }
        /* Other events are looked at again after at most 10 ms. */
        pfd.revents = 0;
        // After a served event the timeout is 0, so that a queue of events is worked off without
        // pauses. With nothing served, poll sleeps until the socket stirs or 10 ms pass.
        int n = poll(&pfd, 1, served ? 0 : 10);
        if (n > 0) {
            // A hang-up or socket error without readable data is passed on as TCL_EXCEPTION. While
            // POLLIN is set, the data is read first.
            kvo_DoIt(conn, (pfd.revents & POLLIN) ? TCL_READABLE : TCL_EXCEPTION);
        } else if (n < 0 && errno != EINTR) {
            // A signal (EINTR) only repeats the round; any other failure of poll would repeat
            // without end, so the wait stops.
            break;
        }
    }
    Tcl_Release(conn);
}

/* Adds the remote errorInfo to the local one; the remote text begins with
 * the message that is already the result, so only the rest is added. */
static void add_remote_error_info(Tcl_Interp *interp, const char *info)
{
    const char *msg = Tcl_GetStringResult(interp);
    size_t n = strlen(msg);
    // Tcl starts the local errorInfo with the result, so adding the whole remote text would show
    // the message twice. For the message "bad x" and the info "bad x\n    while executing ...",
    // only the part from the newline on is added.
    if (n > 0 && strncmp(info, msg, n) == 0) {
        Tcl_AddErrorInfo(interp, info + n);
    } else {
        Tcl_AddErrorInfo(interp, "\n");
        Tcl_AddErrorInfo(interp, info);
    }
}

// Sends the command as an 'e' frame and serves events until the response arrives or the connection
// closes. The response's code becomes the return value and its text the result. Other callbacks
// can run during the wait, so the state of the connection and the interpreter's result may change
// under this call.
int kvo_RPC(Tcl_Interp *interp, const char *channelName, Tcl_DString *cmd, int eventFlags)
{
    RPC_TRACE_ENTRY("kvo_RPC");
    int mode;
    Tcl_Channel chan = Tcl_GetChannel(interp, channelName, &mode);
    if (!chan) {
        return TCL_ERROR;
    }
    if (!(mode & TCL_WRITABLE)) {
        fprintf(stderr, "RPC(%s): channel %s wasn't opened for reading\n", pname(), channelName);
        return TCL_ERROR;
    }
    // A channel the interpreter knows need not be one of these connections, and a listening one
    // only accepts others, so both are refused.
    rpc_connection *conn = rpc_find(channelName);
    if (!conn || conn->listening) {
        return set_error(interp, std::string("Invalid channel: ") + channelName);
    }
    // Only one request per connection may be waiting. An event served during the wait can lead
    // back here on the same channel, and this stops the second call.
    if (conn->waiting) {
        return set_error(interp, "This socket busy!");
    }
    if (conn->active && rpc_trace_flags) {
        fprintf(stderr, "RPC(%s,%s) already active!\n", pname(), conn->name);
    }
    const char *frame;
    int frameLen, compressed;
    // Built before any flag is set, so a command that cannot be framed leaves the connection as it
    // was. The reason is in rpcframe_failure.
    if (!build_frame(Tcl_DStringValue(cmd), Tcl_DStringLength(cmd), 'e', &frame, &frameLen,
                     &compressed)) {
        return set_error(interp, "RPC request " + rpcframe_failure);
    }
    // The peer or a served event may close the connection during the wait. Every return below must
    // be matched by one Tcl_Release.
    Tcl_Preserve(conn);
    conn->active = 1;
    conn->waiting = 1;
    // A mark left by an earlier call would otherwise be taken for a fault in this one.
    conn->bad_header = 0;
    if (!rpc_write_frame(conn, frame, frameLen, compressed, SITE_RPC_WRITE)) {
        // Read before fprintf, which can change errno; both the trace line and the result use this
        // value.
        int e = Tcl_GetErrno();
        fprintf(stderr, "RPC(%s): stat=%d, errno=%d %s\n", pname(), -1, e, strerror(e));
        /* Nothing is on its way, so nothing can be waited for. */
        conn->waiting = 0;
        conn->active = 0;
        Tcl_Release(conn);
        return set_error(interp,
                         std::string("error writing \"") + channelName + "\": " + strerror(e));
    }

    // The timer's data lives on this stack frame, so no timer may be pending when the function
    // returns.
    PollTimer timer = {conn, nullptr};
    timer.token = Tcl_CreateTimerHandler(50, poll_timer, &timer);
    // Asking for file events brings in window events too, so "-events file" also serves the
    // windows during the wait.
    if (eventFlags & TCL_FILE_EVENTS) {
        eventFlags |= TCL_WINDOW_EVENTS;
    }
    // The event loop can do the waiting only if it watches files and may sleep. Any other choice
    // of events takes the loop that polls the socket itself.
    if ((eventFlags & TCL_FILE_EVENTS) && !(eventFlags & TCL_DONT_WAIT)) {
        while (conn->waiting && !conn->closed) {
            Tcl_DoOneEvent(eventFlags);
        }
    } else {
        wait_on_own_channel(conn, eventFlags);
    }
    // A timer left behind would fire with a pointer into a stack frame that no longer exists.
    if (timer.token) {
        Tcl_DeleteTimerHandler(timer.token);
    }

    // A response already queued takes precedence; the size error is reported only when there is
    // none to hand over.
    if (conn->too_large && !conn->responses) {
        conn->active = 0;
        Tcl_Release(conn);
        Tcl_SetObjResult(interp,
                         Tcl_ObjPrintf("RPC %s too large for the frame cap: %ld bytes, the cap "
                                       "(KVO_RPCMaxFrame) is %ld bytes",
                                       strchr("rR", conn->header[0]) ? "result" : "frame",
                                       conn->too_large, rpcframe_max_frame));
        return TCL_ERROR;
    }
    if (conn->bad_header) {
        fprintf(stderr, "RPC(%s,%s) [rpcResponse %p] Error: cmd=%s\n", pname(), conn->name,
                (void *)conn->responses, Tcl_DStringValue(cmd));
        // With a response at hand, a bad header is only printed and the response is still
        // returned. Without one the call fails with an empty result.
        if (!conn->responses) {
            conn->active = 0;
            Tcl_Release(conn);
            Tcl_ResetResult(interp);
            return TCL_ERROR;
        }
    }
    Tcl_DString text, info;
    Tcl_DStringInit(&text);
    Tcl_DStringInit(&info);
    int found;
    int code = pop_response(conn, &text, &info, &found);
    // Scripts run by events during the wait may have left a result. The response is in text and
    // info, so clearing the interpreter loses nothing of it.
    Tcl_ResetResult(interp);
    // No response was queued, which is what remains when the wait ended without an answer, for
    // example because the connection closed.
    if (!found) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("RPC Closed", -1));
        code = TCL_ERROR;
    } else {
        // Moves the text into the result and leaves the string empty but valid, so freeing it
        // below does no harm.
        Tcl_DStringResult(interp, &text);
        // Must follow the setting of the result, because add_remote_error_info compares the remote
        // text with it.
        if (code != TCL_OK && Tcl_DStringLength(&info) > 0) {
            add_remote_error_info(interp, Tcl_DStringValue(&info));
        }
    }
    Tcl_DStringFree(&text);
    Tcl_DStringFree(&info);
    conn->active = 0;
    Tcl_Release(conn);
    return code;
}

/* Appends a callback's words, each quoted as a list element. */
static int append_callback(Tcl_Interp *interp, Tcl_DString *ds, const char *callback)
{
    int argc;
    const char **argv;
    // A callback that is no well-formed list, such as one with an unmatched brace, is refused
    // here, with Tcl's message left in the interpreter.
    if (Tcl_SplitList(interp, callback, &argc, &argv) != TCL_OK) {
        return 0;
    }
    char *words = Tcl_Merge(argc, argv);
    Tcl_DStringAppend(ds, words, -1);
    Tcl_Free(words);
    // Tcl_SplitList returns the array and its strings as one block, so this single call frees
    // both.
    Tcl_Free((char *)argv);
    return 1;
}

/*
 * Builds the script that kvo_RDO sends.  The command goes in as one
 * quoted list element and the callbacks as lists of words, so no text of
 * the caller can end the surrounding script early.
 */
static int build_rdo_script(Tcl_Interp *interp, Tcl_DString *script, const char *cmd,
                            const char *callback, const char *errorCallback)
{
    // With nothing to send back, the command goes out as it is and no wrapper is needed.
    if (!callback && !errorCallback) {
        Tcl_DStringAppend(script, cmd, -1);
        Tcl_DStringAppend(script, "\n", 1);
        return 1;
    }
    char *quoted = Tcl_Merge(1, &cmd);
    int ok = 1;
    // For the command "foo 1" and the callback "done" the script is: set kvo_rv [eval {foo 1}];
    // kvo_RDO $rpcFile done $kvo_rv. The receiver fills in both variables. If foo fails, the
    // script stops before the second part and no callback is sent.
    if (!errorCallback) {
        Tcl_DStringAppend(script, "set kvo_rv [eval ", -1);
        Tcl_DStringAppend(script, quoted, -1);
        Tcl_DStringAppend(script, "]; kvo_RDO $rpcFile ", -1);
        ok = append_callback(interp, script, callback);
        Tcl_DStringAppend(script, " $kvo_rv", -1);
    } else {
        // For "foo 1" and the error callback "oops", the failing branch sends two commands back:
        // kvo_RDOError with $errorInfo and {foo 1}, then oops with the message. They go in that
        // order so that errorInfo is set on this side before oops runs.
        Tcl_DStringAppend(script, "if {[catch ", -1);
        Tcl_DStringAppend(script, quoted, -1);
        Tcl_DStringAppend(script, " kvo_rv]} {    kvo_RDO $rpcFile kvo_RDOError $errorInfo ", -1);
        Tcl_DStringAppend(script, quoted, -1);
        Tcl_DStringAppend(script, ";     kvo_RDO $rpcFile ", -1);
        ok = append_callback(interp, script, errorCallback);
        Tcl_DStringAppend(script, " $kvo_rv}", -1);
        // Without a success callback there is no else branch, so a command that succeeds sends
        // nothing back.
        if (ok && callback) {
            Tcl_DStringAppend(script, " else {    kvo_RDO $rpcFile ", -1);
            ok = append_callback(interp, script, callback);
            Tcl_DStringAppend(script, " $kvo_rv}", -1);
        }
    }
    Tcl_Free(quoted);
    return ok;
}

// Sends the script as an 'a' frame and returns without waiting. It leaves the waiting and active
// flags alone, so it can be used while a kvo_RPC on the same connection is still waiting. TCL_OK
// says nothing about how the command fared at the other end.
int kvo_RDO(Tcl_Interp *interp, const char *channelName, Tcl_DString *cmd, const char *callback,
            const char *errorCallback)
{
    RPC_TRACE_ENTRY("kvo_RDO");
    if (!Tcl_GetChannel(interp, channelName, nullptr)) {
        return TCL_ERROR;
    }
    rpc_connection *conn = rpc_find(channelName);
    if (!conn || conn->listening) {
        return set_error(interp, std::string("kvo_RDO: Bad channel ") + channelName);
    }
    Tcl_DString script;
    Tcl_DStringInit(&script);
    // The failure comes from a callback that is no list, and its message is already in the
    // interpreter.
    if (!build_rdo_script(interp, &script, Tcl_DStringValue(cmd), callback, errorCallback)) {
        Tcl_DStringFree(&script);
        return TCL_ERROR;
    }
    const char *frame;
    int frameLen, compressed;
    int built = build_frame(Tcl_DStringValue(&script), Tcl_DStringLength(&script), 'a', &frame,
                            &frameLen, &compressed);
    Tcl_DStringFree(&script);
    if (!built) {
        return set_error(interp, "RPC request " + rpcframe_failure);
    }
    if (!rpc_write_frame(conn, frame, frameLen, compressed, SITE_RDO_WRITE)) {
        int e = Tcl_GetErrno();
        fprintf(stderr, "RDO(%s): stat=%d, errno=%d %s\n", pname(), -1, e, strerror(e));
        return set_error(interp,
                         std::string("error writing \"") + channelName + "\": " + strerror(e));
    }
    return TCL_OK;
}

/* ---- commands ---- */

static int wrong_args(Tcl_Interp *interp, Tcl_Obj *const objv[], const char *usage)
{
    // The count of 1 keeps the command's own name in front of the usage text in Tcl's standard
    // message.
    Tcl_WrongNumArgs(interp, 1, objv, usage);
    return TCL_ERROR;
}

static int parse_events(Tcl_Interp *interp, Tcl_Obj *list, int *flags)
{
    int n;
    Tcl_Obj **words;
    if (Tcl_ListObjGetElements(interp, list, &n, &words) != TCL_OK) {
        return TCL_ERROR;
    }
    int f = 0;
    // The words are read from last to first, and "none" replaces all that was gathered from the
    // words after it. So "none timer" ends as file events only, while "timer none" gives file and
    // timer events.
    for (int i = n - 1; i >= 0; i--) {
        const char *w = Tcl_GetString(words[i]);
        if (!strcmp(w, "IDLE")) {
            f |= TCL_IDLE_EVENTS;
        } else if (!strcmp(w, "all")) {
            f |= TCL_ALL_EVENTS;
        } else if (!strcmp(w, "file")) {
            f |= TCL_FILE_EVENTS;
        } else if (!strcmp(w, "none")) {
            f = TCL_FILE_EVENTS;
        } else if (!strcmp(w, "nowait")) {
            // Given alone this names no kind of event, and Tcl_DoOneEvent then serves all kinds.
            // In kvo_RPC it leads to the wait on the connection's own socket.
            f |= TCL_DONT_WAIT;
        } else if (!strcmp(w, "timer")) {
            f |= TCL_TIMER_EVENTS;
        } else if (!strcmp(w, "window")) {
            f |= TCL_WINDOW_EVENTS;
        } else if (*w) {
            // An unknown word sets no flag and does not make the command fail; an empty word is
            // passed over in silence.
            Tcl_AppendResult(interp, "bad event ", w, nullptr);
        }
    }
    *flags = f ? f : TCL_FILE_EVENTS;
    return TCL_OK;
}

static int kvo_RPCCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    RPC_TRACE_ENTRY("kvo_RPCCmd");
    const char *usage = "channel ?options? word ...";
    if (objc < 2) {
        return wrong_args(interp, objv, usage);
    }
    int flags = TCL_ALL_EVENTS;
    /* What the unimplemented options say, appended to whatever the call
    ** returns: set before the call, the call's own result would replace it. */
    std::string notes;
    int i = 2;
    for (; i < objc; i++) {
        const char *w = Tcl_GetString(objv[i]);
        // The first word without a dash ends the options, so later words of the command may begin
        // with one. A dash word before it that matches no option is skipped.
        if (w[0] != '-') {
            break;
        }
        if (is_prefix(w, "-events")) {
            if (i + 1 >= objc) {
                return wrong_args(interp, objv, usage);
            }
            if (parse_events(interp, objv[++i], &flags) != TCL_OK) {
                return TCL_ERROR;
            }
        } else if (is_prefix(w, "-timeout")) {
            notes += "The -timeout option is not yet implemented";
        } else if (is_prefix(w, "-timeoutReturn")) {
            notes += "The -timeoutRetrun option is not yet implemented";
        }
    }
    Tcl_DString cmd;
    Tcl_DStringInit(&cmd);
    // What is left after the options is the command. There may be no words left, and then an empty
    // command is sent.
    join_words(&cmd, objc - i, objv + i);
    int code = kvo_RPC(interp, Tcl_GetString(objv[1]), &cmd, flags);
    Tcl_DStringFree(&cmd);
    if (!notes.empty()) {
        Tcl_AppendResult(interp, notes.c_str(), nullptr);
    }
    return code;
}

static int kvo_RDOCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    RPC_TRACE_ENTRY("kvo_RDOCmd");
    const char *usage = "channel ?-callback script? ?-onerror script? word ...";
    if (objc < 2) {
        return wrong_args(interp, objv, usage);
    }
    // These point into the argument objects, which Tcl keeps for the length of the command, so no
    // copies are needed.
    const char *callback = nullptr, *errorCallback = nullptr;
    int i = 2;
    for (; i < objc; i++) {
        const char *w = Tcl_GetString(objv[i]);
        if (w[0] != '-') {
            break;
        }
        // The answer is kept because the assignment below uses it to pick the variable. A lone "-"
        // matches both options and counts as "-callback".
        int isCallback = is_prefix(w, "-callback");
        if (isCallback || is_prefix(w, "-onerror")) {
            if (i + 1 >= objc) {
                return wrong_args(interp, objv, usage);
            }
            (isCallback ? callback : errorCallback) = Tcl_GetString(objv[++i]);
        }
    }
    Tcl_DString cmd;
    Tcl_DStringInit(&cmd);
    join_words(&cmd, objc - i, objv + i);
    int code = kvo_RDO(interp, Tcl_GetString(objv[1]), &cmd, callback, errorCallback);
    Tcl_DStringFree(&cmd);
    return code;
}

// The receiving end of the failing branch in build_rdo_script: the other process calls it with its
// errorInfo and the command that failed.
static int kvo_RDOErrorCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    RPC_TRACE_ENTRY("kvo_RDOErrorCmd");
    if (rpc_trace_flags & RPC_TRACE_ARGS) {
        rpc_trace("args(%s): %s:%d\"%s\"\n", pname(), rpc_base_name(__FILE__), __LINE__,
                  "kvo_RDOErrorCmd");
        for (int i = 0; i < objc; i++) {
            rpc_trace("  argv[%d] = %s\n", i, Tcl_GetString(objv[i]));
        }
    }
    // All words after the command name are stored as one list, so the remote trace and the failed
    // command stay separate elements of the global errorInfo.
    Tcl_SetVar2Ex(interp, "errorInfo", nullptr, Tcl_NewListObj(objc - 1, objv + 1),
                  TCL_GLOBAL_ONLY);
    Tcl_ResetResult(interp);
    return TCL_OK;
}

static int kvo_RPCProcessNameCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    RPC_TRACE_ENTRY("kvo_RPCProcessNameCmd");
    if (objc > 2) {
        return wrong_args(interp, objv, "?name?");
    }
    if (objc == 2) {
        rpc_process_name = Tcl_GetString(objv[1]);
    }
    // The name is returned in both forms, so a call with an argument answers with the new name.
    Tcl_SetObjResult(interp, Tcl_NewStringObj(rpc_process_name.c_str(), -1));
    return TCL_OK;
}

static int kvo_RPCCloseCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    RPC_TRACE_ENTRY("kvo_RPCCloseCmd");
    // Without an argument a null name is passed on. On failure the message that kvo_RPCClose left
    // is kept, and on success the result is emptied.
    int code = kvo_RPCClose(interp, objc >= 2 ? Tcl_GetString(objv[1]) : nullptr);
    if (code == TCL_OK) {
        Tcl_ResetResult(interp);
    }
    return code;
}

// The words that switch a trace bit on. No word switches a single bit off; "clear" drops them all.
static const struct {
    const char *word;
    int bit;
} traceWords[] = {
    {"read", RPC_TRACE_READ},         {"write", RPC_TRACE_WRITE},
    {"status", RPC_TRACE_STATUS},     {"result", RPC_TRACE_RESULT},
    {"trace", RPC_TRACE_TRACE},       {"args", RPC_TRACE_ARGS},
    {"response", RPC_TRACE_RESPONSE}, {"timeout", RPC_TRACE_TIMEOUT},
    {"timerpc", RPC_TRACE_TIMERPC},
};

static int kvo_RPCDebugCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    // Words take effect from left to right: "clear read" leaves only read tracing, while "read
    // clear" leaves none. An unknown word is passed over.
    for (int i = 1; i < objc; i++) {
        const char *w = Tcl_GetString(objv[i]);
        int known = 0;
        for (const auto &t : traceWords) {
            if (!strcmp(w, t.word)) {
                rpc_trace_flags |= t.bit;
                known = 1;
            }
        }
        if (known) {
            continue;
        }
        if (!strcmp(w, "clear")) {
            rpc_trace_flags = 0;
        } else if (!strcmp(w, "file")) {
            // "file" takes the next word as its path; as the last word it does nothing. If the
            // open fails, the words after it are not looked at, but flags set by earlier ones
            // remain.
            if (i + 1 < objc && open_trace_file(interp, Tcl_GetString(objv[++i])) != TCL_OK) {
                return TCL_ERROR;
            }
        } else if (!strcmp(w, "close")) {
            if (end_trace(interp) != TCL_OK) {
                return TCL_ERROR;
            }
        } else if (!strcmp(w, "compressionthreshold")) {
            rpc_trace_flags |= RPC_TRACE_THRESHOLD;
            if (i + 1 < objc) {
                // The number is not skipped, so it comes round as the next word and matches
                // nothing. Text that is no number gives 0, which fails the range test and leaves
                // the threshold unchanged.
                long v = strtol(Tcl_GetString(objv[i + 1]), nullptr, 10);
                if (v > 0 && v <= 0x7fffffff) {
                    rpcframe_threshold = (int)v;
                }
            }
        }
    }
    // The result names only these six, in this order. The response, timeout and timerpc bits can
    // be on without showing up in it.
    static const struct {
        const char *word;
        int bit;
    } shown[] = {{"write", RPC_TRACE_WRITE},   {"read", RPC_TRACE_READ},
                 {"status", RPC_TRACE_STATUS}, {"result", RPC_TRACE_RESULT},
                 {"trace", RPC_TRACE_TRACE},   {"args", RPC_TRACE_ARGS}};
    std::string result;
    for (const auto &s : shown) {
        if (rpc_trace_flags & s.bit) {
            result += (result.empty() ? "" : " ");
            result += s.word;
        }
    }
    // The number follows the word without a space: a threshold of 4096 is shown as
    // "compressionthreshold4096".
    if (rpc_trace_flags & RPC_TRACE_THRESHOLD) {
        result += (result.empty() ? "" : " ");
        result += "compressionthreshold" + std::to_string(rpcframe_threshold);
    }
    Tcl_AppendResult(interp, result.c_str(), nullptr);
    return TCL_OK;
}

struct CmdOption {
    const char *name;
    // Null until the option is seen. It is borrowed from the command's arguments without a
    // reference, so it must not outlive the command.
    Tcl_Obj *value;
};

/* Sorts the words of the server and client commands: a named option takes
 * the next word as its value, other words beginning with '-' are ignored,
 * the rest are kept in order, at most maxWords of them.  Returns 0 for a
 * missing value or a word too many. */
static int split_command_words(int objc, Tcl_Obj *const objv[], CmdOption *opts, int nopts,
                               const char **words, int maxWords, int *nwords)
{
    *nwords = 0;
    for (int i = 1; i < objc; i++) {
        const char *w = Tcl_GetString(objv[i]);
        CmdOption *opt = nullptr;
        for (int k = 0; k < nopts; k++) {
            if (!strcmp(w, opts[k].name)) {
                opt = &opts[k];
            }
        }
        // The value is taken as it stands, even if it begins with '-'. An option given twice keeps
        // its last value.
        if (opt) {
            if (i + 1 >= objc) {
                return 0;
            }
            opt->value = objv[++i];
        } else if (w[0] != '-') {
            // Checked before storing, since words has room for just maxWords entries.
            if (*nwords == maxWords) {
                return 0;
            }
            words[(*nwords)++] = w;
        }
    }
    return 1;
}

static int kvo_MakeRPCServerCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    RPC_TRACE_ENTRY("kvo_MakeRPCServerCmd");
    std::string usage =
        std::string("Usage: ") + Tcl_GetString(objv[0]) + " option port ?connectProc? ?closeProc?";
    CmdOption opts[] = {{"-sigio", nullptr}, {"-host", nullptr}};
    // In order: the port, the connect procedure and the close procedure. Only the first nwords
    // entries are set.
    const char *words[3];
    int nwords, sigio = 0;
    if (!split_command_words(objc, objv, opts, 2, words, 3, &nwords)) {
        return set_error(interp, usage);
    }
    if (opts[0].value && Tcl_GetBooleanFromObj(interp, opts[0].value, &sigio) != TCL_OK) {
        return TCL_ERROR;
    }
    // Without "-host" the server listens on the local machine only; other hosts can reach it only
    // if an address is named.
    const char *host = opts[1].value ? Tcl_GetString(opts[1].value) : "localhost";
    if (!*host) {
        return set_error(interp, "Bad host value: \"\"");
    }
    if (nwords == 0) {
        return set_error(interp, usage);
    }
    int port;
    if (!parse_port(words[0], &port)) {
        return set_error(interp, std::string("Bad port value: ") + words[0]);
    }
    /* The record is the accept procedure's data, so it exists before the
     * socket; Tcl calls that procedure only from the event loop. */
    rpc_connection *server =
        rpc_alloc_connection(interp, nwords > 2 && *words[2] ? words[2] : nullptr, 1);
    // An empty connect procedure counts as none. The text is copied because the argument it points
    // into does not outlive this command, while the server runs the procedure later. The length
    // includes the final null byte.
    if (nwords > 1 && *words[1]) {
        size_t n = strlen(words[1]) + 1;
        server->connect_proc = (char *)ckalloc((unsigned)n);
        memcpy(server->connect_proc, words[1], n);
    }
    server->sigio = (unsigned char)sigio;
    Tcl_ResetResult(interp);
    Tcl_Channel chan = Tcl_OpenTcpServer(interp, port, host, kvo_MakeConnection, server);
    if (!chan) {
        // No channel was attached, so the record made above is given up here, or it would be left
        // over.
        rpc_discard_connection(server);
        std::string msg = Tcl_GetStringResult(interp);
        // Makes sure that Tcl's reason ends in a newline, so that the closing sentence starts on
        // its own line.
        if (msg.empty() || msg.back() != '\n') {
            msg += "\n";
        }
        return set_error(interp, msg + "Trouble making server.\n");
    }
    // Registering makes the channel usable by name in scripts and gives the interpreter its
    // reference to it.
    Tcl_RegisterChannel(interp, chan);
    rpc_attach_channel(server, chan);
    int shownPort = port;
    // For port 0 the system picked a free port, and the caller can learn it only from the socket.
    if (port == 0) {
        ClientData handle;
        struct sockaddr_storage addr;
        socklen_t len = sizeof addr;
        if (Tcl_GetChannelHandle(chan, TCL_READABLE, &handle) != TCL_OK ||
            getsockname((int)(intptr_t)handle, (struct sockaddr *)&addr, &len) != 0) {
            perror("getsockname");
            shownPort = errno;
        } else if (addr.ss_family == AF_INET6) {
            // The port is stored in network byte order, and its place depends on the address
            // family.
            shownPort = ntohs(((struct sockaddr_in6 *)&addr)->sin6_port);
        } else {
            shownPort = ntohs(((struct sockaddr_in *)&addr)->sin_port);
        }
    }
    // The result is the channel's name and the port, separated by a space, so a script can read it
    // as a list of two.
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("%s %d", server->name, shownPort));
    return TCL_OK;
}

static int kvo_MakeRPCClientCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    RPC_TRACE_ENTRY("kvo_MakeRPCClientCmd");
    std::string usage =
        std::string("Usage: ") + Tcl_GetString(objv[0]) + " host port ?-onclose proc?";
    CmdOption opts[] = {{"-onclose", nullptr}, {"-sigio", nullptr}};
    const char *words[2];
    int nwords, sigio = 0;
    if (!split_command_words(objc, objv, opts, 2, words, 2, &nwords)) {
        return set_error(interp, usage);
    }
    if (opts[1].value && Tcl_GetBooleanFromObj(interp, opts[1].value, &sigio) != TCL_OK) {
        return TCL_ERROR;
    }
    const char *closeProc = opts[0].value ? Tcl_GetString(opts[0].value) : nullptr;
    std::string portWord = nwords > 1 ? words[1] : "";
    // One trailing R or S is dropped: "5000R" is read as 5000, but "5000RS" becomes "5000R" and is
    // refused. The error message shows the word as it was given.
    if (!portWord.empty() && (portWord.back() == 'R' || portWord.back() == 'S')) {
        portWord.pop_back();
    }
    int port;
    if (nwords < 2 || !parse_port(portWord.c_str(), &port)) {
        return set_error(interp, std::string("Bad port number ") + (nwords > 1 ? words[1] : ""));
    }
    // The connection is made before this returns, so an unreachable host is reported here, with
    // Tcl's message. No record exists yet that would have to be undone.
    Tcl_Channel chan = Tcl_OpenTcpClient(interp, port, words[0], nullptr, 0, 1);
    if (!chan) {
        return TCL_ERROR;
    }
    // Non-blocking reads return what has arrived instead of stalling the process, and binary
    // translation keeps newline and encoding conversion from altering frame bytes. A failure is
    // printed, and the connection is made all the same.
    if (Tcl_SetChannelOption(interp, chan, "-blocking", "0") != TCL_OK ||
        Tcl_SetChannelOption(interp, chan, "-translation", "binary") != TCL_OK) {
        fprintf(stderr, "RPC(%s): set channel error: %s\n", pname(), Tcl_GetStringResult(interp));
    }
    Tcl_RegisterChannel(interp, chan);
    rpc_connection *conn =
        rpc_alloc_connection(interp, closeProc && *closeProc ? closeProc : nullptr, 0);
    conn->sigio = (unsigned char)sigio;
    rpc_attach_channel(conn, chan);
    // Events are asked for only after the channel is attached, so the handler finds a complete
    // record.
    rpc_watch(conn);
    if (sigio) {
        ClientData handle;
        Tcl_GetChannelHandle(chan, TCL_WRITABLE, &handle);
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(conn->name, -1));
    return TCL_OK;
}

/* Reads the environment settings; called by each kvo_RPCInit. */
static int read_environment(Tcl_Interp *interp)
{
    const char *debug = Tcl_GetVar2(interp, "env", "KVO_RPCDebug", TCL_GLOBAL_ONLY);
    if (debug) {
        size_t n = rpc_process_name.size();
        // A value that begins with a digit applies to every process. Otherwise it must begin with
        // this process's name: for the name "gui", "gui3" sets the flags to 3, and "sim3" changes
        // nothing.
        if (debug[0] >= '0' && debug[0] <= '9') {
            rpc_trace_flags = (int)strtol(debug, nullptr, 10);
        } else if (strncmp(debug, rpc_process_name.c_str(), n) == 0) {
            rpc_trace_flags = (int)strtol(debug + n, nullptr, 10);
        }
    }
    const char *file = Tcl_GetVar2(interp, "env", "KVO_RPCDebugFile", TCL_GLOBAL_ONLY);
    if (file && append_trace_file(interp, file) != TCL_OK) {
        return TCL_ERROR;
    }
    const char *cap = Tcl_GetVar2(interp, "env", "KVO_RPCMaxFrame", TCL_GLOBAL_ONLY);
    if (cap) {
        char *end;
        long v = strtol(cap, &end, 10);
        // The whole value must be a positive number. "64k" or "0" leaves the cap as it was.
        if (end != cap && !*end && v > 0) {
            rpcframe_max_frame = v;
        }
    }
    return TCL_OK;
}

static int kvo_RPC_Init(Tcl_Interp *interp, const char *name)
{
    RPC_TRACE_ENTRY("kvo_RPC_Init");
    static const struct {
        const char *name;
        Tcl_ObjCmdProc *proc;
    } commands[] = {
        {"kvo_RPC", kvo_RPCCmd},
        {"kvo_RDO", kvo_RDOCmd},
        {"kvo_MakeRPCServer", kvo_MakeRPCServerCmd},
        {"kvo_MakeRPCClient", kvo_MakeRPCClientCmd},
        {"kvo_RPCDebug", kvo_RPCDebugCmd},
        {"kvo_RDOError", kvo_RDOErrorCmd},
        {"kvo_RPCProcessName", kvo_RPCProcessNameCmd},
        {"kvo_RPCClose", kvo_RPCCloseCmd},
    };
    for (const auto &c : commands) {
        // A repeated kvo_RPCInit creates the commands again, and Tcl then replaces the ones of the
        // same name.
        Tcl_CreateObjCommand(interp, c.name, c.proc, nullptr, nullptr);
    }
    // Must be set before read_environment, which compares KVO_RPCDebug with this name.
    rpc_process_name = name;
    return read_environment(interp);
}

static int kvo_RPCInitCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2) {
        return set_error(interp, std::string("Usage: ") + Tcl_GetString(objv[0]) + " name");
    }
    // Clears old text, so that a note which read_environment appends about the trace file stands
    // alone.
    Tcl_ResetResult(interp);
    return kvo_RPC_Init(interp, Tcl_GetString(objv[1]));
}

int Hdlink_Init(Tcl_Interp *interp)
{
    // Has to come before every other Tcl call here, because with stubs they go through a table
    // that this call fills in.
    if (!Tcl_InitStubs(interp, "8.6", 0)) {
        return TCL_ERROR;
    }
    // Exit handlers belong to the process, but this function runs once for each interpreter that
    // loads the package. The flag keeps them from being registered twice.
    static int exitHandlerSet;
    if (!exitHandlerSet) {
        Tcl_CreateExitHandler(rpc_finalize, nullptr);
        // Tcl runs the handler created last first, so the trace file is finished before
        // rpc_finalize runs.
        Tcl_CreateExitHandler(trace_at_exit, nullptr);
        exitHandlerSet = 1;
    }
    if (Tcl_PkgProvide(interp, "kvoRPC", "1.0") != TCL_OK) {
        return TCL_ERROR;
    }
    // Loading the package adds only this command; the others appear once it is called with a
    // process name.
    Tcl_CreateObjCommand(interp, "kvo_RPCInit", kvo_RPCInitCmd, nullptr, nullptr);
    return TCL_OK;
}
