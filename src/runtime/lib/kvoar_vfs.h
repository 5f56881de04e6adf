/*
** kvoar_vfs: the SQLite file layer under the library database "lib.kdb".
**
** A library database carries its own 16-byte header string in place of
** SQLite's, so that the stock tools do not take it for an ordinary
** database and we do not take an ordinary database for a library.  The
** layer wraps the system's default VFS and swaps those 16 bytes at
** offset 0 of main database files on every read and write; everything
** else passes through.  Its io methods are version 1, so no memory-mapped
** read can go around the swap.
*/
#ifndef KVOAR_VFS_H
#define KVOAR_VFS_H

/* The header string of a library database, NUL included. */
#define KVOAR_VFS_HEADER "Tarvenix dbg 1 "
#define KVOAR_VFS_HEADER_LEN 16

/* Name under which the layer is registered with SQLite. */
#define KVOAR_VFS_NAME "kvoar-kdb"

/*
** Registers the layer (once per process; later calls do nothing).
** Results: SQLITE_OK, or the error code of the registration.
*/
int kvoar_vfs_register(void);

/*
** The process that holds a lock on the main database file of db, which
** this process waits for.  Results: its process id, or 0 when none is
** found (or the file is not one of the layer's).
*/
int kvoar_vfs_lock_holder(struct sqlite3 *db);

/*
** The errno of the last write, truncation or sync of a library database's
** files that failed since kvoar_vfs_clear_write_error (0 when none did).
*/
int kvoar_vfs_write_error(void);
void kvoar_vfs_clear_write_error(void);

#endif
