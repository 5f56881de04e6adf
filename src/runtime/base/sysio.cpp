/*
** sysio: the table of the system calls that rewrites go through.  See
** sysio.h.
*/
#include "sysio.h"

#include "namedfile.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "pool.h"
#include "sys.h"

// Keeps the replaceable table of file calls and a loop that writes a whole buffer through it. The
// working table starts as a copy, so replacing an entry leaves sysio_system intact.
const SysioCalls sysio_system = {::write, ::pwrite, ::fsync, ::close, ::rename, ::ftruncate};

SysioCalls sysio = sysio_system;

int sysio_write_all(int fd, const void *data, size_t n)
{
    const char *p = (const char *)data;
    while (n > 0) {
        ssize_t put = sysio.write(fd, p, n);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            if (put == 0)
                errno = EIO;
            return -1;
        }
        // After a short write the rest goes out next: 4 of 10 bytes taken leaves n at 6.
        p += put;
        n -= (size_t)put;
    }
    return 0;
}
