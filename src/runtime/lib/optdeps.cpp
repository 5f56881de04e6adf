/*
** Reader of "_deps" files and the checks of optimized units.  Every
** length, count and index read from a file is checked against what is left
** of it before it is used, so that a damaged file is reported as corrupted
** and never makes the reader allocate without bound.
*/
#include "optdeps.h"

#include <cctype>
#include <cerrno>
#include <initializer_list>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>

#include "dstr.h"
#include "md5.h"
#include "msg.h"
#include "proc.h"
#include "rbtree.h"
#include "sys.h"

/* ---- reader state ---- */

static const char optdeps_reason_corrupt[] = "file is corrupted";
static const char optdeps_reason_old[] = "file version is out of date";
static const char optdeps_reason_digest[] = "file is inconsistent with version property";

static OptDepsGroupFn optdeps_group_callback;

/* The descrambled records of one file, read one at a time. */
struct OptDepsReader {
    const unsigned char *bytes;
    size_t size;
    size_t at;
    uint32_t state;
    Md5Context digest;
    char *body; /* the current record, NUL-ended */
    size_t body_len;
    size_t body_cap;
    size_t field; /* parse position in body */
    const char *reason;
};

static void optdeps_descramble(OptDepsReader *r, unsigned char *out, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        unsigned char stored = r->bytes[r->at + i];
        out[i] = stored ^ (unsigned char)(r->state & 0xff);
        r->state = optdeps_keystream_step(r->state, stored);
    }
    r->at += n;
}

/* The next record into r->body: 1, or 0 at the end of the file; a damaged
** record sets the reason. */
static int optdeps_next_record(OptDepsReader *r)
{
    if (r->at == r->size)
        return 0;
    if (r->size - r->at < 4) {
        r->reason = optdeps_reason_corrupt;
        return 0;
    }
    unsigned char len[4];
    optdeps_descramble(r, len, 4);
    uint32_t n =
        (uint32_t)len[0] | (uint32_t)len[1] << 8 | (uint32_t)len[2] << 16 | (uint32_t)len[3] << 24;
    if (n == 0 || n > r->size - r->at) {
        r->reason = optdeps_reason_corrupt;
        return 0;
    }
    if (n + 1 > r->body_cap) {
        size_t cap = r->body_cap ? r->body_cap * 2 : 80;
        if (cap < n + 1)
            cap = n + 1;
        r->body = (char *)optdesign_realloc(r->body, cap);
        r->body_cap = cap;
    }
    optdeps_descramble(r, (unsigned char *)r->body, n);
    r->body[n] = 0;
    r->body_len = n;
    r->field = 1;
    md5_update(&r->digest, r->body, n);
    return 1;
}

/* A record of the letter (or of either letter): 1, else the reason. */
static int optdeps_expect(OptDepsReader *r, char letter, char other = 0)
{
    if (!optdeps_next_record(r)) {
        r->reason = optdeps_reason_corrupt;
        return 0;
    }
    if (r->body[0] != letter && (!other || r->body[0] != other)) {
        r->reason = optdeps_reason_corrupt;
        return 0;
    }
    return 1;
}

static int optdeps_number(OptDepsReader *r, int64_t *out)
{
    size_t p = r->field;
    while (p < r->body_len && r->body[p] == ' ')
        p++;
    bool negative = false;
    if (p < r->body_len && (r->body[p] == '-' || r->body[p] == '+'))
        negative = r->body[p++] == '-';
    size_t start = p;
    uint64_t value = 0;
    while (p < r->body_len && r->body[p] >= '0' && r->body[p] <= '9') {
        if (value > (UINT64_MAX - 9) / 10) {
            r->reason = optdeps_reason_corrupt;
            return 0;
        }
        value = value * 10 + (uint64_t)(r->body[p++] - '0');
    }
    if (p == start || value > (uint64_t)INT64_MAX) {
        r->reason = optdeps_reason_corrupt;
        return 0;
    }
    r->field = p;
    *out = negative ? -(int64_t)value : (int64_t)value;
    return 1;
}

