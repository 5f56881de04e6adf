/*
** What the two shell writers hdsmw and hdhwm share: the VHDL reserved-word
** table and identifier test, the configuration file and its "lmc"
** entries, and loading the outside model library and its entry points.
** Every failure is printed on standard error; the callers exit with
** TOOL_EXIT_CHECK.
*/
#ifndef KVO_LMC_SHELL_H
#define KVO_LMC_SHELL_H

#include <string>

/* 1 when name, in any case, is one of the 97 VHDL reserved words (a
** binary search of the runtime's sorted table, upper case folded). */
int vhdl_reserved_lookup(const char *name);
/* 1 for a basic identifier: a letter first, then letters, digits and
** single underscores, no underscore last, not a reserved word. */
int vhdl_valid_identifier(const char *name);

/* The configuration file to read the "lmc" entries from: the one in use,
** or what FindIniFile finds for it when it does not exist.
** Results: 0 and *file; TOOL_EXIT_CHECK after message 20 when the file
** cannot be read. */
int lmc_config_file(std::string *file);

/* The value of name in the section "lmc" of file; empty when unset. */
std::string lmc_entry(const char *name, const std::string &file);

struct LmcLibraryTexts {
    const char *entry;      /* "libswift" or "libsfi" */
    const char *missing;    /* the line for a missing entry */
    const char *unreadable; /* the line before the quoted file */
};

/* Reads the entry, expands it through the location map and loads the file
** it names.  Results: 0 and *handle; TOOL_EXIT_CHECK after the matching
** error lines. */
int lmc_load_library(const LmcLibraryTexts &texts, const std::string &config, void **handle,
                     std::string *file);

/* The symbol name of the library, or none after "** Error: Code %d.". */
void *lmc_resolve(void *handle, const char *name);

#endif
