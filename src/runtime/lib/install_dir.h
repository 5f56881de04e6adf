/*
** The installation directory, published to child processes as "CORVEL",
** and the path of the running program.  Set once at start-up, from the
** running executable, the program's name on PATH or "CORVEL_OVERRIDE".
*/
#ifndef KVO_INSTALL_DIR_H
#define KVO_INSTALL_DIR_H

/* The installation directory and "CORVEL", without the configuration file
** and the location map (InitInstallDir in ini.h does all three). */
void SettleInstallDir(const char *argv0);
const char *get_install_dir();
void set_install_dir(const char *path);
const char *get_program_path();
void set_program_path(const char *path);

#endif
