/*
** MD5 through libmd, and the 22-character text forms: the digest read as
** one 128-bit little-endian number, six bits a character, lowest bits
** first.
*/
#include "md5.h"

#include <cstring>

/* The system header of that name, which this module's own md5.h hides. */
#include KVO_LIBMD_MD5_H

static_assert(sizeof(MD5_CTX) <= sizeof(Md5Context::state) &&
                  alignof(MD5_CTX) <= alignof(Md5Context),
              "libmd's MD5 state fits in an Md5Context");
static_assert(MD5_DIGEST_LENGTH == MD5_DIGEST_BYTES, "an MD5 digest is 16 bytes");

static MD5_CTX *state_of(Md5Context *context)
{
    return reinterpret_cast<MD5_CTX *>(context->state);
}

void md5_init(Md5Context *context)
{
    /* The context may be uninitialised memory: MD5Init sets all of it. */
    MD5Init(state_of(context));
}

void md5_update(Md5Context *context, const void *bytes, size_t n)
{
    if (n > 0)
        MD5Update(state_of(context), static_cast<const uint8_t *>(bytes), n);
}

void md5_final(Md5Context *context, unsigned char out[MD5_DIGEST_BYTES])
{
    MD5Final(out, state_of(context));
    memset(context->state, 0, sizeof context->state);
}

/* The six-bit values of the digest, lowest first (the last holds 2 bits). */
static void md5_sextets(const unsigned char digest[MD5_DIGEST_BYTES],
                        unsigned char values[MD5_TEXT_CHARS])
{
    for (int i = 0; i < MD5_TEXT_CHARS; i++) {
        int bit = i * 6;
        unsigned value = digest[bit / 8] >> (bit % 8);
        if (bit / 8 + 1 < MD5_DIGEST_BYTES)
            value |= static_cast<unsigned>(digest[bit / 8 + 1]) << (8 - bit % 8);
        values[i] = value & 0x3f;
    }
}

void md5_digest_to_text(const unsigned char digest[MD5_DIGEST_BYTES], char out[MD5_TEXT_CHARS + 1])
{
    unsigned char values[MD5_TEXT_CHARS];
    md5_sextets(digest, values);
    for (int i = 0; i < MD5_TEXT_CHARS; i++)
        out[i] = values[i] == 44 ? 'z' : static_cast<char>('0' + values[i]);
    out[MD5_TEXT_CHARS] = '\0';
}

void md5_digest_to_text_alnum(const unsigned char digest[MD5_DIGEST_BYTES],
                              char out[MD5_TEXT_CHARS + 1])
{
    static const char alphabet[] =
        "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_-";
    unsigned char values[MD5_TEXT_CHARS];
    md5_sextets(digest, values);
    for (int i = 0; i < MD5_TEXT_CHARS; i++)
        out[i] = alphabet[values[i]];
    out[MD5_TEXT_CHARS] = '\0';
}

void md5_to_text(Md5Context *context, char out[MD5_TEXT_CHARS + 1])
{
    unsigned char digest[MD5_DIGEST_BYTES];
    md5_final(context, digest);
    md5_digest_to_text(digest, out);
}

void md5_to_text_alnum(Md5Context *context, char out[MD5_TEXT_CHARS + 1])
{
    unsigned char digest[MD5_DIGEST_BYTES];
    md5_final(context, digest);
    md5_digest_to_text_alnum(digest, out);
}
