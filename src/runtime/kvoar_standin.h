/* TEMPORARY: stand-in for the library-directory check being built
** elsewhere (same name and contract); removed as soon as it lands. */
#ifndef KVOAR_STANDIN_H
#define KVOAR_STANDIN_H

char *lib_dir_canonical(const char *path, int quiet);

#endif
