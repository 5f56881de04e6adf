/*
 * Definitions shared by every unit of the timing-model library: the small
 * types and miss values, tracked allocation of the library's objects,
 * internal-error reports and the debug printer.
 *
 * A unit defines DTM_SOURCE (its source name, e.g. "ddb/dtm/dtm_node")
 * before it uses DTM_NEW or DTM_REPORT.
 */
#ifndef DTM_DEFS_H
#define DTM_DEFS_H

#include "kivra.h"
#include "stowdb.h"
#include "tesk_mem.h"
#include "tesk_msg.h"
#include "wrenz.h"

#include <cstdint>
#include <typeinfo>

typedef int16_t DTM_SHORT;

constexpr int DTM_ILLEGAL_DELAY = -2147483647;
constexpr double DTM_ILLEGAL_FLOAT = -123456789.9;

/* How scale changes an int delay: keep it, multiply or divide by the factor. */
enum SCALE_TYPE : int32_t { SCALE_NONE = 0, SCALE_MULTIPLY = 1, SCALE_DIVIDE = 2 };

/* The module every report and allocation of the library names. */
#define DTM_MODULE "DTM"

/* The static site record of one tracked allocation. */
template <class T, int LINE> MEM_TRACKER_THUNK *dtm_site()
{
    static MEM_TRACKER_THUNK site = {&typeid(T), sizeof(T), LINE, DTM_MODULE, 0};
    return &site;
}

/* new T(...) through the tracked allocator: DTM_NEW(T)(args). */
#define DTM_NEW(T) new (dtm_site<T, __LINE__>(), DTM_SOURCE) T
/* new T[n] through the tracked array allocator: DTM_NEW_ARRAY(T, n). */
#define DTM_NEW_ARRAY(T, n) new (dtm_site<T, __LINE__>(), DTM_SOURCE) T[n]

/* Reports text (the message, or the failed condition as written) and ends
 * the run. */
#define DTM_REPORT(text) MSG_INTERNAL_ERROR::report((text), DTM_MODULE, DTM_SOURCE, __LINE__)
/* Reports text unless cond holds. */
#define DTM_CHECK(cond, text)                                                                      \
    do {                                                                                           \
        if (!(cond))                                                                               \
            DTM_REPORT(text);                                                                      \
    } while (0)

/* The library's debug printer (module "DTM", level 2). */
void dtm_debug(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

#endif
