/*
 * tvl_format: the byte layout of a waveform-log file, shared by the
 * writer (tvl.cpp) and the reader (tvldump.cpp).  FORMAT.md explains it.
 */
#ifndef TVL_FORMAT_H
#define TVL_FORMAT_H

#include <stdint.h>

#define TVL_MAGIC "KVOTVL2\n"
#define TVL_MAGIC_LEN 8
#define TVL_NONE 0xFFFFFFFFu

/* Record tags of the value stream.  Every value record goes on with the
 * archive as a zigzag varint step from the previous record's archive. */
enum {
    TVL_REC_TIME = 'T',       /* varint time step */
    TVL_REC_NET_PLAIN = 0x80, /* 0x80-0x83: net bit 0, 1, Z, X (plain strengths) */
    TVL_REC_BIT = 0x84,       /* 0x84-0x87: one-bit register 0, 1, Z, X */
    TVL_REC_NET = 'N',        /* uint8 code */
    TVL_REC_REG2 = 'R',       /* varint bits, one bit each */
    TVL_REC_REG4 = 'Q',       /* varint bits, two bits each */
    TVL_REC_MEM = 'M',        /* varint element, varint value, varint unknown */
    TVL_REC_REAL = 'F',       /* float64 */
    TVL_REC_EVENT = 'E',      /* nothing more */
    TVL_REC_END = 'Z'         /* int64 end time; the last record */
};

#endif
