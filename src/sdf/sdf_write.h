/*
** The compiled SDF file writer: the preamble, the version-5 header, the
** name table, the port-set table, the instance records in pre-order and
** the annotation records by line, in marker-led blocks, little-endian,
** written through the library store.  One run reads the model once.
*/
#ifndef KVO_SDF_WRITE_H
#define KVO_SDF_WRITE_H

#include <cstdint>

struct KvoarHandle;

enum : uint32_t {
    SDFC_MAGIC = 0x3B9B54ABu,
    SDFC_PLACEHOLDER = 0xFFFFFFFFu,
    SDFC_BLOCK_MARKER = 0x59682FA7u,
    SDFC_VERSION = 5,
    SDFC_BLOCK_PAYLOAD = 32760,
    SDFC_WRITE_PIECE = 262144,
    SDFC_GZIP_MEMBER = 1048576
};

/* What the writer needs besides the model. */
struct SdfWriteSettings {
    KvoarHandle *output;
    const char *source; /* as given on the command line */
    int compressed;     /* the output is a gzip stream: real preamble at once */
    int deflate;        /* the writer compresses, into gzip members of
                        ** SDFC_GZIP_MEMBER bytes each: real preamble at once */
    int in_place;       /* a device or FIFO written in place: real preamble at once, no
                        ** rewind and no sync, which such files refuse */
};
extern SdfWriteSettings sdf_write_settings;

/* Writes the whole file and closes the output; false on any failure (the
** output is closed either way). */
bool sdf_write_output(void);

/* Model flags to file flags: ports (port items and endpoints) and
** instances. */
uint16_t sdfc_port_flags(uint32_t model_flags);
uint16_t sdfc_instance_flags(uint32_t model_flags);

#endif