static int optdeps_int(OptDepsReader *r, int32_t *out)
{
    int64_t v;
    if (!optdeps_number(r, &v) || v < INT32_MIN || v > INT32_MAX) {
        r->reason = optdeps_reason_corrupt;
        return 0;
    }
    *out = (int32_t)v;
    return 1;
}

static int optdeps_unsigned(OptDepsReader *r, uint32_t *out)
{
    int64_t v;
    if (!optdeps_number(r, &v) || v < 0 || v > UINT32_MAX) {
        r->reason = optdeps_reason_corrupt;
        return 0;
    }
    *out = (uint32_t)v;
    return 1;
}

static int optdeps_double(OptDepsReader *r, double *out)
{
    const char *start = r->body + r->field;
    char *end;
    errno = 0;
    double v = strtod(start, &end);
    if (end == start || (size_t)(end - r->body) > r->body_len) {
        r->reason = optdeps_reason_corrupt;
        return 0;
    }
    r->field = (size_t)(end - r->body);
    *out = v;
    return 1;
}

/* A counted text: a new text in the pool, or none for length 0. */
static int optdeps_text(OptDepsReader *r, char **out)
{
    int64_t n;
    if (!optdeps_number(r, &n) || n < 0)
        return r->reason = optdeps_reason_corrupt, 0;
    size_t p = r->field;
    if (p >= r->body_len || r->body[p] != ' ' || (uint64_t)n > r->body_len - p - 1)
        return r->reason = optdeps_reason_corrupt, 0;
    p++;
    *out = nullptr;
    if (n > 0) {
        char *text = (char *)optdesign_alloc((size_t)n + 1);
        memcpy(text, r->body + p, (size_t)n);
        *out = text;
    }
    r->field = p + (size_t)n;
    return 1;
}

static int optdeps_end(OptDepsReader *r)
{
    if (r->field != r->body_len) {
        r->reason = optdeps_reason_corrupt;
        return 0;
    }
    return 1;
}

/* ---- trees ---- */

static int optdeps_path_compare_chars(const char *a, const char *b)
{
    for (;; a++, b++) {
        int ca = *a == '\\' ? '/' : tolower((unsigned char)*a);
        int cb = *b == '\\' ? '/' : tolower((unsigned char)*b);
        if (ca != cb || !ca)
            return ca - cb;
    }
}

static int optdeps_lib_name_cmp(const void *key, const void *item)
{
    return strcasecmp((const char *)key, ((const OptDepsLib *)item)->logical);
}

static int optdeps_lib_path_cmp(const void *key, const void *item)
{
    return optdeps_path_compare_chars((const char *)key, ((const OptDepsLib *)item)->path);
}

static int optdeps_x_cmp(const void *key, const void *item)
{
    return strcmp((const char *)key, ((const OptDepsX *)item)->key);
}

static int optdeps_pair_cmp(const void *key, const void *item)
{
    return strcmp((const char *)key, ((const OptDepsPair *)item)->key);
}

static int optdeps_two_cmp(const void *key, const void *item)
{
    const OptDeps2 *a = (const OptDeps2 *)key, *b = (const OptDeps2 *)item;
    int c = strcmp(a->shown, b->shown);
    if (!c)
        c = strcmp(a->text ? a->text : "", b->text ? b->text : "");
    if (!c)
        c = (a->numbers[0] > b->numbers[0]) - (a->numbers[0] < b->numbers[0]);
    return c;
}

static RBTree *optdeps_tree(RBCompareFn compare)
{
    return RBcreate(compare, optdesign_alloc, optdesign_free);
}

/* ---- context ---- */

OptDepsContext *optdeps_new_context(void)
{
    return (OptDepsContext *)optdesign_alloc(sizeof(OptDepsContext));
}

static void optdeps_free_unit_texts(OptDepsUnit *u)
{
    optdesign_free(u->shown);
    optdesign_free(u->library);
    optdesign_free(u->unit);
    optdesign_free(u->secondary);
    optdesign_free(u->version);
    optdesign_free(u->primary_version);
}

static void optdeps_free_lib(void *item, void *)
{
    OptDepsLib *l = (OptDepsLib *)item;
    optdesign_free(l->logical);
    optdesign_free(l->path);
    optdesign_free(l);
}

