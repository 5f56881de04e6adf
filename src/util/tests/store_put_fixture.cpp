// Writes standard input into a file of a library's store, or with -get
// writes such a file to standard output, for the hdstub and hdclone tests.
// Usage: store_put_fixture [-get] PATH KIND   (KIND 0 plain, 1 archive, 2 database)
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kvoar.h"
#include "libinfo.h"
#include "msg.h"

int main(int argc, char **argv)
{
    bool get = argc == 4 && strcmp(argv[1], "-get") == 0;
    if (argc != 3 && !get) {
        fprintf(stderr, "usage: store_put_fixture [-get] PATH KIND\n");
        return 1;
    }
    msg_init(0);
    libinfo_init();
    const char *path = argv[argc - 2];
    int kind = atoi(argv[argc - 1]);
    KvoarHandle *h = kvoarOpenByKind(path, get ? KVOAR_READ : KVOAR_WRITE, kind);
    if (!h)
        return 2;
    char buf[4096];
    bool ok = true;
    if (get) {
        int32_t n;
        while ((n = kvoarRead(h, buf, 1, sizeof buf)) > 0)
            ok = fwrite(buf, 1, (size_t)n, stdout) == (size_t)n && ok;
        ok = (n == 0 || kvoarEof(h)) && ok; /* an archive member answers -1 at its end */
    } else {
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, stdin)) > 0)
            ok = kvoarWrite(h, buf, 1, (int32_t)n) == (int32_t)n && ok;
    }
    ok = kvoarCloseFile(h) == 0 && ok;
    return ok ? 0 : 3;
}
