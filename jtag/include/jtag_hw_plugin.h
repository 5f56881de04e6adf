/* Interface between scanhost and a hardware plug-in library.
 *
 * A plug-in is a shared library named "jtag_hw_<something>.so" placed
 * beside the scanhost program (or named by the "ImagePath" value of a
 * "Hardware-<name>" section of the server configuration).  It exports
 *
 *     const JTAG_HW_DESCRIPTOR *get_supported_hardware(int index);
 *
 * which scanhost calls with 0, 1, 2, ... until it answers NULL; each record
 * describes one kind of hardware.  The library file and its directory must
 * not be writable by group or others and must belong to root or to the
 * user scanhost runs as, else scanhost does not load it.
 *
 * Records are laid out with native pointer-sized entries in the order
 * below.  The "size" field tells scanhost how much of the record exists:
 *   - at least JTAG_HW_SIZE_MIN (the offset of open_with_status): the
 *     record is considered at all;
 *   - at least JTAG_HW_SIZE_OPEN_STATUS (the offset of mode): open_with_status
 *     is used in place of open;
 *   - at least JTAG_HW_SIZE_MODE (the offset of forget_port): mode is used;
 *   - at least sizeof(JTAG_HW_DESCRIPTOR): forget_port is used.
 * Any entry may be NULL except open (or open_with_status), close, clock,
 * shift and flush.  Names of kinds compare without regard to case; a kind
 * whose name another loaded plug-in already offers is ignored.
 *
 * TDO bits travel in 32-bit words, least significant bit first.  A clock's
 * "position" is the number of clocks the cable queued since open before
 * that call's clocks.  The plug-in returns TDO through the server table it
 * receives at open, always passing back the chain pointer it got there.
 */
#ifndef JTAG_HW_PLUGIN_H
#define JTAG_HW_PLUGIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Capability bits. */
#define JTAG_HW_CAP_JTAG 0x800u            /* serves a JTAG chain */
#define JTAG_HW_CAP_PASSIVE_SERIAL 0x1000u /* serves passive-serial streams */
#define JTAG_HW_CAP_ACTIVE_SERIAL 0x2000u  /* serves active-serial streams */

/* Flags. */
#define JTAG_HW_FLAG_ALL_TDO 0x1u  /* the plug-in returns every TDO bit (table B) */
#define JTAG_HW_FLAG_RESIDENT 0x2u /* keep the library loaded while unused */

/* Bit 31 of a wanted-run answer: nobody wants the TDO of that run. */
#define JTAG_HW_RUN_UNWANTED 0x80000000u

typedef struct JTAG_HW_SERVER_TABLE {
    uint32_t size; /* sizeof(JTAG_HW_SERVER_TABLE) */
    /* Table A (flags bit 0 clear): TDO of wanted runs, and runs skipped. */
    void (*deliver_tdo)(void *chain, const uint32_t *words, uint32_t count);
    void (*skip_tdo)(void *chain, uint32_t count);
    /* Table B (flags bit 0 set): every TDO bit, the server sorts them. */
    void (*deliver_all_tdo)(void *chain, const uint32_t *words, uint32_t count);
    /* Both tables.  The clocks from position on that belong to one run,
     * with JTAG_HW_RUN_UNWANTED added when the run's TDO is not wanted. */
    uint32_t (*wanted_run)(void *chain, uint32_t position);
    /* Both tables: ends a block of the chain monitors' clock trace. */
    void (*end_monitor_block)(void *chain);
} JTAG_HW_SERVER_TABLE;

typedef struct JTAG_HW_DESCRIPTOR {
    uint32_t size;         /* bytes of the record that exist */
    char name[32];         /* kind name, NUL-terminated */
    uint32_t capabilities; /* JTAG_HW_CAP_* */
    uint32_t flags;        /* JTAG_HW_FLAG_* */

    /* Port lists: non-zero while index names a port, written to buffer. */
    int (*list_possible_ports)(int index, char *buffer, int size);
    int (*list_attached_ports)(int index, char *buffer, int size);
    /* Non-zero when port can be used. */
    int (*check_port)(const char *port);

    /* Non-zero on success; *handle is the plug-in's own. */
    int (*open)(int *handle, const char *port, const JTAG_HW_SERVER_TABLE *table, void *chain);
    void (*close)(int handle);
    int (*set_parameter)(int handle, const char *name, uint32_t value);
    int (*get_parameter)(int handle, const char *name, uint32_t *value);
    /* Sets the pins from the pin word; *flags (preset to 3) gets two inputs. */
    void (*pins)(int handle, uint32_t pins, uint32_t *flags);
    void (*clock)(int handle, int tms, int tdi, uint32_t count, uint32_t position);
    void (*shift)(int handle, int tms, const uint32_t *tdi, uint32_t count, uint32_t position);
    void (*delay)(int handle, uint32_t microseconds);
    /* Sends what is queued and returns TDO up to now; delivered is the
     * server's count of clocks whose TDO it already has.  Non-zero on
     * success. */
    int (*flush)(int handle, int wait, uint32_t delivered);
    /* The pad the plug-in wants for a request of count clocks. */
    uint32_t (*pad_length)(int handle, uint32_t count);
    void (*pad_end)(int handle);
    /* count clocks feeding TDO back in as TDI, TMS 1 on the last when asked. */
    int (*read)(int handle, uint32_t count, int tms_on_last, uint32_t position);
    int (*set_parameter_block)(int handle, const char *name, const void *data, uint32_t length);
    int (*get_parameter_block)(int handle, const char *name, void *data, uint32_t *length);

    /* Status 0 on success, else the status to report. */
    int (*open_with_status)(int *handle, const char *port, const JTAG_HW_SERVER_TABLE *table,
                            void *chain);
    /* 1 normal, 2 alternate. */
    void (*mode)(int handle, int mode);
    int (*forget_port)(const char *port);
} JTAG_HW_DESCRIPTOR;

#define JTAG_HW_SIZE_MIN ((uint32_t)offsetof(JTAG_HW_DESCRIPTOR, open_with_status))
#define JTAG_HW_SIZE_OPEN_STATUS ((uint32_t)offsetof(JTAG_HW_DESCRIPTOR, mode))
#define JTAG_HW_SIZE_MODE ((uint32_t)offsetof(JTAG_HW_DESCRIPTOR, forget_port))
#define JTAG_HW_SIZE_FULL ((uint32_t)sizeof(JTAG_HW_DESCRIPTOR))

typedef const JTAG_HW_DESCRIPTOR *(*JTAG_HW_GET_SUPPORTED)(int index);

#ifdef __cplusplus
}
#endif

#endif
