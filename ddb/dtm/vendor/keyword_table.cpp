/*
 * Keyword lookups over the one table that both translators share.  The
 * indexes are built on first use, so that any static initialiser may ask.
 */
#include "keyword_table.h"

#include <string>
#include <unordered_map>

namespace {

struct INDEX {
    std::unordered_map<std::string, int32_t> by_text[KWF_COUNT];
    std::unordered_map<int32_t, const char *> by_value[KWF_COUNT];
    INDEX()
    {
        for (const KEYWORD_ROW &r : keyword_rows) {
            by_text[r.family].emplace(r.text, r.value);
            by_value[r.family].emplace(r.value, r.text);
        }
    }
};

const INDEX &index()
{
    static const INDEX s_index;
    return s_index;
}

} // namespace

bool keyword_find(KEYWORD_FAMILY family, const char *text, int32_t *value)
{
    if (!text)
        return false;
    const auto &m = index().by_text[family];
    auto it = m.find(text);
    if (it == m.end())
        return false;
    *value = it->second;
    return true;
}

const char *keyword_name(KEYWORD_FAMILY family, int32_t value)
{
    const auto &m = index().by_value[family];
    auto it = m.find(value);
    return it == m.end() ? "" : it->second;
}
