// The deflaters hddelay could write its compressed output with, on one
// file (a -nocompress output): zlib at levels 1 and 6 fed 32 KB at a time,
// as a gzip stream did; libdeflate at levels 1 and 2 on the whole file and
// in gzip members of 1 MB and 4 MB; ISA-L's igzip at levels 0 to 3, fed
// 32 KB at a time.  Per deflater: the gzip file's size, its ratio to zlib
// level 1's, and the median processor time of ROUNDS rounds (lowest and
// highest); every output is unpacked by zlib (member after member) and
// compared with the input.
//
//   bench_hddelay_deflaters FILE [ROUNDS]     (pin it: taskset -c 3 ...)
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

double cpu_now()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

const size_t kFeed = 32768;

Bytes zlib_gzip(const Bytes &in, int level)
{
    z_stream s = {};
    deflateInit2(&s, level, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&s, in.size()) + 64);
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    size_t at = 0;
    do {
        size_t k = std::min(kFeed, in.size() - at);
        s.next_in = const_cast<unsigned char *>(in.data() + at);
        s.avail_in = static_cast<uInt>(k);
        at += k;
        deflate(&s, at < in.size() ? Z_NO_FLUSH : Z_FINISH);
    } while (at < in.size());
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

Bytes libdeflate_gzip(const Bytes &in, int level, size_t member)
{
    libdeflate_compressor *c = libdeflate_alloc_compressor(level);
    Bytes out;
    for (size_t at = 0; at < in.size(); at += member) {
        size_t k = std::min(member, in.size() - at);
        size_t base = out.size();
        out.resize(base + libdeflate_gzip_compress_bound(c, k));
        size_t n =
            libdeflate_gzip_compress(c, in.data() + at, k, out.data() + base, out.size() - base);
        out.resize(base + n);
    }
    libdeflate_free_compressor(c);
    return out;
}

Bytes isal_gzip(const Bytes &in, int level)
{
    static const uint32_t kLevelBuf[] = {0, ISAL_DEF_LVL1_DEFAULT, ISAL_DEF_LVL2_DEFAULT,
                                         ISAL_DEF_LVL3_DEFAULT};
    isal_zstream s;
    isal_deflate_init(&s);
    s.gzip_flag = IGZIP_GZIP;
    s.level = level;
    Bytes level_buf(kLevelBuf[level]);
    s.level_buf = level_buf.empty() ? nullptr : level_buf.data();
    s.level_buf_size = static_cast<uint32_t>(level_buf.size());
    Bytes out(in.size() + in.size() / 8 + 65536);
    s.next_out = out.data();
    s.avail_out = static_cast<uint32_t>(out.size());
    for (size_t at = 0; at < in.size();) {
        size_t k = std::min(kFeed, in.size() - at);
        s.next_in = const_cast<unsigned char *>(in.data() + at);
        s.avail_in = static_cast<uint32_t>(k);
        at += k;
        s.end_of_stream = at >= in.size();
        s.flush = NO_FLUSH;
        if (isal_deflate(&s) != COMP_OK) {
            fprintf(stderr, "igzip level %d failed\n", level);
            exit(1);
        }
    }
    out.resize(s.total_out);
    return out;
}

// What zlib unpacks a gzip file of one or more members to.
Bytes gunzip(const Bytes &packed)
{
    z_stream s = {};
    inflateInit2(&s, 31);
    Bytes out, piece(1 << 20);
    s.next_in = const_cast<unsigned char *>(packed.data());
    s.avail_in = static_cast<uInt>(packed.size());
    while (s.avail_in > 0) {
        s.next_out = piece.data();
        s.avail_out = static_cast<uInt>(piece.size());
        int r = inflate(&s, Z_NO_FLUSH);
        out.insert(out.end(), piece.data(), s.next_out);
        if (r == Z_STREAM_END)
            inflateReset(&s);
        else if (r != Z_OK)
            break;
    }
    inflateEnd(&s);
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: bench_hddelay_deflaters FILE [ROUNDS]\n");
        return 1;
    }
    FILE *f = fopen(argv[1], "rb");
    if (!f) {
        perror(argv[1]);
        return 1;
    }
    Bytes in;
    unsigned char buf[65536];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;)
        in.insert(in.end(), buf, buf + n);
    fclose(f);
    int rounds = argc > 2 ? atoi(argv[2]) : 7;
    if (rounds < 1)
        rounds = 1;

    struct Side {
        std::string name;
        std::function<Bytes()> run;
    } sides[] = {
        {"zlib 1", [&] { return zlib_gzip(in, 1); }},
        {"zlib 6", [&] { return zlib_gzip(in, 6); }},
        {"libdeflate 1, whole", [&] { return libdeflate_gzip(in, 1, in.size()); }},
        {"libdeflate 1, 1 MB members", [&] { return libdeflate_gzip(in, 1, 1 << 20); }},
        {"libdeflate 1, 4 MB members", [&] { return libdeflate_gzip(in, 1, 4 << 20); }},
        {"libdeflate 2, 1 MB members", [&] { return libdeflate_gzip(in, 2, 1 << 20); }},
        {"igzip 0", [&] { return isal_gzip(in, 0); }},
        {"igzip 1", [&] { return isal_gzip(in, 1); }},
        {"igzip 2", [&] { return isal_gzip(in, 2); }},
        {"igzip 3", [&] { return isal_gzip(in, 3); }},
    };
    printf("%s: %zu bytes, %d rounds\n", argv[1], in.size(), rounds);
    size_t zlib1 = 0;
    int status = 0;
    for (Side &side : sides) {
        std::vector<double> times;
        Bytes out;
        for (int r = 0; r < rounds; r++) {
            double t0 = cpu_now();
            out = side.run();
            times.push_back(cpu_now() - t0);
        }
        std::sort(times.begin(), times.end());
        if (!zlib1)
            zlib1 = out.size();
        bool same = gunzip(out) == in;
        status |= !same;
        printf("%-28s %10zu bytes %6.3f of zlib 1   %.4f s (%.4f-%.4f)%s\n", side.name.c_str(),
               out.size(), double(out.size()) / zlib1, times[times.size() / 2], times.front(),
               times.back(), same ? "" : "   UNPACKS WRONG");
    }
    return status;
}
