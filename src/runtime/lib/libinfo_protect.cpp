/*
 * libinfo_protect: the enciphered names of protected design units.
 *
 * A protected unit's name is stored in the catalogue as base64 of the name
 * (zero-padded to the next multiple of 16 above its length) enciphered with
 * AES-128-CBC.  The initialisation vector comes from the unit's protection
 * id; the key is a setting (KVO_PROTECT_KEY) whose default every
 * installation shares, so that libraries written by one read back in
 * another.
 *
 * The system's cryptographic library is loaded at the first protected
 * name, not linked: binding its symbols at the start of every program cost
 * more than the rest of a short run's start-up, and few runs meet a
 * protected unit.
 */
#include "libinfo_int.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <vector>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace {
/* The calls taken from the library, typed by its own declarations. */
struct CryptoCalls {
    decltype(&EVP_CIPHER_CTX_new) cipher_ctx_new;
    decltype(&EVP_CIPHER_CTX_free) cipher_ctx_free;
    decltype(&EVP_CIPHER_CTX_set_padding) cipher_ctx_set_padding;
    decltype(&EVP_CipherInit_ex) cipher_init;
    decltype(&EVP_CipherUpdate) cipher_update;
    decltype(&EVP_CipherFinal_ex) cipher_final;
    decltype(&EVP_aes_128_cbc) aes_128_cbc;
    decltype(&EVP_EncodeBlock) encode_block;
    decltype(&EVP_DecodeBlock) decode_block;
    decltype(&RAND_bytes) rand_bytes;
    decltype(&ERR_get_error) get_error;
    decltype(&ERR_error_string) error_string;
};
} // namespace

template <typename F> static bool bind_call(void *library, const char *name, F *call)
{
    *call = reinterpret_cast<F>(dlsym(library, name));
    return *call != nullptr;
}

/* The library's calls, loaded once; none (after a line on standard error,
 * once) when it cannot be loaded. */
static const CryptoCalls *crypto(void)
{
    static CryptoCalls calls;
    static int state; /* 0 not tried, 1 loaded, -1 not to be had */
    if (state != 0)
        return state > 0 ? &calls : nullptr;
    state = -1;
    void *library = dlopen(KVO_LIBCRYPTO_SONAME, RTLD_NOW | RTLD_LOCAL);
    bool bound = library && bind_call(library, "EVP_CIPHER_CTX_new", &calls.cipher_ctx_new) &&
                 bind_call(library, "EVP_CIPHER_CTX_free", &calls.cipher_ctx_free) &&
                 bind_call(library, "EVP_CIPHER_CTX_set_padding", &calls.cipher_ctx_set_padding) &&
                 bind_call(library, "EVP_CipherInit_ex", &calls.cipher_init) &&
                 bind_call(library, "EVP_CipherUpdate", &calls.cipher_update) &&
                 bind_call(library, "EVP_CipherFinal_ex", &calls.cipher_final) &&
                 bind_call(library, "EVP_aes_128_cbc", &calls.aes_128_cbc) &&
                 bind_call(library, "EVP_EncodeBlock", &calls.encode_block) &&
                 bind_call(library, "EVP_DecodeBlock", &calls.decode_block) &&
                 bind_call(library, "RAND_bytes", &calls.rand_bytes) &&
                 bind_call(library, "ERR_get_error", &calls.get_error) &&
                 bind_call(library, "ERR_error_string", &calls.error_string);
    if (!bound) {
        const char *why = dlerror();
        fprintf(stderr, "Error: unable to load the cryptographic library %s: %s\n",
                KVO_LIBCRYPTO_SONAME, why ? why : "a call is missing");
        return nullptr;
    }
    state = 1;
    return &calls;
}

const char *const libinfo_protect_key_env = "KVO_PROTECT_KEY";
const char *const libinfo_protect_key_default = "4b564f2d70726f746563742d6e616d65";

