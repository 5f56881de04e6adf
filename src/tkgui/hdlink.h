/*
 * hdlink: the public face of the RPC extension towards the process that
 * loads it: the Tcl package entry and the two calls that other code in
 * that process may make directly.  Results are Tcl codes with the message
 * in the interpreter's result.
 */
#ifndef HDLINK_H
#define HDLINK_H

#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HDLINK_EXPORT __attribute__((visibility("default")))

/* Provides the package "kvoRPC" 1.0 and the command kvo_RPCInit. */
HDLINK_EXPORT int Hdlink_Init(Tcl_Interp *interp);

/*
 * kvo_RPC --
 *   Sends cmd for evaluation to the peer of the named RPC channel and
 *   serves the event loop with the given Tcl_DoOneEvent flags until the
 *   answer arrives.  Returns the remote code with the remote result (and,
 *   on failure, the remote errorInfo added to errorInfo).
 */
HDLINK_EXPORT int kvo_RPC(Tcl_Interp *interp, const char *channelName, Tcl_DString *cmd,
                          int eventFlags);

/*
 * kvo_RDO --
 *   Sends cmd for evaluation to the peer without waiting.  When callback
 *   is not null the peer sends back "callback result"; when errorCallback
 *   is not null a failure sends back the remote errorInfo (through
 *   kvo_RDOError) and then "errorCallback message".  Both are Tcl lists of
 *   words.  Returns TCL_OK once the request is written.
 */
HDLINK_EXPORT int kvo_RDO(Tcl_Interp *interp, const char *channelName, Tcl_DString *cmd,
                          const char *callback, const char *errorCallback);

#ifdef __cplusplus
}
#endif

#endif