static void optdeps_free_x(void *item, void *)
{
    OptDepsX *x = (OptDepsX *)item;
    optdesign_free(x->key);
    optdesign_free(x->text);
    optdesign_free(x);
}

static void optdeps_free_pair(void *item, void *)
{
    OptDepsPair *p = (OptDepsPair *)item;
    optdesign_free(p->key);
    optdesign_free(p->value);
    optdesign_free(p);
}

static void optdeps_free_two(void *item, void *)
{
    OptDeps2 *t = (OptDeps2 *)item;
    optdesign_free(t->text);
    optdesign_free(t->second_text);
    optdesign_free(t);
}

static void optdeps_drop_tree(RBTree **tree, void (*free_item)(void *, void *))
{
    if (!*tree)
        return;
    if (free_item)
        RBwalkWith(*tree, free_item, nullptr);
    RBdestroy(*tree);
    *tree = nullptr;
}

/* The D and 2 data (also dropped after a load with a callback). */
void optdeps_drop_unit_data(OptDepsContext *c)
{
    optdeps_drop_tree(&c->twos, optdeps_free_two);
    ihash_destroy(c->twos_by_key);
    c->twos_by_key = nullptr;
    c->two_count = 0;
    for (int i = 0; c->units && i < c->unit_count; i++)
        optdeps_free_unit_texts(&c->units[i]);
    optdesign_free(c->units);
    c->units = nullptr;
    c->unit_count = 0;
}

void optdeps_clear_context(OptDepsContext *c)
{
    if (!c)
        return;
    optdesign_free(c->unit_name);
    optdesign_free(c->unit_dir);
    /* The L entries sit in both trees; the name tree owns them. */
    optdeps_drop_tree(&c->libs_by_path, nullptr);
    optdeps_drop_tree(&c->libs_by_name, optdeps_free_lib);
    optdeps_drop_tree(&c->x_by_key, optdeps_free_x);
    ihash_destroy(c->x_by_number);
    optdeps_drop_unit_data(c);
    for (int i = 0; c->sdfs && i < c->sdf_count; i++) {
        optdesign_free(c->sdfs[i].name);
        optdesign_free(c->sdfs[i].path);
    }
    optdesign_free(c->sdfs);
    for (int i = 0; c->annotations && i < c->annotation_count; i++)
        optdesign_free(c->annotations[i].text);
    optdesign_free(c->annotations);
    optdeps_drop_tree(&c->pairs, optdeps_free_pair);
    optdesign_free(c->defaults);
    optdesign_free(c->options);
    optdesign_free(c->cov_options);
    if (c->y) {
        optdesign_free(c->y->compiler);
        optdesign_free(c->y->digest);
        optdesign_free(c->y);
    }
    optdesign_free(c->db_file);
    memset(c, 0, sizeof *c);
}

/* ---- sections ---- */

/* A count from the header must fit in what is left: every record takes at
** least five bytes (length and letter). */
static int optdeps_count_fits(OptDepsReader *r, int32_t count)
{
    if (count > 0 && (uint64_t)count > (r->size - r->at) / 5) {
        r->reason = optdeps_reason_corrupt;
        return 0;
    }
    return 1;
}

static int optdeps_read_header(OptDepsReader *r, OptDepsContext *c, int32_t counts[12])
{
    if (!optdeps_next_record(r) || r->body[0] != 'H') {
        r->reason = optdeps_reason_corrupt;
        return 0;
    }
    int32_t magic, format;
    if (!optdeps_int(r, &magic) || magic != OPTDEPS_MAGIC)
        return r->reason = optdeps_reason_corrupt, 0;
    if (!optdeps_int(r, &format))
        return 0;
    if (format != OPTDEPS_FORMAT)
        return r->reason = optdeps_reason_old, 0;
    for (int i = 0; i < 11; i++)
        if (!optdeps_int(r, &counts[i]))
            return 0;
    uint32_t last;
    if (!optdeps_unsigned(r, &last) || !optdeps_end(r))
        return 0;
    if (counts[0] <= 0 || counts[1] <= 0)
        return r->reason = optdeps_reason_corrupt, 0;
    c->format = format;
    c->header_last = last;
    counts[11] = (int32_t)last;
    return 1;
}

