/*
 * tesk_fio: file-system questions.
 */
#include "tesk_fio.h"

#include <sys/stat.h>

bool FIO_FILE_SYSTEM::exists(const MEM_STL_STRING &path)
{
    // A path with a NUL inside names nothing the system can find.
    if (path.empty() || path.find('\0') != MEM_STL_STRING::npos)
        return false;
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}
