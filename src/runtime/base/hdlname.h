/*
** HDL names: the keyword and type-name tables of Verilog, SystemVerilog and VHDL;
** the tests that tell what kind of identifier a name is; and the
** conversions between VHDL extended identifiers ("\a\\b\", case kept,
** inner backslashes doubled) and Verilog escaped identifiers ("\a\b ",
** ended by a blank), with the compiler suffixes that mark units made for
** the other language.
**
** Names are plain NUL-terminated texts. Conversions that name a caller's
** StrBuf leave their result there (none: a buffer of the routine) and
** return its text; the others return text in a buffer owned by the
** routine, valid until that routine runs again. A null or empty name is
** handed back as it stands.
*/
#ifndef KVO_HDLNAME_H
#define KVO_HDLNAME_H

#include <cstdint>

#include "chartab.h"

struct StrBuf;

/* Suffixes of compiler-made units. */
#define HDL_VHDL_SUFFIX "__vhdl"
#define HDL_SV_EQUIV_SUFFIX "__kvo__sv__equiv__implct__pack"

/* Keyword tables (sorted, lower case) and their sizes. */
extern const char *const hdl_verilog_keywords[];
extern const int hdl_verilog_keyword_count;
extern const char *const hdl_sv_type_names[];
extern const int hdl_sv_type_name_count;
extern const char *const hdl_vhdl_type_names[];
extern const int hdl_vhdl_type_name_count;
extern const char *const hdl_vhdl_reserved_words[];
extern const int hdl_vhdl_reserved_word_count;

/* Order of name against a table entry: the name's upper-case letters are
** folded, the entry is taken as it stands. */
int hdl_keyword_compare(const char *name, const char *entry);

int hdl_is_verilog_keyword(const char *name);
int hdl_is_sv_type_name(const char *name);
int hdl_is_vhdl_type_name(const char *name);
int hdl_is_vhdl_reserved_word(const char *name);
int hdl_is_vhdl_basic_identifier(const char *name);

int hdlname_has_escaped_part(const char *name);
int hdlname_needs_escape(const char *name);
int hdlname_has_upper(const char *name);
/* had_backslash (may be null) tells whether the name began with '\'. */
int hdlname_vhdl_extended_content(const char *name, int *had_backslash);
int hdlname_verilog_content(const char *name);
int hdlname_has_vhdl_suffix(const char *name);
int hdlname_has_sv_equiv_suffix(const char *name);
int hdlname_has_unit_suffix(const char *name);
int hdlname_needs_vhdl_extended(const char *name, int strict);

const char *hdlname_verilog_form(const char *name, StrBuf *buffer, int never_escape);
const char *hdlname_strip_vhdl_suffix(const char *name, StrBuf *buffer);
const char *hdlname_strip_sv_equiv_suffix(const char *name, StrBuf *buffer);
const char *hdlname_add_sv_equiv_suffix(const char *name, StrBuf *buffer);
const char *hdlname_vhdl_form(const char *name, StrBuf *buffer, int strict);
const char *hdlname_vhdl_suffix_form(const char *name, StrBuf *buffer, int strict);
const char *hdlname_extended_to_escaped(const char *name);
const char *hdlname_escaped_to_extended(const char *name);
/* Doubles every backslash of the buffer but the first and a last one. */
void hdlname_double_inner_backslashes(StrBuf *buffer);
/* 0 when equal, else the order of a against b (exact: byte for byte,
** otherwise plain names compare ignoring case). */
int hdlname_compare(const char *a, const char *b, int exact);
const char *hdlname_display(const char *name, StrBuf *buffer);
/* form 1: drop a final blank, 2: a final '\', other: either. */
const char *hdlname_strip_escape(const char *name, StrBuf *buffer, int form);

void hdlname_lower_basic(char *text);

/* Bits that value needs (two's complement when is_signed). */
int int_bit_width(int64_t value, int is_signed);

/* HDL names: letters fold to lower case unless a name starts with a
** backslash or an apostrophe (extended identifiers and character
** literals keep their case).  n of -1 means unlimited. */
int hdl_name_equal(const char *a, const char *b);
int hdl_name_equal_n(const char *a, const char *b, long n);
int hdl_name_compare_n(const char *a, const char *b, long n);
int hdl_name_compare(const char *a, const char *b);

#endif
