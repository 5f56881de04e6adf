/*
** Scanners for the lexical forms of HDL names and numbers that the
** runtime reads outside a compiler: VHDL extended identifiers, Verilog
** escaped identifiers and VHDL abstract literals (decimal and based,
** integer and real).
**
** Each scanner takes a cursor (a text position and the number of
** characters left) and advances both past what it took; it stops at the
** count or at a NUL, whichever comes first. Problems are not printed: they
** are numbered catalogue messages collected in three texts (notes,
** warnings, errors) that every scan empties first; callers read them with
** lexmsg_collect and report them their own way. Texts returned live in
** buffers owned by this module until the next scan.
*/
#ifndef KVO_HDLNAME_LEX_H
#define KVO_HDLNAME_LEX_H

#include <cstddef>
#include <cstdint>

#include "dstr.h"

/* The cursor stands on the opening '\'. The identifier is returned with
** that '\' and its terminator: '\' when vhdl is set, else a blank; a
** terminator followed directly by '\' stands for itself and the scan goes
** on (written twice when doubled_escapes is set). *ok is set to 1. */
const char *hdrun_lex_scan_extended_id(size_t *left, const char **cursor, int *ok,
                                       int doubled_escapes, int vhdl);

/* The cursor stands on the opening '\'; the characters up to a blank are
** taken and a closing '\' added. *ok is 0 after a message. */
const char *hdrun_lex_scan_escaped_id(size_t *left, const char **cursor, int *ok);

/* A VHDL abstract literal with an optional sign. Returns 1 for a real
** (value in *real_out), 0 for an integer (value in *int_out, and as a real
** in *real_out). *ok is cleared by every Error. severity_mode, when 0 to
** 3, is the severity every message of this scan is reported with (-1 for
** the catalogue's own); context is carried for the caller's message
** context and not read here. */
int hdrun_lex_scan_abstract_literal(double *real_out, int32_t *int_out, size_t *left,
                                    const char **cursor, int *ok, int severity_mode,
                                    const void *context);

/* The collected texts of the last scan, or null when there are none. */
const char *lexmsg_notes(void);
const char *lexmsg_warnings(void);
const char *lexmsg_errors(void);

/* -1 when the last scan collected nothing, else the highest severity
** collected (0 notes, 1 warnings, 2 errors); the buffer (may be null)
** receives every collected text: notes, then warnings, then errors. */
int lexmsg_collect(StrBuf *buffer);

#endif
