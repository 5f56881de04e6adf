/*
 * Process-wide state of numconv and the helpers every stage uses: the
 * settings record, the driver's counters, the never-freed allocator and
 * the refusal that ends a run.
 */
#include "numconv.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <string>
#include <unordered_set>

CompilerSettings settings;
FILE *source_stream = nullptr;
int32_t line_number = 1;
int32_t parse_error_count = 0;
std::string output_base_name;

namespace {

/* Small allocations are cut from zero-filled chunks of 1 MB, chained
 * from an arena so the whole heap stays reachable until exit: the program
 * frees nothing by design, and millions of edges and ports would
 * otherwise cost a heap call each.  The parse tree has an arena of its
 * own, released once the tree is flattened into the token list (nothing
 * points into it then), which a long program's peak memory would
 * otherwise carry to the end. */
struct alloc_chunk {
    alloc_chunk *next;
    size_t used;
    size_t size;
};
const size_t chunk_size = 1 << 20;
const size_t alloc_align = alignof(max_align_t);
alloc_chunk *chunks = nullptr, *tree_chunks = nullptr;

size_t round_up(size_t n)
{
    return (n + alloc_align - 1) & ~(alloc_align - 1);
}

void *arena_alloc(alloc_chunk *&arena, size_t size)
{
#if defined(__SANITIZE_ADDRESS__)
    /* One heap block each under the address sanitizer, so that it watches
     * the bounds of every record; the chain keeps them reachable. */
    alloc_chunk *c =
        static_cast<alloc_chunk *>(calloc(1, round_up(sizeof(alloc_chunk)) + (size ? size : 1)));
    if (!c) {
        printf("Out of memory");
        exit(1);
    }
    c->next = arena;
    arena = c;
    return reinterpret_cast<unsigned char *>(c) + round_up(sizeof(alloc_chunk));
#endif
    size_t need = round_up(size ? size : 1);
    size_t head = round_up(sizeof(alloc_chunk));
    if (!arena || arena->used + need > arena->size) {
        size_t total = head + (need > chunk_size ? need : chunk_size);
        alloc_chunk *c = static_cast<alloc_chunk *>(calloc(1, total));
        if (!c) {
            printf("Out of memory");
            exit(1);
        }
        nc_populate(c, total);
        c->size = total;
        c->used = head;
        c->next = arena;
        arena = c;
    }
    void *p = reinterpret_cast<unsigned char *>(arena) + arena->used;
    arena->used += need;
    return p;
}

} // namespace

void nc_populate(void *start, size_t size)
{
#ifdef MADV_POPULATE_WRITE
    const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
    uintptr_t from = ((uintptr_t)start + page - 1) & ~(page - 1);
    uintptr_t to = ((uintptr_t)start + size) & ~(page - 1);
    /* Only a hint: a kernel without it faults the pages in one by one. */
    if (to > from)
        madvise(reinterpret_cast<void *>(from), to - from, MADV_POPULATE_WRITE);
#else
    (void)start;
    (void)size;
#endif
}

void *nc_alloc(size_t size)
{
    return arena_alloc(chunks, size);
}

void *nc_alloc_tree(size_t size)
{
    return arena_alloc(tree_chunks, size);
}

void nc_release_tree()
{
    while (tree_chunks) {
        alloc_chunk *next = tree_chunks->next;
        free(tree_chunks);
        tree_chunks = next;
    }
}

char *copy_text(const char *text)
{
    size_t n = strlen(text);
    char *c = static_cast<char *>(nc_alloc(n + 1));
    memcpy(c, text, n);
    return c;
}

const char *shared_text(const char *text)
{
    static std::unordered_set<std::string> texts;
    return texts.insert(text).first->c_str();
}

void numconv_refuse(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    /* The refusal ends its line, so that what follows (the shell's prompt)
     * does not run on from it. */
    va_list again;
    va_copy(again, ap);
    int n = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string text(n > 0 ? size_t(n) : 0, '\0');
    if (n > 0)
        vsnprintf(&text[0], text.size() + 1, fmt, again);
    va_end(again);
    if (text.empty() || text.back() != '\n')
        text += '\n';
    fputs(text.c_str(), stdout);
    fflush(stdout);
    /* A refusal may come from what the parser's recovery kept: the user
     * must still learn of the syntax errors behind it. */
    if (parse_error_count != 0)
        print_parse_error_count();
    exit(1);
}

void print_parse_error_count()
{
    fprintf(stderr, "\n\n %d error%s found by the parser  \n\n\n", (int)parse_error_count,
            parse_error_count == 1 ? "" : "s");
}
