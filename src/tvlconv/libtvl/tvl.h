/*
 * tvl: the waveform-log writer that hdtrace logs into.
 *
 * A file is made of regions (a tree under one root), types, signals and
 * the value changes of those signals.  Every signal owns archive slots
 * (one per bit of a net, one for any other kind); a slot names an archive,
 * and values are logged per archive, so two signals whose slots name the
 * same archive share their changes.  The layout on disk is described in
 * FORMAT.md beside this header.
 *
 * Every call reports failure through its result (null or nonzero); the
 * number and text of the last failure are kept for tvlErrorNum and
 * tvlErrorMsg.  Files are written through the tool set's writer of named
 * files (namedfile.h), whose rule holds for every output: a temporary beside
 * the file (beside the file a symbolic link points to, the link kept) is
 * renamed into place by tvlWrtFileClose, with the old file's mode; a
 * device or a FIFO is written in place and never removed; a file that is
 * never closed leaves nothing behind when the process exits.
 */
#ifndef TVL_H
#define TVL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Error numbers (also used as exit statuses by the converter). */
enum {
    TVL_ERR_NOT_INITIALISED = 21, /* call before tvlInit or after tvlCleanup */
    TVL_ERR_NO_FILE = 22,         /* a null or discarded file, region or signal */
    TVL_ERR_CREATE = 23,          /* the output could not be created */
    TVL_ERR_WRITE = 24,           /* a write or the final rename failed */
    TVL_ERR_TIME = 25,            /* time moved backwards */
    TVL_ERR_CLOSED = 26,          /* the file was already closed */
    TVL_ERR_ORDER = 27,           /* definitions after the first value */
    TVL_ERR_ARGUMENT = 28,        /* bad bound, slot, element or archive */
    TVL_ERR_MEMORY = 29           /* out of memory */
};

/* Type kinds as stored in the file. */
enum {
    TVL_TYPE_NET = 1,
    TVL_TYPE_REG = 2,
    TVL_TYPE_REG_SIGNED = 3,
    TVL_TYPE_REAL = 4,
    TVL_TYPE_MEMELEM = 5,
    TVL_TYPE_ARRAY = 6
};

/* Widest net, register or array the library accepts (bits or elements). */
#define TVL_MAX_WIDTH (1 << 24)

typedef struct TvlFile TvlFile;
typedef struct TvlType TvlType;

/* A region.  `parent` and `user` are the caller's to read; `user` is
 * never touched by the library after creation (it starts at 0). */
typedef struct TvlRegion {
    struct TvlRegion *parent;
    TvlFile *file;
    int user;
    uint32_t id;
} TvlRegion;

/* One element of a memory: 32 value bits and 32 unknown bits
 * (0 = (0,0), 1 = (1,0), X = (1,1), Z = (0,1)). */
typedef struct TvlMemElem {
    uint32_t value;
    uint32_t unknown;
} TvlMemElem;

/* A signal.  Bit 0 of `status` is set once a value has been logged (the
 * other bits are the library's own).
 * `width` is the type's width in bits (nets, registers) or elements
 * (arrays), 1 for a real or an event; `kind` is the type's kind, 0 for an
 * event.  A memory's elements are reached through tvlWrtMemElements.  A
 * dump may define millions of signals: the record holds what a value call
 * reads, so that it reads nothing else. */
typedef struct TvlSignal {
    TvlType *type;
    int width;
    unsigned char status;
    unsigned char kind;
} TvlSignal;

/* Allocation hooks the caller may use for its own records. */
extern void *(*malloc_nopool)(size_t size);
extern void (*free_nopool)(void *ptr);

/* Character classes for codes 0-255: 0x01 upper-case letter, 0x02
 * lower-case letter, 0x04 decimal digit, 0x08 blank, 0x40 line end. */
const uint32_t *ext_char_map_fn(void);

int tvlInit(void);
int tvlCleanup(void);
int tvlErrorNum(void);
const char *tvlErrorMsg(void);

/* Creates `name` (written under a temporary name until it is closed).
 * Creating a name that an unclosed file of this process already has
 * discards that earlier file.  A file the run reads (namedfile_note_input)
 * is refused. */
