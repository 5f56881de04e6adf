/*
 * kivra: the device enumerations and the I/O-standard keyword translator.
 *
 * The I/O standards and their keywords come from dtm_keywords.def, the
 * table that also feeds wrenz.  The other device enumerations are open
 * ranges of numbers: the timing library only maps their values.
 */
#ifndef KIVRA_H
#define KIVRA_H

#include <cstdint>

#define DTM_KEYWORD(family, name, value, text) DTM_KEYWORD_##family(name, value)
#define DTM_KEYWORD_NODE(name, value)
#define DTM_KEYWORD_DTM(name, value)
#define DTM_KEYWORD_INPUT(name, value)
#define DTM_KEYWORD_OUTPUT(name, value)
#define DTM_KEYWORD_BURIED(name, value)
#define DTM_KEYWORD_RE(name, value)
#define DTM_KEYWORD_IOSTD(name, value) name = value,
enum DEV_IO_STANDARD_ENUM : int32_t {
    DEV_IO_NONE = 0,
#include "dtm_keywords.def"
};
#undef DTM_KEYWORD
#undef DTM_KEYWORD_NODE
#undef DTM_KEYWORD_DTM
#undef DTM_KEYWORD_INPUT
#undef DTM_KEYWORD_OUTPUT
#undef DTM_KEYWORD_BURIED
#undef DTM_KEYWORD_RE
#undef DTM_KEYWORD_IOSTD

enum DEV_CURRENT_STRENGTH_ENUM : int32_t { DEV_CURRENT_STRENGTH_NONE = 0 };
enum DEV_OCT_IMPEDANCE_MATCHING_ENUM : int32_t { DEV_OCT_NONE = 0 };
enum DEV_PHYS_IMPL_ENUM : int32_t { DEV_PHYS_IMPL_NONE = 0 };
enum DEV_FAMILY_ENUM : int32_t { DEV_FAMILY_NONE = 0 };

class DSTR_TRANSLATOR {
public:
    static DSTR_TRANSLATOR *get_instance();
    bool exists_dev_io_standard_enum_by_string(const char *text) const;
    DEV_IO_STANDARD_ENUM get_dev_io_standard_enum_by_string(const char *text) const;
};

bool dstr_exists_dev_io_standard_enum_by_string(const char *text);
DEV_IO_STANDARD_ENUM dstr_get_dev_io_standard_enum_by_string(const char *text);
/* The keyword of an I/O standard; "" for a value without one. */
const char *dstr_get_debug_string(DEV_IO_STANDARD_ENUM value);

#endif
