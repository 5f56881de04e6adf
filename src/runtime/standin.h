/*
** TEMPORARY stand-ins for the runtime core (red-black tree, messages, log
** stream, system helpers) until those modules land on main.
** This file and standin.cpp go away before the branch lands.
*/
#ifndef KVO_STANDIN_H
#define KVO_STANDIN_H

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstddef>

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

uint32_t sys_random(void);
const char *sys_host_name();
const char *sys_user_name();
void fs_remove_tree(const char *dir, int whole, int verbose, RBTree *excluded);


#endif
