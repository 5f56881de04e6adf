/*
 * The library's debug printer.
 */
#include "dtm_defs.h"

#include <cstdarg>

// Passes printf-style arguments on to the message library as a va_list.
void dtm_debug(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    msg_local_vdebug(DTM_MODULE, MSG_D_LEVEL_2, format, ap);
    va_end(ap);
}
