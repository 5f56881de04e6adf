/*
** Process and system layer: exit, host and user names, memory and
** processor counts, time, random numbers, the environment.
*/
#include "sys.h"

#include "pool.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <tcl.h>

#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

// Wraps system and Tcl calls for process exit, machine facts, time, random numbers, number
// parsing, the environment and file status. Names and environment values are returned in static
// buffers, and the memory and processor counts are kept after the first query. Random numbers come
// from the system, with a generator seeded from clock and process id behind them. The environment
// calls start Tcl first, because they need its encodings. None of the static state is locked.
void sys_exit(int status)
{
    exit(status);
}

const char *sys_host_name(void)
{
    static char name[64];
    if (gethostname(name, sizeof name) != 0 || name[0] == '\0')
        return "<somewhere>";
    // A name that was cut to fit may come back without a terminator.
    name[sizeof name - 1] = '\0';
    return name;
}

const char *sys_user_name(void)
{
    static char name[64];
    struct passwd entry;
    struct passwd *found = nullptr;
    char buffer[1024];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) != 0 || !found ||
        !found->pw_name || !found->pw_name[0])
        return "<someone>";
    // The found name points into the local buffer, so it is copied out, cut to 63 characters if
    // longer.
    strncpy(name, found->pw_name, sizeof name - 1);
    name[sizeof name - 1] = '\0';
    return name;
}

unsigned long sys_physical_mb(void)
{
    static unsigned long megabytes;
    static bool known;
    if (!known) {
        long pages = sysconf(_SC_PHYS_PAGES);
        long page_size = sysconf(_SC_PAGESIZE);
        if (pages > 0 && page_size > 0) {
            unsigned long long bytes =
                static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(page_size);
            // Adding half a megabyte rounds to the nearest: 1.5 MB gives 2. If the system gives no
            // figures the result stays 0 and is not asked for again.
            megabytes = static_cast<unsigned long>((bytes + (1ULL << 19)) >> 20);
        }
        known = true;
    }
    return megabytes;
}

int sys_cpu_count(void)
{
    static int count;
    if (count == 0) {
        long n = sysconf(_SC_NPROCESSORS_ONLN);
        count = n > 0 ? static_cast<int>(n) : 1;
    }
    return count;
}

void sys_ftime(long long *seconds, int *milliseconds)
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    if (seconds)
        *seconds = now.tv_sec;
    if (milliseconds)
        *milliseconds = static_cast<int>(now.tv_nsec / 1000000);
}

double sys_time_seconds(void)
{
    long long seconds;
    int milliseconds;
    sys_ftime(&seconds, &milliseconds);
    return static_cast<double>(seconds) + milliseconds / 1000.0;
}

uint32_t sys_seed(void)
{
    long long seconds;
    int milliseconds;
    sys_ftime(&seconds, &milliseconds);
    uint32_t mix = (static_cast<uint32_t>(milliseconds) << 16) ^ static_cast<uint32_t>(seconds);
    // The clock part is shifted up, so the low five bits come from the process id alone, and
    // processes started in the same millisecond get different seeds.
    return static_cast<uint32_t>(getpid()) ^ (mix << 5);
}

static uint32_t rand_state;
static bool rand_seeded;

int sys_rand15(void)
{
    if (!rand_seeded) {
        rand_state = sys_seed();
        rand_seeded = true;
    }
    rand_state = rand_state * 1103515245u + 12345u;
    // Takes bits 16 to 30, because the low bits of such a generator repeat after short periods.
    // State 1 steps to 1103527590 and gives 16838.
    return static_cast<int>((rand_state >> 16) & 0x7fff);
}

int sys_rand30(void)
{
    int a = sys_rand15();
    int b = sys_rand15();
    // The two 15-bit draws do not overlap, so the result runs from 0 to 2^30 - 1.
    return (a << 15) ^ b;
}

uint32_t sys_random(void)
{
    uint32_t value;
    if (getrandom(&value, sizeof value, 0) == static_cast<ssize_t>(sizeof value))
        return value;
    // Used when the system does not deliver all four bytes; the top two bits are then 0.
    return static_cast<uint32_t>(sys_rand30());
}

int64_t rt_strtoll_dec(const char *text, char **end)
{
    const char *p = text;
    while (isspace(static_cast<unsigned char>(*p)))
        p++;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        p++;
    }
    if (!isdigit(static_cast<unsigned char>(*p))) {
        errno = EINVAL;
        // Without a digit nothing is consumed, not even leading spaces or a sign.
        if (end)
            *end = const_cast<char *>(text);
        return 0;
    }
    /* Accumulate as a negative number so that INT64_MIN reads exactly. */
    int64_t value = 0;
    bool overflow = false;
    for (; isdigit(static_cast<unsigned char>(*p)); p++) {
        int digit = *p - '0';
        // Tests before multiplying, so the arithmetic itself cannot overflow. At
        // -922337203685477580 a digit 8 gives exactly INT64_MIN, while 9 sets the flag. The loop
        // still reads the remaining digits, so end lies behind the whole number.
        if (value < (INT64_MIN + digit) / 10)
            overflow = true;
        else
            value = value * 10 - digit;
    }
    if (end)
        *end = const_cast<char *>(p);
    if (overflow) {
        errno = ERANGE;
        return negative ? INT64_MIN : INT64_MAX;
    }
    if (!negative) {
        // 9223372036854775808 without a minus fits the negative accumulator but has no positive
        // counterpart. On success errno is left as it was, so callers who test it must clear it
        // first.
        if (value == INT64_MIN) {
            errno = ERANGE;
            return INT64_MAX;
        }
        return -value;
    }
    return value;
}

void sys_unmap_hook(void *, size_t) {}

void sys_unused_hook(void) {}

void sys_unused_hook2(void) {}

void sys_unused_hook3(void) {}

static bool tcl_ready;

void rt_tcl_init(void)
{
    if (tcl_ready)
        return;
    tcl_ready = true;
    Tcl_FindExecutable(nullptr);
}

const char *sys_getenv(const char *name)
{
    static Tcl_DString value;
    static bool value_ready;
    rt_tcl_init();
    if (!value_ready) {
        Tcl_DStringInit(&value);
        value_ready = true;
    }
    // Releases the previous result, so a returned string is valid until the next call, even one
    // for a missing name. The conversion below initialises the string anew and would otherwise
    // lose the old memory.
    Tcl_DStringFree(&value);
    const char *raw = name ? getenv(name) : nullptr;
    if (!raw)
        return nullptr;
    Tcl_ExternalToUtfDString(nullptr, raw, -1, &value);
    return Tcl_DStringValue(&value);
}

int sys_putenv(const char *assignment)
{
    if (!assignment || !strchr(assignment, '='))
        return -1;
    rt_tcl_init();
    // Tcl takes the text as UTF-8 and converts it to the system encoding, the reverse of what
    // sys_getenv does.
    Tcl_PutEnv(assignment);
    return 0;
}

int64_t sys_time64(void)
{
    return (int64_t)time(nullptr);
}
int sys_fstat(int fd, struct stat *out)
{
    return fstat(fd, out);
}
int sys_stat(const char *path, struct stat *out)
{
    return stat(path, out);
}
