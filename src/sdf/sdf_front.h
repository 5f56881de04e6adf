/*
** The SDF front end as one call: scanner and grammar over an open source
** into the model that sdf_model_init set up.
*/
#ifndef KVO_SDF_FRONT_H
#define KVO_SDF_FRONT_H

struct KvoarHandle;

/* Parses the whole source; 0 on success, 1 after a syntax error (reported
** on the transcript print) or an exhausted parser stack. */
int sdf_parse_source(KvoarHandle *source);

#endif