static int hex_value(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = tolower(c);
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

int libinfo_protect_key(unsigned char key[16])
{
    const char *text = getenv(libinfo_protect_key_env);
    if (!text || !*text)
        text = libinfo_protect_key_default;
    if (strlen(text) != 32) {
        fprintf(stderr, "Error: %s must hold 32 hexadecimal digits.\n", libinfo_protect_key_env);
        return 0;
    }
    for (int i = 0; i < 16; i++) {
        int hi = hex_value((unsigned char)text[2 * i]);
        int lo = hex_value((unsigned char)text[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            fprintf(stderr, "Error: %s must hold 32 hexadecimal digits.\n",
                    libinfo_protect_key_env);
            return 0;
        }
        key[i] = (unsigned char)(hi << 4 | lo);
    }
    return 1;
}

/* Byte k of the id (least significant first) stands at 4 places: k, k+4,
 * k+8 and k+12. */
void libinfo_protect_iv(uint32_t id, unsigned char iv[16])
{
    for (int i = 0; i < 16; i++)
        iv[i] = (unsigned char)(id >> (8 * (i % 4)));
}

/* Runs AES-128-CBC without padding over len bytes (a multiple of 16). */
static bool run_cipher(uint32_t id, bool encrypt, const unsigned char *in, int len,
                       unsigned char *out)
{
    unsigned char key[16], iv[16];
    if (!libinfo_protect_key(key))
        return false;
    libinfo_protect_iv(id, iv);
    const CryptoCalls *c = crypto();
    if (!c)
        return false;
    EVP_CIPHER_CTX *ctx = c->cipher_ctx_new();
    if (!ctx)
        return false;
    int n1 = 0, n2 = 0;
    bool ok = c->cipher_init(ctx, c->aes_128_cbc(), nullptr, key, iv, encrypt ? 1 : 0) == 1 &&
              c->cipher_ctx_set_padding(ctx, 0) == 1 &&
              c->cipher_update(ctx, out, &n1, in, len) == 1 &&
              c->cipher_final(ctx, out + n1, &n2) == 1 && n1 + n2 == len;
    c->cipher_ctx_free(ctx);
    return ok;
}

char *libinfo_encipher_name(uint32_t id, const char *name)
{
    size_t n = strlen(name);
    size_t len = (n / 16 + 1) * 16;
    std::vector<unsigned char> plain(len, 0), crypt(len);
    memcpy(plain.data(), name, n);
    if (!run_cipher(id, true, plain.data(), (int)len, crypt.data()))
        return nullptr;
    char *text = (char *)libinfo_pool_alloc(4 * ((len + 2) / 3) + 1);
    /* run_cipher succeeded: the library is loaded. */
    crypto()->encode_block((unsigned char *)text, crypt.data(), (int)len);
    return text;
}

/* Whether deciphered bytes are what the right key gives: the name, its
 * terminator and zero padding to the block's end.  A full block without a
 * terminator is taken only as printable text: under a wrong key the bytes
 * are noise, and noise without a zero byte is the common case. */
static bool plain_name_is_sound(const unsigned char *plain, size_t len)
{
    size_t n = strnlen((const char *)plain, len);
    if (n == 0)
        return false;
    for (size_t i = 0; i < n; i++) {
        bool control = plain[i] < 0x20 || plain[i] == 0x7F;
        if (control || (n == len && plain[i] > 0x7E))
            return false;
    }
    for (size_t i = n; i < len; i++)
        if (plain[i] != 0)
            return false;
    return true;
}

char *libinfo_decipher_name(uint32_t id, const char *text, int *wrong_key)
{
    if (wrong_key)
        *wrong_key = 0;
    size_t n = strlen(text);
    if (n == 0 || n % 4)
        return nullptr;
    const CryptoCalls *c = crypto();
    if (!c)
        return nullptr;
    std::vector<unsigned char> crypt(n / 4 * 3 + 1);
    int len = c->decode_block(crypt.data(), (const unsigned char *)text, (int)n);
    if (len < 0)
        return nullptr;
    len -= len % 16;
    if (len == 0)
        return nullptr;
    std::vector<unsigned char> plain(len);
    if (!run_cipher(id, false, crypt.data(), len, plain.data()))
        return nullptr;
    if (!plain_name_is_sound(plain.data(), (size_t)len)) {
        if (wrong_key)
            *wrong_key = 1;
        return nullptr;
    }
    /* No zero byte in the block still ends the name at the block's end. */
    size_t name_len = strnlen((const char *)plain.data(), (size_t)len);
    char *name = (char *)libinfo_pool_alloc(name_len + 1);
    memcpy(name, plain.data(), name_len);
    return name;
}

uint32_t libinfo_protect_draw_id(void)
{
    const CryptoCalls *c = crypto();
    if (!c)
        return 0;
    for (int tries = 0; tries < 16; tries++) {
        unsigned char b[4];
        if (c->rand_bytes(b, 4) != 1) {
            fprintf(stderr, "Error: unable to generate random value for encryption: %s\n",
                    c->error_string(c->get_error(), nullptr));
            continue;
        }
        uint32_t id =
            ((uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24) &
            0x7FFFFFF0u;
        if (id)
            return id;
    }
    return 0;
}
