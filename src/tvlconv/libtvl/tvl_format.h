/*
 * tvl_format: the byte layout of a waveform-log file, shared by the
 * writer (tvl.cpp) and the reader (tvl_read.cpp).  FORMAT.md explains it.
 */
#ifndef TVL_FORMAT_H
#define TVL_FORMAT_H

#include <stdint.h>

#define TVL_MAGIC "KVOTVL1\n"
#define TVL_MAGIC_LEN 8
#define TVL_NONE 0xFFFFFFFFu

/* Record tags of the value stream. */
enum {
  TVL_REC_TIME = 'T',   /* int64 time */
  TVL_REC_NET = 'N',    /* varint archive, uint8 code */
  TVL_REC_REG = 'R',    /* varint archive, uint32 words, words */
  TVL_REC_MEM = 'M',    /* varint archive, uint32 index, uint32 value, uint32 unknown */
  TVL_REC_REAL = 'F',   /* varint archive, float64 */
  TVL_REC_EVENT = 'E',  /* varint archive */
  TVL_REC_END = 'Z'     /* int64 end time; the last record */
};

#endif
