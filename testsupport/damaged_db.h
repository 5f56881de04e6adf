// Damage for a library database's file, page by page, for the tests of its
// readers (header only: target kvo_testsupport).
#ifndef KVO_TESTSUPPORT_DAMAGED_DB_H
#define KVO_TESTSUPPORT_DAMAGED_DB_H

#include <cstddef>
#include <string>
#include <vector>

namespace testsupport {

struct DbDamage {
    std::string where; // "page 3, byte 0"
    std::string bytes; // the whole file, damaged there
};

// The file db (an SQLite database's bytes) damaged in turn at each page's
// b-tree head and at the start of its cells (as the head names it), 16
// bytes of 0xA5 each time.
inline std::vector<DbDamage> db_damages(const std::string &db)
{
    std::vector<DbDamage> out;
    if (db.size() < 100)
        return out;
    size_t page = ((unsigned char)db[16] << 8) | (unsigned char)db[17];
    if (page == 1)
        page = 65536;
    if (page < 512)
        return out;
    for (size_t p = 0; p < db.size() / page; p++) {
        const size_t head = p * page + (p == 0 ? 100 : 0);
        const size_t cells = ((unsigned char)db[head + 5] << 8) | (unsigned char)db[head + 6];
        for (size_t at : {head, cells > 0 && cells < page ? p * page + cells : 0}) {
            if (at == 0)
                continue;
            DbDamage d{"page " + std::to_string(p + 1) + ", byte " + std::to_string(at % page), db};
            d.bytes.replace(at, 16, std::string(16, '\xA5'));
            out.push_back(d);
        }
    }
    return out;
}

} // namespace testsupport

#endif
