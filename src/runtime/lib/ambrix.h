/*
** The mixed-signal plug-in: the optional outside library "libambrixlib.so"
** of the mixed-signal simulator, found under PQN_AMS_HOME, loaded once and
** its four entries bound.  An unavailable plug-in makes every call answer
** false or none, so that callers go on without it.  One thread; the load
** state is process-wide and never retried.
*/
#ifndef KVO_AMBRIX_H
#define KVO_AMBRIX_H

/* Where the library lies under PQN_AMS_HOME. */
#define AMBRIX_LIB_DIR "libs/MS/OS"
#define AMBRIX_LIB_SUBDIR "ixn"
#define AMBRIX_LIB_NAME "libambrixlib"
#define AMBRIX_LIB_EXT ".so"

/* Binds the library on the first call: 1 loaded, 0 unavailable. */
int ambrix_plugin_load(void);
int ambrix_plugin_available(void);
/* 1 when the plug-in is bound and ambrixlib_PurgeUnit answered 0. */
int ambrix_purge_unit(const char *library_dir, const char *unit, const char *secondary);
/* 1 when ambrixlib_PreprocessHdrules(command, &file) answered 0; *out_file
** gets the file name it gave back (owned by the plug-in) or none. */
int ambrix_preprocess_hdrules(const char *command, const char **out_file);
int ambrix_postprocess_hdrules(int status);
/* The plug-in's version text, or none when it is not bound. */
const char *ambrix_plugin_version(void);

/* Tests only: forget the load state so that the next call binds again. */
void ambrix_plugin_reset(void);

#endif
