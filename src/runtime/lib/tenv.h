/*
** The compiler environment of the simulator family: the platform names of
** compiler directories, the C++ compiler in use (from "-cpppath",
** "-cppinstall" or CppPath of section "hdcxx"), its identification, and
** the demangler with its cache, and the verification-IP (ZUND)
** installations built for those compilers: their directories, the
** libraries in them and the library search paths through them.  Failures
** go into the caller's report as catalogue texts or plain texts.  One thread: the selection and the cache are
** process-wide.
*/
#ifndef KVO_TENV_H
#define KVO_TENV_H

struct StrBuf;

/* The build platform and the names derived from it. */
#define TENV_BUILD_PLATFORM "win32pe"
#define TENV_DEFAULT_GCC_VERSION "4.2.1"
#define TENV_CXX_NAME "g++"
#define TENV_DEMANGLER_NAME "c++filt"
/* The verification-IP layout under a ZUND home: "<core>/<variant>" holds
** the IP's runtime library "lib<product>.<ext>"; work directories sit
** beside it.  Shared libraries end in ".so" here. */
#define TENV_ZUND_CORE_DIR "veltrane_zund_core"
#define TENV_ZUND_WORK_DIR "veltrane_zund_work"
#define TENV_ZUND_PRODUCT "zund"
#define TENV_LIBRARY_EXT "so"

/* for_zund: the verification-IP directory name ("win32"), else the
** installed-gcc name ("mingw32vc9"). */
const char *tenv_platform_name(int for_zund);
int tenv_os_kind(void);

/* The recorded options (none clears). */
void tenv_set_cpp_path(const char *path);
void tenv_set_cpp_install(const char *version);

/* "%s/gcc-%s-%s" of the installation parent, version and platform: 0, or
** -1 (message 162's text in report unless tolerant). */
int tenv_installed_gcc_dir(const char *version, int tolerant, StrBuf *result, StrBuf *report);
/* The installation a compiler path belongs to (two levels above it; the
** path must name a compiler in a "bin" directory), or with no path the
** default installed gcc: 0, or -1 with message 95, 141 (from_option) or
** 92 in report. */
int tenv_check_cpp_selection(const char *path, int from_option, StrBuf *result, StrBuf *report);
/* The installation directory of the C++ compiler in use: 0 or -1 (messages
** 48, 161 and those above in report). */
int tenv_cpp_install_dir(StrBuf *result, int bits, StrBuf *report);
/* Identifies the compiler of the installation in use: 0, or -1 with
** message 144 in report.  identity gets the platform tag
** ("win32pe_gcc-4.2.1") when given. */
int tenv_check_cpp_compiler(StrBuf *report, StrBuf *identity);

/* The demangler: its path and whether demangling is off (no demangler or
** KVO_DISABLE_CPP_DEMANGLE set); settled on the first call. */
void tenv_demangler(const char **path, int *off);
/* 1 when result differs from name. */
int tenv_demangle(const char *name, StrBuf *result, int underscore);
/* The cached demangled form, else name. */
const char *tenv_demangle_lookup(const char *name);
void tenv_demangle_cache_clear(void);

/* Every "gcc-%d.%d.%d", "gcc-%d.%d" or "gcc-%d" directory under the
** installation parent whose name ends in "-" and the platform name, as
** "%d.%d.%d " texts appended to list; the count (0 without a parent). */
int tenv_installed_gcc_versions(StrBuf *list, StrBuf *directory, StrBuf *platform);

/* The "-zundhome" option (none clears); without it the homes come from
** ZundHome of section "hdrun".  Several homes are separated by ':'. */
void tenv_set_zund_home(const char *homes);
/* The variant of a ZUND home for the newest of count gcc versions
** ("4.2.1") whose core library or work directory exists: 1 and result
** "win32_gcc-<version>" or "veltrane_zund_work.win32_gcc-<version>", else
** 0 (result untouched). */
int tenv_zund_core_variant(const char *home, StrBuf *result, const char *const *versions,
                           int count);
int tenv_zund_work_variant(const char *home, StrBuf *result, const char *const *versions,
                           int count);
/* The file "<name>.so" for the installed compilers: first in the
** subdirectories of each home's work directory, then in each home's core
** directory.  1 and its path in result, or 0 with the reason appended to
** report (plain lines). */
int tenv_zund_library(const char *name, StrBuf *result, StrBuf *report);
/* Compares the default compiler with the one a ZUND directory name
** ("..._gcc-<version>") was built with; a difference emits message 6665
** unless it is suppressed.  1 when the difference counts as a failure (the
** message has not been set to Note or Warning), else 0. */
int tenv_check_zund_gcc(const char *directory);
/* For every core and work directory of the homes: with add, ":" and the
** directory appended to path and library_path; without add, each checked
** with tenv_check_zund_gcc, and *mismatch (when given) set to 1 when one
** counts as a failure. */
void tenv_zund_paths(int add, int *mismatch, StrBuf *path, StrBuf *library_path);
int tenv_zund_gcc_mismatch_found(void);
/* Puts LD_LIBRARY_PATH and PATH into the environment: the compiler
** installation's "lib", the installation (CORVEL), the ZUND directories,
** then the variable's old value; each printed on standard output as
** "NAME=value" when KVO_DISPLAY_INTERNAL_LD_LIBRARY or
** KVO_DISPLAY_INTERNAL_PATH is set.  0, or -1 (nothing changed) when the
** compiler installation cannot be settled. */
int tenv_setup_library_path(int bits);

/* 1 when the extension (after the last '.') of the path's last component
** is one of the count texts. */
int path_ext_in_list(const char *path, const char *const *list, int count);

#endif
