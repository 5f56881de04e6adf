/*
** The library store: one handle type, KvoarHandle, for every file of a
** design library, whatever form the library keeps its files in.  This
** module owns the plain-file handle (a descriptor, a C stream or a gzip
** stream), the stream operations on a handle, the splitting of a library
** path, unused file names, the store's report routine with its capture
** slot, and the whole-file operations that choose their way by store kind
** (open, close, access, size, time, touch, copy, move, delete, rename,
** temporary files).  The archive and database kinds answer "not supported"
** here; their forms live in their own sources.
*/
#ifndef KVO_KVOAR_H
#define KVO_KVOAR_H

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <sys/stat.h>

#include "dstr.h"
#include "kvoar_base.h"

/* Handles and streams. */
KvoarHandle *kvoarOpenStream(KvoarHandle *rec, const char *path, int stream_kind,
                             KvoarOpenFlags flags, const KvoarOpenOptions *opts);
KvoarHandle *kvoarAdoptStream(KvoarHandle *rec, const char *path, KvoarOpenFlags flags,
                              int stream_kind, KvoarStream stream);
int32_t kvoarRead(KvoarHandle *h, void *buf, int32_t size, int32_t count);
int32_t kvoarWrite(KvoarHandle *h, const void *data, int32_t size, int32_t count);
int kvoarSeek(KvoarHandle *h, int64_t offset, int whence);
int64_t kvoarTell(KvoarHandle *h);
char *kvoarFGets(char *buf, int size, KvoarHandle *h);
int kvoarGetc(KvoarHandle *h);
int kvoarUngetc(int c, KvoarHandle *h);
int kvoarBackUp(KvoarHandle *h, int64_t n);
int kvoarReadLine(KvoarHandle *h, StrBuf *line);
int kvoarEof(KvoarHandle *h);
int kvoarError(KvoarHandle *h);
int kvoarStat(KvoarHandle *h, struct stat *st);
int kvoarFlush(KvoarHandle *h);
int kvoarSync(KvoarHandle *h);
int kvoarTruncate(KvoarHandle *h, int64_t length);
int32_t kvoarPrintf(KvoarHandle *h, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int32_t kvoarVPrintf(KvoarHandle *h, const char *fmt, va_list ap);
/* Copies the rest of src to dst.  Results: 0, 8 (read failure), 9 (write
** failure).  With text given, the message of a failure is handed back there
** as a new text (free with mem_free) and nothing is printed; without it the
** message goes to standard error.  On success *text is set to none. */
int kvoarCopyStream(KvoarHandle *dst, const char *dst_path, KvoarHandle *src, const char *src_path,
                    char **text, const char *kind);
int kvoarCloseStream(KvoarHandle *h);
/* Tell, seek, getc and ungetc for code that holds only the C stream
** (stream kind 1) or gzip stream (kind 2) of a store file: a stream that an
** open archive handle reads through goes through that handle, so that it
** keeps the member's bounds; any other goes to the C library or zlib.
** Other stream kinds, and a null stream, answer -1 with EINVAL. */
int64_t kvoarTellStream(void *stream, int stream_kind);
int kvoarSeekStream(void *stream, int stream_kind, int64_t offset, int whence);
int kvoarGetcStream(void *stream, int stream_kind);
int kvoarUngetcStream(int c, void *stream, int stream_kind);

/* Paths of a library.  Outputs are new texts (mem_free); each may be null. */
char *kvoarLibraryDir(const char *path);
/* An unused, unpredictable file name that begins with base (new text). */
char *kvoarGenFileNm(const char *base);

/* The store kind of a path: of its library for a file in a unit, else plain. */
int kvoarPathLibraryKind(const char *path);
int kvoarPathKind(const char *path);

/* Whole-file operations by store kind. */
KvoarHandle *kvoarOpen(const char *path, KvoarOpenFlags flags, int store_kind, int stream_kind,
                       const KvoarOpenOptions *opts);
KvoarHandle *kvoarOpenByKind(const char *path, KvoarOpenFlags flags, int store_kind);
int kvoarClose(KvoarHandle *h, int compact_check);
int kvoarCloseFile(KvoarHandle *h);
int kvoarAccess(const char *path, int mode, int store_kind);
int64_t kvoarGetFileSize(const char *path, int store_kind);
int64_t kvoarGetModTime(const char *path, int store_kind);
int kvoarTouch(const char *path, int store_kind);
/* Results 0, 7 (open), 8 (read), 9 (write), 10 (close) or -1; with text
** given, the first message of a failure is handed back there (mem_free)
** instead of being printed. */
int kvoarCopy(const char *dst, int dst_kind, const char *src, int src_kind, char **text,
              const char *kind);
int kvoarMove(const char *dst, int dst_kind, const char *src, int src_kind, char **text,
              const char *kind);
/*
** The two halves of kvoarCopy, for a copy whose source is to be read before
** the destination is written (a slow source then holds no lock of the
** destination's library).  The bytes read ahead wait in a spool: a
** temporary file beside the library of dst, unnamed (nothing is left when
** the process dies), so that the memory of a copy stays flat whatever the
** sizes of the files it holds.  kvoarSpoolOpen makes one: a descriptor, or
** -1 with errno.  kvoarReadAhead appends src to the spool: 0 with *at and
** *size set to where its bytes stand, or 7, 8 or 9 with the message
** handed back in text as kvoarCopy does (dst named by a failure to keep
** the bytes), the spool as it was; -1 (its reason in text) for a copy that
** kvoarCopy refuses outright (a file onto itself, a store into a file that
** holds it), before anything is read.  kvoarReadAheadSpooled does the same
** for bytes that stand in a spool (from, from_at, from_size) already.
** kvoarCopyReadAhead writes the bytes at at to dst as kvoarCopy would have
** copied src.
*/
int kvoarSpoolOpen(const char *dst);
/* What a named spool (a file system without unnamed files) stands beside,
** for its temporary's name: "<library>/.spool.kvotmp-..." */
#define KVOAR_SPOOL_NAME ".spool"
/* Whether spools are unnamed files where the file system has them (on by
** default; off, named ones serve, as on file systems without); the
** previous setting is returned.  For tests. */
int kvoarSpoolUseUnnamedFiles(int on);
int kvoarReadAhead(const char *dst, int dst_kind, int spool, const char *src, int src_kind,
                   char **text, const char *kind, int64_t *at, int64_t *size);
int kvoarReadAheadSpooled(const char *dst, int dst_kind, int spool, int from, int64_t from_at,
                          int64_t from_size, const char *src, int src_kind, char **text,
                          const char *kind, int64_t *at, int64_t *size);
int kvoarCopyReadAhead(const char *dst, int dst_kind, int spool, int64_t at, int64_t size,
                       const char *src, int src_kind, char **text, const char *kind);
/* Whether the file of the file system that file names (by any path or
** link) is the one that holds the store file path of kind: the plain file
** itself, the archive of its unit, or its library's database; where
** neither is there yet, whether writing the one would make the other. */
bool kvoarIsHolder(const char *file, const char *path, int kind);
/* In a library database (store kind 2), the files written into the
** library that holds path between the two calls are committed together,
** whole or not at all (dbbegin_transaction, dbend_transaction); other
** store kinds write each file on its own.  Results: 0, or -1 (for the end:
** none of the files written since the begin is stored).  In between,
** kvoarUndoTransaction drops all that was written since the begin and
** keeps the transaction (0), or answers -1 when it is lost already (the
** end then fails).  With text given, the reason of a failed end that the
** store says in words (a damaged database) is handed back there (mem_free)
** instead of being printed; none leaves it null. */
int kvoarBeginTransaction(const char *path, int store_kind);
int kvoarUndoTransaction(const char *path, int store_kind);
int kvoarEndTransaction(const char *path, int store_kind, char **text = nullptr);
/* Deleting a file: 0, or -1 with errno (ENOENT for a file that is not
** there, in every store kind).  kvoarRemoveFile reports a failure other
** than a missing file (message 31; without the system's words when the
** store gave its own into a capture slot); kvoarUnlink does too and
** answers as kvoarDeleteFilePath.  kvoarDeleteUnit answers 0 for a unit
** gone or never there, -1 for one that stays. */
int kvoarDeleteFilePath(const char *path, int store_kind);
void kvoarRemoveFile(const char *path, int store_kind);
int kvoarUnlink(const char *path, int store_kind);
int kvoarDeleteUnit(const char *unit_path, int store_kind);
int kvoarRenameUnit(const char *old_path, const char *new_path, int store_kind);
/* Closes the open archive of the unit that a path lib/unit names (the
** newest handle, with the compaction check): the close's result, or 1 when
** no archive of that unit is open. */
int kvoarCloseUnit(const char *unit_path);
/* tmpl must end in "XXXXXX"; they are replaced in place. */
KvoarHandle *kvoarMkTemp(char *tmpl, int store_kind);

#endif