static int optdeps_read_libs(OptDepsReader *r, OptDepsContext *c, int32_t count)
{
    c->libs_by_name = optdeps_tree(optdeps_lib_name_cmp);
    c->libs_by_path = optdeps_tree(optdeps_lib_path_cmp);
    for (int32_t i = 0; i < count; i++) {
        char *logical = nullptr, *path = nullptr;
        if (!optdeps_expect(r, 'L') || !optdeps_text(r, &logical) || !optdeps_text(r, &path) ||
            !optdeps_end(r) || !logical || !path) {
            optdesign_free(logical);
            optdesign_free(path);
            r->reason = optdeps_reason_corrupt;
            return 0;
        }
        OptDepsLib *l = (OptDepsLib *)optdesign_alloc(sizeof(OptDepsLib));
        l->logical = logical;
        l->path = optdeps_token_to_path(path);
        optdesign_free(path);
        OptDepsLib *same = (OptDepsLib *)RBfind(c->libs_by_path, l->path);
        l->first_of_path = same ? same : l;
        if (!same)
            RBinsert(c->libs_by_path, l->path, l);
        void **slot = RBinsert(c->libs_by_name, l->logical, l);
        if (slot && *slot != l) { /* a name recorded twice: the first stands */
            if (l->first_of_path == l)
                RBdelete(c->libs_by_path, l->path);
            optdeps_free_lib(l, nullptr);
        }
    }
    return 1;
}

static int optdeps_read_x(OptDepsReader *r, OptDepsContext *c, int32_t count)
{
    c->x_by_key = optdeps_tree(optdeps_x_cmp);
    c->x_by_number = ihash_create();
    for (int32_t i = 0; i < count; i++) {
        char *key = nullptr, *unused = nullptr, *text = nullptr;
        uint32_t number = 0;
        int ok = optdeps_expect(r, 'X') && optdeps_text(r, &key) && optdeps_text(r, &unused) &&
                 optdeps_text(r, &text) && optdeps_unsigned(r, &number) && optdeps_end(r) && key;
        optdesign_free(unused);
        if (!ok) {
            optdesign_free(key);
            optdesign_free(text);
            r->reason = optdeps_reason_corrupt;
            return 0;
        }
        OptDepsX *x = (OptDepsX *)optdesign_alloc(sizeof(OptDepsX));
        x->key = optdeps_token_to_path(key);
        optdesign_free(key);
        x->text = text;
        x->number = number;
        void **slot = RBinsert(c->x_by_key, x->key, x);
        if (slot && *slot != x) {
            optdeps_free_x(x, nullptr);
            continue;
        }
        ihash_insert(c->x_by_number, number, x);
        c->x_count++;
    }
    return 1;
}

static int optdeps_read_sdf(OptDepsReader *r, OptDepsContext *c, int32_t count, int32_t annotations)
{
    c->sdfs = (OptDepsSdf *)optdesign_alloc(sizeof(OptDepsSdf) * (size_t)count);
    for (int32_t i = 0; i < count; i++) {
        OptDepsSdf *s = &c->sdfs[i];
        s->word = -1;
        c->sdf_count = i + 1;
        if (!optdeps_expect(r, 'S') || !optdeps_text(r, &s->name) ||
            !optdeps_int(r, &s->selector) || !optdeps_number(r, &s->first) ||
            !optdeps_number(r, &s->second) || !optdeps_end(r) || s->selector < 0 ||
            s->selector > 2 || !s->name) {
            r->reason = optdeps_reason_corrupt;
            return 0;
        }
    }
    if (annotations <= 0)
        return 1;
    if (!optdeps_count_fits(r, annotations))
        return 0;
    c->annotations =
        (OptDepsAnnotation *)optdesign_alloc(sizeof(OptDepsAnnotation) * (size_t)annotations);
    for (int32_t i = 0; i < annotations; i++) {
        OptDepsAnnotation *a = &c->annotations[i];
        c->annotation_count = i + 1;
        if (!optdeps_expect(r, 'A') || !optdeps_text(r, &a->text) ||
            !optdeps_double(r, &a->value) || !optdeps_int(r, &a->sdf) || !optdeps_end(r) ||
            a->sdf < 0 || a->sdf >= count) {
            r->reason = optdeps_reason_corrupt;
            return 0;
        }
    }
    return 1;
}

