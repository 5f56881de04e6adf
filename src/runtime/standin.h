/*
** TEMPORARY stand-ins for the runtime core (string buffers, checked
** allocation, red-black tree, messages, log stream, system helpers,
** character classes, integer text) until those modules land on main.
** This file and standin.cpp go away before the branch lands.
*/
#ifndef KVO_STANDIN_H
#define KVO_STANDIN_H

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstddef>

struct StrBuf {
  char *text;
  size_t length;
  size_t capacity;
  char inline_store[200];
  void *(*allocate)(size_t);
  void *(*reallocate)(void *, size_t);
  void (*free)(void *);
};

void dstr_init(StrBuf *buf, void *(*a)(size_t), void *(*r)(void *, size_t), void (*f)(void *));
void dstr_free(StrBuf *buf);
char *dstr_set(StrBuf *buf, const char *text);
char *dstr_append(StrBuf *buf, const char *bytes, long n);
char *dstr_append_char(StrBuf *buf, int c);
char *dstr_set_length(StrBuf *buf, size_t n);
char *dstr_printf(StrBuf *buf, const char *fmt, ...);
char *dstr_vprintf(StrBuf *buf, const char *fmt, va_list ap);
char *dstr_append_printf(StrBuf *buf, const char *fmt, ...);
int dstr_read_line(StrBuf *buf, FILE *stream);

void *mem_calloc(size_t n);
void *mem_realloc(void *p, size_t n);
void mem_free(void *p);
char *mem_strdup(const char *s);

struct RBTree;
typedef int (*RBCompare)(const void *key, const void *item);
RBTree *RBcreate(RBCompare cmp, void *(*a)(size_t), void (*f)(void *));
void **RBinsert(RBTree *t, const void *key, void *item);
void *RBfind(RBTree *t, const void *key);

extern int msg_error_count;
int msg_emit(int number, unsigned flags, ...);
const char *msg_format_va(int number, unsigned flags, va_list ap);
enum : unsigned { MSGF_STDOUT = 0x1, MSGF_SYSERR = 0x2, MSGF_STDOUT_ONLY = 0x80, MSGF_AS_WARNING = 0x20000 };

extern FILE *log_stream;
void log_printf(const char *fmt, ...);

const char *sys_getenv(const char *name);
int sys_putenv(const char *text);
uint32_t sys_random(void);
const char *sys_host_name();
const char *sys_user_name();
void fs_remove_tree(const char *dir, int whole, int verbose, RBTree *excluded);

const uint32_t *rt_char_class_table();
inline uint32_t rt_char_class(int c) { return rt_char_class_table()[(unsigned char)c]; }
inline bool rt_char_is_blank(int c) { return rt_char_class(c) & (0x40 | 0x08); }
inline bool rt_char_is_letter(int c) { return rt_char_class(c) & (0x01 | 0x02); }
inline bool rt_char_is_upper(int c) { return rt_char_class(c) & 0x01; }
inline bool rt_char_is_digit(int c) { return rt_char_class(c) & 0x04; }
int text_is_integer(const char *text, int32_t *value);

#endif
