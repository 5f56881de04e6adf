/*
** MD5 through OpenSSL's EVP interface, and the 22-character text forms:
** the digest read as one 128-bit little-endian number, six bits a
** character, lowest bits first.
*/
#include "md5.h"

#include <cstring>

#include <openssl/evp.h>

#include "pool.h"

void md5_init(Md5Context *context)
{
    /* The context may be uninitialised memory: never read it first. */
    context->evp = EVP_MD_CTX_new();
    if (!context->evp)
        pool_out_of_memory(sizeof(void *) * 32);
    if (EVP_DigestInit_ex(context->evp, EVP_md5(), nullptr) != 1)
        pool_out_of_memory(sizeof(void *) * 32);
}

void md5_update(Md5Context *context, const void *bytes, size_t n)
{
    if (n > 0)
        EVP_DigestUpdate(context->evp, bytes, n);
}

void md5_final(Md5Context *context, unsigned char out[MD5_DIGEST_BYTES])
{
    unsigned int length = MD5_DIGEST_BYTES;
    EVP_DigestFinal_ex(context->evp, out, &length);
    EVP_MD_CTX_free(context->evp);
    context->evp = nullptr;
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
