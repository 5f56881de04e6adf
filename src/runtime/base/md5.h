/*
** MD5 digests (RFC 1321) and the two 22-character text forms of a digest
** that the design-library files carry.  The digest itself is computed by
** the system's message-digest library (libmd), which a program loads at
** a fraction of the cost of a whole cryptographic library.
*/
#ifndef KVO_MD5_H
#define KVO_MD5_H

#include <cstddef>
#include <cstdint>

/* The library's digest state, held in place (md5.cpp checks that it
** fits): a context needs no allocation and nothing to release. */
struct Md5Context {
    alignas(8) unsigned char state[96];
};

enum { MD5_DIGEST_BYTES = 16, MD5_TEXT_CHARS = 22 };

void md5_init(Md5Context *context);
void md5_update(Md5Context *context, const void *bytes, size_t n);
/* Writes the 16-byte digest; the context is cleared afterwards. */
void md5_final(Md5Context *context, unsigned char out[MD5_DIGEST_BYTES]);
/* Finish and write the digest as 22 characters and a NUL: characters
** '0' to 'o' with 'z' in place of a backslash ... */
void md5_to_text(Md5Context *context, char out[MD5_TEXT_CHARS + 1]);
/* ... or 0-9, A-Z, a-z, '_' and '-'. */
void md5_to_text_alnum(Md5Context *context, char out[MD5_TEXT_CHARS + 1]);
/* The text forms of a finished digest. */
void md5_digest_to_text(const unsigned char digest[MD5_DIGEST_BYTES], char out[MD5_TEXT_CHARS + 1]);
void md5_digest_to_text_alnum(const unsigned char digest[MD5_DIGEST_BYTES],
                              char out[MD5_TEXT_CHARS + 1]);

#endif
