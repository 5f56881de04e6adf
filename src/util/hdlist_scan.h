/*
** hdlist_scan: the SystemC and DPI object directories of a design library,
** which hdlist lists and hderase deletes.  SystemC objects live in the
** subdirectories of "_sc"; DPI objects in the subdirectories of the
** "auto_compile@" directories under "_dpi".  Paths are joined with '/', no
** symbolic link is followed or entered, and the result is a list of paths
** (one entry per directory, blanks and all).  The module also holds the
** two escapes of special characters in texts ("${32}" for a blank).
*/
#ifndef KVO_HDLIST_SCAN_H
#define KVO_HDLIST_SCAN_H

#include <string>
#include <vector>

/* Scan types: the directories that match the patterns, or all of them. */
enum { HDLIST_SCAN_MATCHING = 2, HDLIST_SCAN_ALL = 3 };

/* Kinds of a pattern (hdlist_pattern_kind). */
enum {
    HDLIST_PATTERN_BAD = 0,
    HDLIST_PATTERN_ALL,      /* "all": every directory */
    HDLIST_PATTERN_PLATFORM, /* a platform directory name such as "win32pe" */
    HDLIST_PATTERN_SUFFIX,   /* a text with '_': contained in the name */
    HDLIST_PATTERN_PAIR      /* a text with '-': the whole name */
};

/* The first platform directory name that text holds, or none. */
const char *hdlist_platform_name(const char *text);
int hdlist_pattern_kind(const char *pattern);
/* Whether a directory name matches a pattern of a good kind. */
bool hdlist_pattern_matches(const char *pattern, const char *name);

/* Collects into result (appended, in name order) the object directories of
** the library at path: with HDLIST_SCAN_ALL every one; with
** HDLIST_SCAN_MATCHING those under "_sc" that match sc_pattern and those
** under "_dpi" that match dpi_pattern (a null pattern matches none).
** Results: 0, or -1 when the library directory cannot be listed or a
** pattern is of no known kind (then nothing is collected). */
int hdlist_scan_object_dirs(const char *path, const char *sc_pattern, const char *dpi_pattern,
                            std::vector<std::string> *result, int type);

/* Every white-space character, '$', '(' and ')' written as "${N}" with its
** decimal code, and back.  A "$" that does not start such a sequence is
** kept as it stands. */
std::string hdlist_encode_specials(const std::string &text);
std::string hdlist_decode_specials(const std::string &text);

#endif
