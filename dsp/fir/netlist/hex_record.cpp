// Intel HEX data records of the memory-initialisation files.
#include "struct_writer_fir.h"

#include <cstdio>

// Formats numbers as Intel HEX data records for the memory files, next to the closing record in
// both letter cases.
const char *const struct_writer_fir::hex_eof_upper = ":00000001FF";
const char *const struct_writer_fir::hex_eof_lower = ":00000001ff";

// Data bytes go out highest first, and the address keeps its low 16 bits.
std::string struct_writer_fir::write_hex_record(int64_t value, int address, int count)
{
    char buf[8];
    std::string rec = ":";
    unsigned sum = unsigned(count) + (unsigned(address) & 0xff) + ((unsigned(address) >> 8) & 0xff);
    std::snprintf(buf, sizeof buf, "%02x", count & 0xff);
    rec += buf;
    std::snprintf(buf, sizeof buf, "%04x", unsigned(address) & 0xffff);
    rec += buf;
    rec += "00";
    for (int i = count - 1; i >= 0; --i) {
        // Bytes above bit 63 repeat the sign.
        unsigned byte =
            i < 8 ? unsigned((uint64_t(value) >> (8 * i)) & 0xff) : (value < 0 ? 0xffu : 0u);
        sum += byte;
        std::snprintf(buf, sizeof buf, "%02x", byte);
        rec += buf;
    }
    // The checksum brings the byte sum to a multiple of 256. The value -2 at address 1 in 2 bytes
    // sums to 512 and gives :02000100fffe00; without the outer mask the checksum would print as
    // 100.
    std::snprintf(buf, sizeof buf, "%02x", (256 - (sum & 0xff)) & 0xff);
    rec += buf;
    return rec;
}
