/*
 * rpcconn: RPC connections of the extension.  Owns the connection table,
 * the per-connection record with its response stack and partly read
 * frame, the channel handler that reads and dispatches frames, accept and
 * close, and the trace lines.  The Tcl commands live in hdlink.cpp.
 */
#ifndef HDLINK_RPCCONN_H
#define HDLINK_RPCCONN_H

#include <cstdint>
#include <cstdio>
#include <string>

#include <tcl.h>

#include "rpcframe.h"

/* Trace flag bits. */
enum {
    RPC_TRACE_READ = 0x1,
    RPC_TRACE_WRITE = 0x2,
    RPC_TRACE_STATUS = 0x4,
    RPC_TRACE_RESULT = 0x8,
    RPC_TRACE_TRACE = 0x10,
    RPC_TRACE_ARGS = 0x20,
    RPC_TRACE_RESPONSE = 0x40,
    RPC_TRACE_TIMEOUT = 0x80,
    RPC_TRACE_THRESHOLD = 0x100,
    RPC_TRACE_TIMERPC = 0x200
};

struct rpc_response {
    int32_t code;
    rpc_response *next;
    Tcl_DString text;
    Tcl_DString error_info;
};

/* Where the reader of a connection stands between two events. */
enum RpcReadPhase { RPC_READ_HEADER, RPC_READ_BODY };

struct rpc_connection {
    Tcl_Channel read_channel;
    Tcl_Channel write_channel;
    Tcl_Interp *interp;
    char *connect_proc;      /* listening records only; may be null */
    char *close_proc;        /* may be null */
    rpc_response *responses; /* most recent first */
    rpc_response *spare_responses;
    int pending_code;
    Tcl_DString pending_error_info;
    unsigned char waiting;
    unsigned char closed;
    unsigned char bad_header;
    unsigned char sigio;
    char *name;
    int active;

    unsigned char listening;    /* a server socket, not a connection */
    unsigned char channel_gone; /* Tcl closed the channel under us */
    unsigned char condemned;    /* bad frame seen: read no more */
    long too_large;             /* length of a refused frame above the cap, else 0 */

    /* The frame being read; kept across events so that a slow peer never
     * makes the handler wait. */
    RpcReadPhase phase;
    char header[RPCFRAME_HEADER_LEN];
    int header_have;
    char *body;
    long body_cap;
    long body_len;
    long body_have;
};

/* Process-wide settings. */
extern std::string rpc_process_name;
extern int rpc_trace_flags;
extern FILE *rpc_trace_stream; /* null means standard error */
extern int rpc_trace_error;    /* errno of the first line the stream did not take */
extern Tcl_HashTable *rpc_connections;

/* Writes one trace line to the trace stream and flushes it. */
void rpc_trace(const char *fmt, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 1, 2)))
#endif
    ;

/* The last component of a source path, for the entry lines. */
const char *rpc_base_name(const char *path);

/* Prints the routine entry line under the trace flag. */
#define RPC_TRACE_ENTRY(routine)                                                                   \
    do {                                                                                           \
        if (rpc_trace_flags & RPC_TRACE_TRACE)                                                     \
            rpc_trace("trace(%s): %s:%d\"%s\"\n", rpc_process_name.c_str(),                        \
                      rpc_base_name(__FILE__), __LINE__, routine);                                 \
    } while (0)

/* The record of a channel name, or null. */
rpc_connection *rpc_find(const char *name);

/* Makes a record without a channel yet; the close procedure is copied. */
rpc_connection *rpc_alloc_connection(Tcl_Interp *interp, const char *closeProc, int listening);

/* Frees a record that never got its channel. */
void rpc_discard_connection(rpc_connection *conn);

/*
 * rpc_attach_channel --
 *   Gives the record its channel (registered by the caller) and enters it
 *   in the connection table, retiring an earlier record of that name.  A
 *   close handler is put on the channel so that a script's close retires
 *   the record too.
 */
void rpc_attach_channel(rpc_connection *conn, Tcl_Channel chan);

/* Installs kvo_DoIt for readable and exception events. */
void rpc_watch(rpc_connection *conn);

void kvo_DoIt(ClientData clientData, int mask);
void kvo_MakeConnection(ClientData clientData, Tcl_Channel chan, char *host, int port);
void close_connection(rpc_connection *conn);
int kvo_RPCClose(Tcl_Interp *interp, const char *name);
void push_response(rpc_connection *conn, const char *text, int textLen, int code,
                   const char *errorInfo, int errorInfoLen);
/* Pops the top response: returns its code (1 with an empty stack) and
 * fills text and errorInfo (left empty when there is none); *found tells
 * whether there was one. */
int pop_response(rpc_connection *conn, Tcl_DString *text, Tcl_DString *errorInfo, int *found);

/*
 * rpc_write_frame --
 *   Writes a frame to the connection and flushes it, with the write trace
 *   and the write error line.  Returns 1 on success, 0 on failure (errno
 *   as Tcl left it).
 */
int rpc_write_frame(rpc_connection *conn, const char *frame, int len, int compressed, int line);

/* Marks the process as ending: closing channels then runs no scripts. */
void rpc_finalize(ClientData);

#endif
