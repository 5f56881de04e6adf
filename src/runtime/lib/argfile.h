/*
** Argument files: "-f" (or "-file") and a file name on a command line are
** replaced by the words of that file, read with rules close to those of a
** shell command line (quotes, braces, backslashes, comments, '$' names).
** This module owns the word rules and the splicing of the words into the
** argument array.  The words of a file stay in one block for the rest of
** the process; arrays built by a splice replace each other.
*/
#ifndef KVO_ARGFILE_H
#define KVO_ARGFILE_H

/* "-f" files nested deeper than this are refused (a file that names
** itself would otherwise be expanded without end). */
enum { ARGFILE_MAX_DEPTH = 32 };

/* Expands every "-f" of the command line in place: 0 done, 2 failed (the
** failure is printed). */
int argfile_expand_argv(int *argc, char ***argv);
/* The words of the file, one NUL-terminated text after another, into
** *block; the number of words, -1 for an unterminated block comment, 0 for
** an unreadable file (the error count is raised then). */
int argfile_read(const char *path, char **block);
void argv_append_word(int *argc, char ***argv, const char *word);
int argv_append_file(int *argc, char ***argv, const char *path);

#endif
