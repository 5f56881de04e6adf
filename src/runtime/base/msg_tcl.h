/*
** The message catalogue in an embedded Tcl interpreter.  The built-in
** catalogue is a Tcl list compiled into every program; msgTCLinit loads it
** into the array of the Tcl package "kvomsgcat".  Lookups go through that
** package and keep the records they hand out in a cache of 20 slots;
** changed records (suppressed, severity changed) are written back into the
** Tcl array when they leave the cache and before every walk, so changes
** hold for the life of the process.  The same package loads the message
** files of the mixed-signal plug-in.  One thread; nothing is locked.
**
** Every Tcl command issued here is built as a list of words and run with
** Tcl_EvalObjv, so no number or tool name is ever parsed as script text.
*/
#ifndef KVO_MSG_TCL_H
#define KVO_MSG_TCL_H

#include <tcl.h>

#include "msg.h"

enum { MSGTCL_CACHE_SLOTS = 20 };

typedef void (*MsgVisitFunction)(MessageRecord *record);

/* Starts the Tcl library (Tcl_FindExecutable does the subsystem set-up). */
void msgTCLinitTcl(void);
/* The interpreter in use; one is created and kept when none is set. */
Tcl_Interp *msgTCLinterp(void);
void msgTCLsetInterp(Tcl_Interp *interp);

/* Loads the catalogue: 1 on success; 0 after writing the reason on
** standard error (later lookups then give none). */
int msgTCLinit(int full_descriptions);
/* Asks for the catalogue as msgTCLinit does, loaded when it is first
** needed: by a lookup, a walk, msgTCLloaded or msgTCLinterp.  Until then
** the out-of-memory message is answered from a record built in. */
void msgTCLrequest(int full_descriptions);
int msgTCLloaded(void);

/* The record of number, or none for a number that the catalogue lacks.
** Leaves the interpreter's result and errno as they were. */
MessageRecord *msgTCLlookup(int number);
/* The long description; valid until msgTCLfreeDescriptions. */
const char *msgTCLdescription(int number);
void msgTCLfreeDescriptions(void);

/* Walks every message in number order.  The cache is written back and
** emptied first, so records handed out before the walk are no longer
** valid; every visited record is written back after visit. */
void msgTCLforEach(MsgVisitFunction visit);
int msgTCLentryPoint(ClientData data, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);

/* Looked-up records below severity are raised to it and marked user-set. */
void msgTCLsetSeverityFloor(int severity);

/* Cache maintenance. */
void msgTCLcacheInsert(MessageRecord *record);
void msgTCLwriteBack(const MessageRecord *record);
void msgTCLfreeRecord(MessageRecord *record);
void msgTCLflushCache(void);
/* Writes every cached record back and empties the cache. */
void msgTCLemptyCache(void);

/* Catalogue of the mixed-signal plug-in. */
int msgTCLloadAmbrix(void);
MessageRecord *msgTCLlookupAmbrix(const char *tool, int number);
const char *msgTCLdescriptionAmbrix(const char *tool, int number);
void msgTCLforEachAmbrix(MsgVisitFunction visit, const char *tool);

/* The embedded texts (generated at build time). */
extern const char msgTCL_catalogue_text[];
extern const size_t msgTCL_catalogue_text_length;
extern const char msgTCL_startup_script[];
extern const size_t msgTCL_startup_script_length;
extern const char msgTCL_package_script[];
extern const size_t msgTCL_package_script_length;
/* The out-of-memory row: text, attribute, and number, flags, group and
** severity. */
extern const char msgTCL_oom_text[];
extern const char msgTCL_oom_attribute[];
extern const int msgTCL_oom_fields[4];

#endif
