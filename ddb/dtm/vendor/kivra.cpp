/*
 * kivra: the I/O-standard keyword translator.
 */
#include "kivra.h"

#include "keyword_table.h"

DSTR_TRANSLATOR *DSTR_TRANSLATOR::get_instance()
{
    // Built at the first call and shared by later ones; callers must not delete it.
    static DSTR_TRANSLATOR s_instance;
    return &s_instance;
}

bool DSTR_TRANSLATOR::exists_dev_io_standard_enum_by_string(const char *text) const
{
    return dstr_exists_dev_io_standard_enum_by_string(text);
}

DEV_IO_STANDARD_ENUM DSTR_TRANSLATOR::get_dev_io_standard_enum_by_string(const char *text) const
{
    return dstr_get_dev_io_standard_enum_by_string(text);
}

bool dstr_exists_dev_io_standard_enum_by_string(const char *text)
{
    // A hit is stored through the pointer unchecked, so v must exist though its value is dropped.
    int32_t v;
    return keyword_find(KWF_IOSTD, text, &v);
}

DEV_IO_STANDARD_ENUM dstr_get_dev_io_standard_enum_by_string(const char *text)
{
    // A null or unknown text leaves v untouched, so the result is then DEV_IO_NONE.
    int32_t v = 0;
    keyword_find(KWF_IOSTD, text, &v);
    return static_cast<DEV_IO_STANDARD_ENUM>(v);
}

const char *dstr_get_debug_string(DEV_IO_STANDARD_ENUM value)
{
    return keyword_name(KWF_IOSTD, value);
}
