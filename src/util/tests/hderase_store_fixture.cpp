// Writes or checks the data files of units through a library's store, many
// in one run, for the hderase tests.
// Usage: hderase_store_fixture put|has|hold KIND PATH...  (KIND 0 plain,
// 1 archive, 2 database).  put writes "data of PATH" into each; has prints
// one digit a path, 1 when the store holds it; hold does what has does,
// then holds the store (a transaction of the first path's library database,
// with its write lock) until standard input ends, having made the file
// "held" once it holds it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "kvoar.h"
#include "libinfo.h"
#include "msg.h"

int main(int argc, char **argv)
{
    bool hold = argc >= 3 && strcmp(argv[1], "hold") == 0;
    if (argc < 3 || (strcmp(argv[1], "put") != 0 && strcmp(argv[1], "has") != 0 && !hold)) {
        fprintf(stderr, "usage: hderase_store_fixture put|has|hold KIND PATH...\n");
        return 1;
    }
    msg_init(0);
    libinfo_init();
    bool put = strcmp(argv[1], "put") == 0;
    int kind = atoi(argv[2]);
    for (int i = 3; i < argc; i++) {
        if (!put) {
            putchar(kvoarAccess(argv[i], R_OK, kind) == 0 ? '1' : '0');
            continue;
        }
        KvoarHandle *h = kvoarOpenByKind(argv[i], KVOAR_WRITE, kind);
        if (!h)
            return 2;
        std::string text = std::string("data of ") + argv[i];
        bool ok = kvoarWrite(h, text.data(), 1, (int32_t)text.size()) == (int32_t)text.size();
        if (kvoarCloseFile(h) != 0 || !ok)
            return 3;
    }
    if (hold) {
        if (kvoarBeginTransaction(argv[3], kind) != 0)
            return 4;
        fflush(stdout);
        if (FILE *f = fopen("held", "w"))
            fclose(f);
        while (getchar() != EOF) {
        }
        if (kvoarEndTransaction(argv[3], kind) != 0)
            return 5;
    }
    return 0;
}