static int optdeps_read_pairs(OptDepsReader *r, OptDepsContext *c, int32_t count)
{
    c->pairs = optdeps_tree(optdeps_pair_cmp);
    for (int32_t i = 0; i < count; i++) {
        char *key = nullptr, *value = nullptr;
        if (!optdeps_expect(r, 'C') || !optdeps_text(r, &key) || !optdeps_text(r, &value) ||
            !optdeps_end(r) || !key) {
            optdesign_free(key);
            optdesign_free(value);
            r->reason = optdeps_reason_corrupt;
            return 0;
        }
        OptDepsPair *p = (OptDepsPair *)optdesign_alloc(sizeof(OptDepsPair));
        p->key = key;
        p->value = value;
        void **slot = RBinsert(c->pairs, key, p);
        if (slot && *slot != p)
            optdeps_free_pair(p, nullptr);
        else
            c->pair_count++;
    }
    return 1;
}

static int optdeps_read_units(OptDepsReader *r, OptDepsContext *c, int32_t count)
{
    c->units = (OptDepsUnit *)optdesign_alloc(sizeof(OptDepsUnit) * (size_t)count);
    c->unit_count = count;
    for (int32_t i = 0; i < count; i++) {
        OptDepsUnit u{};
        int32_t index = -1, unused = 0;
        int ok = optdeps_expect(r, 'D') && optdeps_text(r, &u.library) &&
                 optdeps_text(r, &u.unit) && optdeps_text(r, &u.secondary) &&
                 optdeps_text(r, &u.version) && optdeps_text(r, &u.primary_version) &&
                 optdeps_int(r, &index) && optdeps_int(r, &unused) && optdeps_int(r, &u.flag) &&
                 optdeps_end(r) && u.library && u.unit && index >= 0 && index < count;
        /* A slot filled twice would leave another empty. */
        if (!ok || c->units[index].unit) {
            optdeps_free_unit_texts(&u);
            r->reason = optdeps_reason_corrupt;
            return 0;
        }
        StrBuf shown;
        dstr_init(&shown, optdesign_alloc, optdesign_realloc, optdesign_free);
        if (u.secondary)
            dstr_printf(&shown, "%s.%s(%s)", u.library, u.unit, u.secondary);
        else
            dstr_printf(&shown, "%s.%s", u.library, u.unit);
        u.shown = optdesign_strdup(shown.text);
        dstr_free(&shown);
        c->units[index] = u;
    }
    return 1;
}

static int optdeps_read_twos(OptDepsReader *r, OptDepsContext *c, int32_t count)
{
    c->twos = optdeps_tree(optdeps_two_cmp);
    c->twos_by_key = ihash_create();
    for (int32_t i = 0; i < count; i++) {
        OptDeps2 *t = (OptDeps2 *)optdesign_alloc(sizeof(OptDeps2));
        int32_t limit = 0, index = -1;
        uint32_t key = 0;
        int ok = optdeps_expect(r, '2') && optdeps_text(r, &t->text) &&
                 optdeps_text(r, &t->second_text) && optdeps_int(r, &t->numbers[0]) &&
                 optdeps_int(r, &limit) && optdeps_int(r, &index) &&
                 optdeps_int(r, &t->numbers[1]) && optdeps_int(r, &t->numbers[2]) &&
                 optdeps_unsigned(r, &key) && optdeps_end(r) && limit <= count && index >= 0 &&
                 index < c->unit_count;
        if (!ok) {
            optdeps_free_two(t, nullptr);
            r->reason = optdeps_reason_corrupt;
            return 0;
        }
        t->unit = &c->units[index];
        t->shown = t->unit->shown;
        void **slot = RBinsert(c->twos, t, t);
        if (slot && *slot != t) {
            optdeps_free_two(t, nullptr);
            continue;
        }
        ihash_insert(c->twos_by_key, key, t);
        c->two_count++;
    }
    return 1;
}

