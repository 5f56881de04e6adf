/*
** The older forms of two message routines that hderase keeps: an emitter
** without the fatal routing to standard error, and a settings parser that
** reads only numbers (no mnemonic tags).
*/
#ifndef KVO_MSG_OLDER_H
#define KVO_MSG_OLDER_H

/* msg_emit, but every message, Fatal included, is printed the ordinary way
** on the log stream; unsuppressed Errors and above are counted. */
int msg_older_emit(int number, unsigned flags, ...);

/* msg_apply_setting of the older build: the number of refused or unknown
** numbers in text.  Modes 4 to 6 take "all", a group or level word, or a
** text that begins with a digit; every character that is not a digit
** separates numbers. */
int msg_older_apply_setting(int mode, const char *text, int quiet);

#endif