TvlFile *tvlWrtFileCreate(const char *name, int time_exponent, int mode);
TvlRegion *tvlWrtGetRoot(TvlFile *file);
TvlRegion *tvlWrtCreateRegion(TvlRegion *parent, int kind, const char *name, const char *library,
                              const char *extra, int flags);

TvlType *tvlWrtCreateNetType(TvlFile *file, int left, int right, int is_array);
TvlType *tvlWrtCreateRegType(TvlFile *file, int left, int right);
TvlType *tvlWrtCreateRegSignedType(TvlFile *file, int left, int right);
TvlType *tvlWrtCreateRealType(TvlFile *file, double low, double high);
TvlType *tvlWrtCreateMemelemType(TvlFile *file, int left, int right);
TvlType *tvlWrtCreateArrayType(TvlFile *file, int first, int second, TvlType *element);
/* `type` null makes an event. */
TvlSignal *tvlWrtCreateVerilogSignal(TvlRegion *region, const char *name, TvlType *type, int flags);

/* Number of archive slots of a signal of this type (null: an event). */
int count_archive_slots(TvlType *type);
/* Archive number of a slot, or -1 on failure. */
int tvlWrtGetArchiveNumber(TvlSignal *signal, int slot);
int tvlWrtSetArchiveNumber(TvlSignal *signal, int slot, int archive);

/* Value calls: 0 on success, an error number otherwise. */
int tvlWrtTimeAdvance(TvlFile *file, uint32_t low, uint32_t high, int flags);
/* code: strength0 in bits 7-5, strength1 in bits 4-2, value in bits 1-0
 * (0, 1, 2 = Z, 3 = X); element 0 is the right-most bit. */
int tvlWrtNetSetValue(TvlSignal *signal, int initial, int element, unsigned code);
/* Logs `count` bits of a net in one call: codes[k] at element
 * `element - k`, as that many calls of tvlWrtNetSetValue in turn would
 * (those before a failing one are logged). */
int tvlWrtNetSetElements(TvlSignal *signal, int element, const unsigned char *codes, int count);
/* planes: one {value, unknown} pair of words per 32 bits of the type. */
int tvlWrtRegLogValue(TvlSignal *signal, int initial, const uint32_t *planes);
/* The same two calls by archive, for a caller that keeps the archive of
 * each signal's slot (tvlWrtGetArchiveNumber once the definitions are
 * complete), so that a change reads no signal record: one net bit, and a
 * register of `bits` bits.  The signal's status is not marked. */
int tvlWrtNetSetArchiveValue(TvlFile *file, uint32_t archive, unsigned code);
int tvlWrtRegLogArchiveValue(TvlFile *file, uint32_t archive, uint32_t bits,
                             const uint32_t *planes);
/* The `width` elements of a signal of an array type (null for any other
 * kind): element k is the one whose index is the lower of the two array
 * bounds plus k.  The caller stores elements there before
 * tvlWrtMemLogValue, directly or through tvlWrtMemSetElement. */
TvlMemElem *tvlWrtMemElements(TvlSignal *signal);
/* Stores element k (0 .. width - 1) of a memory and notes it, so that
 * the next tvlWrtMemLogValue compares only the elements so noted instead
 * of the whole memory; a caller that stores through this call does not
 * also write the elements directly between two logs. */
int tvlWrtMemSetElement(TvlSignal *signal, int element, uint32_t value, uint32_t unknown);
/* Writes the elements that differ from the last written copy (every
 * element when `initial` is set). */
int tvlWrtMemLogValue(TvlSignal *signal, int initial);
int tvlWrtRealSetValue(TvlSignal *signal, int initial, int flags, double value);
int tvlWrtLogValue(TvlSignal *signal);
int tvlWrtTriggerEvent(TvlSignal *signal);

/* Writes the end time, closes and renames the file into place. */
int tvlWrtFileClose(TvlFile *file, uint32_t end_low, uint32_t end_high);

#ifdef __cplusplus
}
#endif

#endif