static int optdeps_read_groups(OptDepsReader *r, int32_t count)
{
    for (int32_t i = 0; i < count; i++) {
        int32_t first, n;
        if (!optdeps_expect(r, 'G', 'g'))
            return 0;
        int upper = r->body[0] == 'G';
        if (!optdeps_int(r, &first) || !optdeps_int(r, &n))
            return 0;
        /* Each counted text takes at least two bytes. */
        if (n < 0 || (size_t)n > (r->body_len - r->field) / 2)
            return r->reason = optdeps_reason_corrupt, 0;
        char **texts = (char **)optdesign_alloc(sizeof(char *) * ((size_t)n + 1));
        char *last = nullptr;
        int ok = 1;
        for (int32_t k = 0; ok && k < n; k++)
            ok = optdeps_text(r, &texts[n - 1 - k]);
        ok = ok && optdeps_text(r, &texts[n]) && optdeps_text(r, &last) && optdeps_end(r);
        if (ok && optdeps_group_callback)
            optdeps_group_callback(last, texts, n + 1, upper, first == 8192, first == 8);
        for (int32_t k = 0; k <= n; k++)
            optdesign_free(texts[k]);
        optdesign_free(texts);
        optdesign_free(last);
        if (!ok)
            return r->reason = optdeps_reason_corrupt, 0;
    }
    return 1;
}

static int optdeps_read_y(OptDepsReader *r, OptDepsContext *c)
{
    OptDepsY *y = (OptDepsY *)optdesign_alloc(sizeof(OptDepsY));
    c->y = y;
    if (!optdeps_expect(r, 'Y') || !optdeps_text(r, &y->compiler) || !optdeps_text(r, &y->digest) ||
        !optdeps_end(r)) {
        r->reason = optdeps_reason_corrupt;
        return 0;
    }
    return 1;
}

static int optdeps_read_sections(OptDepsReader *r, OptDepsContext *c)
{
    int32_t counts[12];
    if (!optdeps_read_header(r, c, counts))
        return 0;
    enum { L, X, D, TWO, S, A, UNUSED1, C, G, YFLAG };
    for (int k : {L, X, D, TWO, S, A, C, G})
        if (!optdeps_count_fits(r, counts[k]))
            return 0;
    if (!optdeps_read_libs(r, c, counts[L]) || !optdeps_read_x(r, c, counts[X]))
        return 0;
    if (counts[S] > 0 && !optdeps_read_sdf(r, c, counts[S], counts[A]))
        return 0;
    for (int i = 0; i < c->sdf_count; i++) {
        static const char *const selectors[] = {"min", "typ", "max"};
        StrBuf key;
        dstr_init(&key, optdesign_alloc, optdesign_realloc, optdesign_free);
        dstr_printf(&key, "%s(%s)", c->sdfs[i].name, selectors[c->sdfs[i].selector]);
        const char *path = optdeps_generated_path(c, &key);
        c->sdfs[i].path = path ? optdesign_strdup(path) : nullptr;
        dstr_free(&key);
    }
    if (counts[C] > 0 && !optdeps_read_pairs(r, c, counts[C]))
        return 0;
    if (counts[D] > 0 && !optdeps_read_units(r, c, counts[D]))
        return 0;
    if (counts[TWO] > 0 && !optdeps_read_twos(r, c, counts[TWO]))
        return 0;
    if (counts[G] > 0 && !optdeps_read_groups(r, counts[G]))
        return 0;
    if (counts[YFLAG] && !optdeps_read_y(r, c))
        return 0;
    return 1;
}

void optdeps_set_group_callback(OptDepsGroupFn callback)
{
    optdeps_group_callback = callback;
}

static void optdeps_report(const char *path, const char *reason)
{
    errno = 0;
    msg_emit(MSGNO_DEPS_PROBLEM, 0, path, reason);
}

