/*
 * The keyword table behind both translators (wrenz and kivra): lookups of
 * keywords by family, in both directions.
 */
#ifndef KEYWORD_TABLE_H
#define KEYWORD_TABLE_H

#include <cstdint>

enum KEYWORD_FAMILY {
    KWF_NODE,
    KWF_DTM,
    KWF_INPUT,
    KWF_OUTPUT,
    KWF_BURIED,
    KWF_RE,
    KWF_IOSTD,
    KWF_COUNT
};

struct KEYWORD_ROW {
    KEYWORD_FAMILY family;
    int32_t value;
    const char *text;
};

#define DTM_KEYWORD(family, name, value, text) {KWF_##family, value, text},
constexpr KEYWORD_ROW keyword_rows[] = {
#include "dtm_keywords.def"
};
#undef DTM_KEYWORD
constexpr int keyword_row_count = sizeof(keyword_rows) / sizeof(keyword_rows[0]);

/* True and *value set when text is a keyword of the family (null: false). */
bool keyword_find(KEYWORD_FAMILY family, const char *text, int32_t *value);
/* The keyword of a value of the family, or "". */
const char *keyword_name(KEYWORD_FAMILY family, int32_t value);

#endif
