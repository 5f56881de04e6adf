/*
 * tesk_fio: file-system questions.
 */
#ifndef TESK_FIO_H
#define TESK_FIO_H

#include "tesk_mem.h"

class FIO_FILE_SYSTEM {
public:
    /* True when something exists at the path (a file, or anything else). */
    static bool exists(const MEM_STL_STRING &path);
};

#endif
