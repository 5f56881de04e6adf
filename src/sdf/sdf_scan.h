/*
** The SDF scanner's interface beside the generated one: the source it
** reads (through the library store, so that gzip sources read the same),
** the progress step called before every token request, and the state of
** the last token for the syntax-error report.
*/
#ifndef KVO_SDF_SCAN_H
#define KVO_SDF_SCAN_H

struct KvoarHandle;

/* The source; each refill reads at most 8192 bytes from it. */
extern KvoarHandle *sdf_input;
/* Called before each token request when set. */
extern void (*sdf_progress_hook)(void);
/* Set when the scanner has met the end of the input. */
extern int sdf_at_eof;

int sdf_yylex(void);
/* The text and length of the token scanned last. */
const char *sdf_token_text(void);
int sdf_token_length(void);
/* Drops the scanner's buffers and state before another source. */
void sdf_scan_reset(void);

#endif
