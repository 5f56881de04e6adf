/*
** A writer of "_deps" files for the tests: records built field by field,
** scrambled with the reader's own keystream definitions (optdeps.h).
*/
#ifndef KVO_TEST_OPTDEPS_WRITER_H
#define KVO_TEST_OPTDEPS_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

#include "md5.h"
#include "optdeps.h"

/* One record in plain text: the letter, then fields appended in call order. Each method returns
   the record, so calls chain: OptDepsRecord('H').num(3).text("ab") holds "H 3 2 ab". */
struct OptDepsRecord {
    std::string body;
    explicit OptDepsRecord(char letter) : body(1, letter) {}
    OptDepsRecord &num(long long n)
    {
        body += " " + std::to_string(n);
        return *this;
    }
    /* Adds no blank and no length, so a test can form fields that num() and text() would not. */
    OptDepsRecord &raw(const std::string &text)
    {
        body += text;
        return *this;
    }
    /* The length counts bytes and stands before the text, which may therefore hold blanks itself. */
    OptDepsRecord &text(const std::string &t)
    {
        body += " " + std::to_string(t.size()) + " " + t;
        return *this;
    }
};

/* Collects plain records and scrambles them only in bytes(). The fields below may be changed up to
   that call. */
struct OptDepsWriter {
    std::vector<std::string> records;
    unsigned char format_code = 1;
    unsigned char seed_len_byte = 3;
    unsigned char seed_pos_byte = 5;
    uint32_t seed = 0x5eed1234;

    OptDepsWriter &add(const OptDepsRecord &r)
    {
        records.push_back(r.body);
        return *this;
    }
    /* 'H' with the magic, the format and the twelve numbers. */
    OptDepsWriter &header(std::vector<long long> counts, long long format = OPTDEPS_FORMAT)
    {
        OptDepsRecord h('H');
        h.num(OPTDEPS_MAGIC).num(format);
        for (long long c : counts)
            h.num(c);
        return add(h);
    }
    /* Covers the bodies added so far, without length words or preamble. A digest that goes into a
       record must be taken before that record is added. */
    std::string digest() const
    {
        Md5Context md5;
        md5_init(&md5);
        for (const std::string &r : records)
            md5_update(&md5, r.data(), r.size());
        char text[MD5_TEXT_CHARS + 1];
        md5_to_text(&md5, text);
        return text;
    }
    /* The file's bytes; length_override replaces the length word of the
    ** record at that index. */
    std::string bytes(int override_index = -1, uint32_t length_override = 0) const
    {
        /* Fills the preamble with a fixed pattern (0x40, 0x47, 0x4e and so on); the three bytes
           that carry meaning are set after it. */
        std::string out(OPTDEPS_PREAMBLE_BYTES, '\0');
        for (int i = 0; i < OPTDEPS_PREAMBLE_BYTES; i++)
            out[i] = (char)(0x40 + i * 7);
        /* The format code sits in the low two bits: 0x40 with code 1 gives 0x41. */
        out[OPTDEPS_FORMAT_BYTE] = (char)((0x40 & ~3) | format_code);
        out[OPTDEPS_SEED_LEN_BYTE] = (char)seed_len_byte;
        out[OPTDEPS_SEED_POS_BYTE] = (char)seed_pos_byte;
        size_t len = optdeps_seed_length(seed_len_byte);
        std::string block(len, '\0');
        for (size_t i = 0; i < len; i++)
            block[i] = (char)(0xa5 ^ (i * 29));
        /* The seed is stored high byte first, so 0x5eed1234 lies as 5e ed 12 34 among the filler. */
        size_t pos = optdeps_seed_position(seed_pos_byte, len);
        block[pos] = (char)(seed >> 24);
        block[pos + 1] = (char)(seed >> 16);
        block[pos + 2] = (char)(seed >> 8);
        block[pos + 3] = (char)seed;
        out += block;
        /* One keystream runs through all records and their length words; it is not restarted
           between them. */
        uint32_t state = seed;
        auto put = [&](const std::string &plain) {
            for (unsigned char c : plain) {
                /* The step takes the stored byte, not the plain one, so a reader can follow the
                   stream from the file's bytes. */
                unsigned char stored = c ^ (unsigned char)(state & 0xff);
                out += (char)stored;
                state = optdeps_keystream_step(state, stored);
            }
        };
        for (size_t i = 0; i < records.size(); i++) {
            /* Only the length word is replaced and the body stays whole, which gives a record with
               a false length. The default index -1 matches none. */
            uint32_t n = (int)i == override_index ? length_override : (uint32_t)records[i].size();
            /* Low byte first, unlike the seed: a size of 0x0102 is written as 02 01 00 00. */
            put(std::string{(char)(n & 0xff), (char)(n >> 8 & 0xff), (char)(n >> 16 & 0xff),
                            (char)(n >> 24)});
            put(records[i]);
        }
        return out;
    }
};

#endif
