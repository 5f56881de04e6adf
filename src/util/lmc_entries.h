/*
** The entry points of the two outside behavioural-model libraries, as the
** shell writers hdsmw and hdhwm call them (and as the test stand-ins
** export them).
**
** SmartModel library: one exported table, _lsm_SWIFT_EPs, of function
** pointers.  The library's documentation names each entry by its byte
** offset in a table of 32-bit pointers; here the table holds native
** pointers, so the entry at byte offset k is element k / 4.  The offsets
** below are those byte offsets.
**
** Hardware-modeler library: plain named functions, each answering 1 on
** success.
*/
#ifndef KVO_LMC_ENTRIES_H
#define KVO_LMC_ENTRIES_H

#ifdef __cplusplus
extern "C" {
#endif

/* ---- SmartModel (SWIFT) entry table ---- */

typedef void (*SwiftEntry)(void);

enum SwiftOffset {
    SWIFT_GENERIC_NAME = 0x000,   /* SwiftIndexedText */
    SWIFT_ITEM_VALUE = 0x004,     /* SwiftIndexedText */
    SWIFT_MSG_FLAGS = 0x04c,      /* SwiftMsgInt: SWIFT_MSG_HAS_* bits */
    SWIFT_MSG_INSTANCE = 0x050,   /* SwiftMsgInstance */
    SWIFT_MSG_SEVERITY = 0x054,   /* SwiftMsgInt: SWIFT_SEVERITY_* */
    SWIFT_MSG_LINES = 0x058,      /* SwiftList */
    SWIFT_MSG_DONE = 0x060,       /* SwiftMsgDone */
    SWIFT_PARAMETER = 0x080,      /* SwiftParameter */
    SWIFT_GENERIC_COUNT = 0x084,  /* SwiftModelCount */
    SWIFT_PORT_COUNT = 0x0b8,     /* SwiftModelCount */
    SWIFT_MODEL_NAME = 0x0c4,     /* SwiftModelText */
    SWIFT_RELEASE = 0x0e4,        /* SwiftModelOp */
    SWIFT_PORT_DIRECTION = 0x11c, /* SwiftIndexedInt */
    SWIFT_PORT_NAME = 0x124,      /* SwiftIndexedText */
    SWIFT_OPEN = 0x134,           /* SwiftOpen */
    SWIFT_LOOKUP = 0x13c,         /* SwiftLookup */
    SWIFT_CLOSE = 0x140,          /* SwiftRunOp */
    SWIFT_MSG_PENDING = 0x144,    /* SwiftMsgInt: non-zero while messages wait */
    SWIFT_MODEL_NAMES = 0x150,    /* SwiftList */
    SWIFT_TABLE_BYTES = 0x154
};

/* Element of the table for a byte offset. */
#define SWIFT_SLOT(offset) ((offset) / 4)
enum { SWIFT_TABLE_SLOTS = SWIFT_TABLE_BYTES / 4 };

/* Bits of SWIFT_MSG_FLAGS. */
enum { SWIFT_MSG_HAS_INSTANCE = 0x2, SWIFT_MSG_HAS_TIME = 0x4 };

enum {
    SWIFT_SEVERITY_FATAL = 0,
    SWIFT_SEVERITY_ERROR = 1,
    SWIFT_SEVERITY_WARNING = 2,
    SWIFT_SEVERITY_NOTE = 3,
    SWIFT_SEVERITY_TRACE = 4
};

/* Port directions of SWIFT_PORT_DIRECTION. */
enum { SWIFT_PORT_IN = 0, SWIFT_PORT_OUT = 1, SWIFT_PORT_INOUT = 2 };

/* The look-up's answer for a model the library does not hold. */
enum { SWIFT_NOT_AVAILABLE = -2 };

typedef void *SwiftModel;
typedef void *SwiftInstance;

/* All but the message entries answer 0 on success.  Texts handed out stay
** owned by the library until the model is released or the run closed. */
typedef int (*SwiftIndexedText)(SwiftModel model, int index, const char **text);
typedef int (*SwiftIndexedInt)(SwiftModel model, int index, int *value);
typedef int (*SwiftModelCount)(SwiftModel model, int *count);
typedef int (*SwiftModelText)(SwiftModel model, const char **text);
typedef int (*SwiftModelOp)(SwiftModel model);
typedef int (*SwiftParameter)(SwiftInstance instance, const char *name, const char **value);
typedef int (*SwiftOpen)(const char *version, int version_length, const char *caller);
typedef int (*SwiftLookup)(const char *name, SwiftModel *model);
typedef int (*SwiftRunOp)(void);
typedef int (*SwiftList)(int *count, const char *const **texts);
typedef int (*SwiftMsgInt)(void);
typedef SwiftInstance (*SwiftMsgInstance)(void);
typedef void (*SwiftMsgDone)(void);

/* ---- Hardware-modeler entries ---- */

/* Queries of lm_inquire_ssw_device, lm_inquire_ssw_pin and _pin_s. */
enum {
    LM_QUERY_PIN_COUNT = 126,
    LM_QUERY_PIN_DIRECTION = 132,
    LM_QUERY_PIN_ALT_NAME = 142,
    LM_QUERY_PIN_NAME = 144
};
/* Pin directions. */
enum { LM_PIN_IN = 9, LM_PIN_OUT = 10, LM_PIN_INOUT = 11 };
/* Codes of lm_get_message. */
enum { LM_MSG_ERROR = -1, LM_MSG_WARNING = 0, LM_MSG_NOTE = 2, LM_MSG_NONE = 53 };
enum {
    LM_OPTION_SHELL_WRITER = 227,
    LM_SESSION_VERSION = 0x9000001,
    /* lm_get_message writes at most this many characters and a NUL. */
    LM_MESSAGE_MAX = 256
};

typedef int (*LmSetSimulatorOption)(int option, int value);
typedef int (*LmBeginModelingSession)(int version, const char *host, const char *user);
typedef int (*LmVoid)(void);
typedef int (*LmCreateShellSoftware)(const char *file, int *device, const char **device_name);
typedef int (*LmInquireDevice)(int device, int query, int *value);
typedef int (*LmInquirePin)(int device, int pin, int query, int *value);
typedef int (*LmInquirePinText)(int device, int pin, int query, const char **value);
typedef int (*LmGetMessage)(int *code, char *text);

#ifdef __cplusplus
}
#endif

#endif
