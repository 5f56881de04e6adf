/*
 * tesk_gen: small text routines.
 */
#ifndef TESK_GEN_H
#define TESK_GEN_H

/* 0 when the texts are equal (the second ignoring ASCII letter case).  A
 * null text equals only another null text. */
int gen_strcmp(const char *a, const char *b);
int gen_stricmp(const char *a, const char *b);

/* Writes the digits of value in the radix (2 to 36; another radix is taken
 * as 10) and a NUL into buffer, which must hold 34 characters; returns
 * buffer. */
char *gen_itoa(int value, char *buffer, int radix);

#endif