int optdeps_parse(OptDepsContext *context, const char *path, const unsigned char *bytes,
                  size_t size, const char *expected)
{
    OptDepsReader r{};
    r.bytes = bytes;
    r.size = size;
    md5_init(&r.digest);
    int ok = 0;
    if (size < OPTDEPS_PREAMBLE_BYTES) {
        r.reason = optdeps_reason_corrupt;
    } else if ((bytes[OPTDEPS_FORMAT_BYTE] & 3) == 0) {
        r.reason = optdeps_reason_old;
    } else {
        size_t seed_len = optdeps_seed_length(bytes[OPTDEPS_SEED_LEN_BYTE]);
        if (size - OPTDEPS_PREAMBLE_BYTES < seed_len) {
            r.reason = optdeps_reason_corrupt;
        } else {
            const unsigned char *seed =
                bytes + OPTDEPS_PREAMBLE_BYTES +
                optdeps_seed_position(bytes[OPTDEPS_SEED_POS_BYTE], seed_len);
            r.state = (uint32_t)seed[0] << 24 | (uint32_t)seed[1] << 16 | (uint32_t)seed[2] << 8 |
                      seed[3];
            r.at = OPTDEPS_PREAMBLE_BYTES + seed_len;
            if (optdeps_read_sections(&r, context)) {
                if (r.at != r.size)
                    r.reason = optdeps_reason_corrupt;
                else
                    ok = 1;
            }
        }
    }
    char digest[MD5_TEXT_CHARS + 1];
    md5_to_text(&r.digest, digest);
    if (ok && strcmp(digest, expected ? expected : "") != 0) {
        r.reason = optdeps_reason_digest;
        ok = 0;
    }
    optdesign_free(r.body);
    if (!ok) {
        optdeps_report(path, r.reason ? r.reason : optdeps_reason_corrupt);
        optdeps_clear_context(context);
        return 0;
    }
    context->loaded = 1;
    return 1;
}

/* ---- accessors ---- */

int optdeps_unit_count(const OptDepsContext *c)
{
    return c ? c->unit_count : 0;
}

int optdeps_get_unit(const OptDepsContext *c, int index, const char **shown, const char **library,
                     const char **unit, const char **secondary)
{
    if (!c || index < 0 || index >= c->unit_count)
        return 0;
    const OptDepsUnit *u = &c->units[index];
    if (shown)
        *shown = u->shown;
    if (library)
        *library = u->library;
    if (unit)
        *unit = u->unit;
    if (secondary)
        *secondary = u->secondary;
    return 1;
}

const char *optdeps_sdf_path(const OptDepsContext *c, const char *name, int selector)
{
    for (int i = 0; c && i < c->sdf_count; i++)
        if (c->sdfs[i].selector == selector && strcmp(c->sdfs[i].name, name) == 0)
            return c->sdfs[i].path;
    return nullptr;
}

OptDepsAnnotationView *optdeps_annotations(const OptDepsContext *c, int *count)
{
    *count = c ? c->annotation_count : 0;
    if (!*count)
        return nullptr;
    OptDepsAnnotationView *views =
        (OptDepsAnnotationView *)optdesign_alloc(sizeof(OptDepsAnnotationView) * (size_t)*count);
    for (int i = 0; i < *count; i++) {
        const OptDepsAnnotation *a = &c->annotations[i];
        const OptDepsSdf *s = &c->sdfs[a->sdf];
        views[i] = {a->text, a->value, s->path, s->name, s->selector};
    }
    return views;
}

const char *optdeps_pair_value(const OptDepsContext *c, const char *key)
{
    const OptDepsPair *p = c && c->pairs ? (const OptDepsPair *)RBfind(c->pairs, key) : nullptr;
    return p ? p->value : nullptr;
}

const OptDepsLib *optdeps_find_library(const OptDepsContext *c, const char *logical)
{
    return c && c->libs_by_name ? (const OptDepsLib *)RBfind(c->libs_by_name, logical) : nullptr;
}

const char *optdeps_defaults(const OptDepsContext *c)
{
    return c->defaults;
}
const char *optdeps_options(const OptDepsContext *c)
{
    return c->options;
}
const char *optdeps_cov_options(const OptDepsContext *c)
{
    return c->cov_options;
}
const char *optdeps_db_file(const OptDepsContext *c)
{
    return c->db_file;
}
int32_t optdeps_get_word(const OptDepsContext *c, int which)
{
    return c->words[which & 1];
}
void optdeps_set_word(OptDepsContext *c, int which, int32_t value)
{
    c->words[which & 1] = value;
}

