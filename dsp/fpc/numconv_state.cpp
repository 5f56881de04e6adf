/*
 * Process-wide state of numconv and the helpers every stage uses: the
 * settings record, the driver's counters, the never-freed allocator and
 * the refusal that ends a run.
 */
#include "numconv.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

CompilerSettings settings;
FILE *source_stream = nullptr;
int32_t line_number = 1;
int32_t parse_error_count = 0;
char output_base_name[32];

namespace {

/* Every allocation is chained from here, so the whole heap stays reachable
 * until exit: the program frees nothing by design. */
struct alloc_header {
    alloc_header *next;
};
const size_t alloc_header_size = sizeof(max_align_t);
alloc_header *alloc_chain = nullptr;

} // namespace

void *nc_alloc(size_t size)
{
    alloc_header *h =
        static_cast<alloc_header *>(calloc(1, alloc_header_size + size));
    if (!h) {
        printf("Out of memory");
        exit(1);
    }
    h->next = alloc_chain;
    alloc_chain = h;
    return reinterpret_cast<unsigned char *>(h) + alloc_header_size;
}

char *copy_text(const char *text)
{
    size_t n = strlen(text);
    char *c = static_cast<char *>(nc_alloc(n + 1));
    memcpy(c, text, n);
    return c;
}

void numconv_refuse(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    fflush(stdout);
    exit(1);
}

