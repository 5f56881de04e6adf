// Monitor records cut into 0xBE notices.
#include "chain_monitor.h"

namespace chain_monitor {

namespace {

// Turns one monitor record into notices, each with an 8-byte head that ends in the chain id, high
// byte first. Scrambling advances the caller's Scrambler, so records must be passed in the order
// in which their notices are sent.
std::vector<unsigned char> notice_head(uint32_t chain_id)
{
    std::vector<unsigned char> n = {NOTICE_CODE, 0, 0, 8};
    for (int sh = 24; sh >= 0; sh -= 8)
        n.push_back(static_cast<unsigned char>(chain_id >> sh));
    return n;
}

} // namespace

std::vector<std::vector<unsigned char>> monitor_notices(Scrambler &s, uint32_t chain_id,
                                                        const unsigned char *record, size_t len,
                                                        uint32_t ms)
{
    std::vector<std::vector<unsigned char>> out;
    if (len == 0)
        return out;
    if (record[0] == DESCRIPTION) {
        std::vector<unsigned char> n = notice_head(chain_id);
        n.insert(n.end(), record, record + len);
        // The record's byte 4 sits at 12, behind the head. The state goes in high byte first and
        // is not advanced, so a client can start unscrambling from it.
        for (size_t i = 0; i < 4 && 12 + i < n.size(); ++i)
            n[12 + i] = static_cast<unsigned char>(s.state() >> (24 - 8 * i));
        out.push_back(std::move(n));
        return out;
    }
    for (size_t at = 0; at < len; at += CHUNK_MAX) {
        size_t k = len - at < CHUNK_MAX ? len - at : CHUNK_MAX;
        std::vector<unsigned char> n = notice_head(chain_id);
        for (size_t i = 0; i < k; ++i)
            n.push_back(s.apply(record[at + i]));
        out.push_back(std::move(n));
    }
    std::vector<unsigned char> &last = out.back();
    // The mark needs 4 bytes: a last notice with 1020 data bytes still takes it, one with 1021
    // goes without.
    if (ms != 0 && last.size() - 8 + 4 <= CHUNK_MAX) {
        const unsigned char mark[4] = {TIME_MARK, static_cast<unsigned char>(ms >> 16),
                                       static_cast<unsigned char>(ms >> 8),
                                       static_cast<unsigned char>(ms)};
        for (unsigned char b : mark)
            last.push_back(s.apply(b));
    }
    return out;
}

} // namespace chain_monitor