/* ---- generated files ---- */

const char *optdeps_generated_name(uint32_t number)
{
    static const char alphabet[] = "0123456789abcdefghijkmnqrstvwxyz";
    static char name[13];
    memcpy(name, "hdtune", 6);
    for (int i = 0; i < 6; i++)
        name[6 + i] = alphabet[(number >> (5 * i)) & 31];
    name[12] = 0;
    return name;
}

const char *optdeps_generated_path(const OptDepsContext *c, StrBuf *key)
{
    if (!c)
        return key->text;
    const OptDepsX *x = c->x_by_key ? (const OptDepsX *)RBfind(c->x_by_key, key->text) : nullptr;
    if (!x) {
        dstr_set(key, "");
        return nullptr;
    }
    dstr_printf(key, "%s/%s", c->unit_dir ? c->unit_dir : "", optdeps_generated_name(x->number));
    return key->text;
}

/* ---- installation token ---- */

const char *optdeps_install_token(void)
{
    static char *parent;
    if (!parent) {
        StrBuf dir, report;
        dstr_init(&dir, dstr_default_alloc, dstr_default_realloc, dstr_default_free);
        dstr_init(&report, dstr_default_alloc, dstr_default_realloc, dstr_default_free);
        if (get_install_parent_dir(&dir, &report) != 0) {
            msg_emit(MSGNO_INSTALL_PATH_PROBLEM, 0);
            sys_exit(99);
        }
        parent = strdup(dir.text);
        dstr_free(&dir);
        dstr_free(&report);
    }
    return parent;
}

char *optdeps_token_to_path(const char *path)
{
    size_t n = sizeof OPTDEPS_INSTALL_TOKEN - 1;
    if (path && strncmp(path, OPTDEPS_INSTALL_TOKEN, n) == 0 && path[n] == '/') {
        const char *parent = optdeps_install_token();
        size_t a = strlen(parent), b = strlen(path + n);
        char *out = (char *)optdesign_alloc(a + b + 1);
        memcpy(out, parent, a);
        memcpy(out + a, path + n, b + 1);
        return out;
    }
    return optdesign_strdup(path);
}

char *optdeps_path_to_token(const char *path)
{
    const char *parent = optdeps_install_token();
    size_t n = strlen(parent);
    if (path && n > 0 && strncmp(path, parent, n) == 0 && path[n] == '/') {
        size_t b = strlen(path + n);
        char *out = (char *)optdesign_alloc(sizeof OPTDEPS_INSTALL_TOKEN + b);
        memcpy(out, OPTDEPS_INSTALL_TOKEN, sizeof OPTDEPS_INSTALL_TOKEN - 1);
        memcpy(out + sizeof OPTDEPS_INSTALL_TOKEN - 1, path + n, b + 1);
        return out;
    }
    return optdesign_strdup(path);
}

/* ---- checks that need no library ---- */

int optdeps_parse_top_level(char *buffer, char **library, char **unit, char **secondary, int *flag)
{
    long lengths[3];
    char *p = buffer;
    for (long &len : lengths) {
        char *end;
        errno = 0;
        len = strtol(p, &end, 10);
        if (end == p || *end != ' ' || len < 0 || len > OPTDEPS_MAX_TOP_LEVEL_NAME)
            return 0;
        *end = 0;
        p = end + 1;
    }
    char **parts[3] = {library, unit, secondary};
    for (int i = 0; i < 3; i++) {
        *parts[i] = nullptr;
        if (i == 2 && lengths[2] == 0)
            continue;
        if ((long)strnlen(p, (size_t)lengths[i] + 1) < lengths[i] + 1)
            return 0;
        *parts[i] = p;
        p[lengths[i]] = 0;
        p += lengths[i] + 1;
    }
    char *end;
    long v = strtol(p, &end, 10);
    if (end == p)
        return 0;
    *flag = (int)v;
    return 1;
}

int optdeps_uses_power_aware(const char *text)
{
    return text && (strstr(text, "-pa_upf ") || strstr(text, "-pa_cfg "));
}
