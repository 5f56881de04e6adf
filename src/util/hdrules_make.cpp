/*
** hdrules_make: make entries, compile rules and the makefile text of
** hdrules.  The text is fixed byte for byte because build scripts diff and
** patch generated makefiles.  Words that reach the shell or make are
** escaped so that a path or option from a catalogue is passed on as it is
** and never read as make or shell syntax.
*/
#include "hdrules_make.h"

#include <cctype>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "hdlname.h"
#include "msg.h"
#include "pool.h"

HdrulesState hdrules;

static MemPool *the_pool;

MemPool *hdrules_pool(void)
{
    return the_pool;
}

void *hdrules_alloc(size_t size)
{
    return pool_alloc(the_pool, size);
}

static void hdrules_release(void *block)
{
    pool_free(the_pool, block);
}

static void *set_alloc(void *, size_t size)
{
    return pool_alloc(the_pool, size);
}

static void set_free(void *, void *block)
{
    pool_free(the_pool, block);
}

char *hdrules_strdup(const char *text)
{
    return pool_strdup(the_pool, text ? text : "");
}

static uint32_t text_hash(const void *item)
{
    return htab_hash_string((const char *)item);
}

static int text_equal(const void *stored, const void *key)
{
    return strcmp((const char *)stored, (const char *)key) == 0;
}

static int text_compare(const void *a, const void *b)
{
    return strcmp((const char *)a, (const char *)b);
}

static int pointer_compare(const void *a, const void *b)
{
    return a != b;
}

static uint32_t pointer_hash(const void *item)
{
    uintptr_t p = (uintptr_t)item;
    return (uint32_t)(p >> 4) ^ (uint32_t)(p >> 32);
}

void hdrules_use_pool(MemPool *pool)
{
    the_pool = pool;
}

void hdrules_init(void)
{
    if (!the_pool)
        the_pool = pool_create("hdrules_pool");
    memset(&hdrules, 0, sizeof hdrules);
    hdrules.linewrap = 1;
    StrHashTable *sets[] = {&hdrules.keep_units, &hdrules.ignore_primaries,
                            &hdrules.ignore_secondaries, &hdrules.ignore_units, &hdrules.du_units};
    for (StrHashTable *set : sets)
        htab_init(set, text_hash, text_equal, set_alloc, set_free, nullptr, nullptr, 100);
}

void hdrules_set_add(StrHashTable *set, const char *name)
{
    if (!htab_find(set, name))
        htab_insert(set, hdrules_strdup(name));
}

int hdrules_set_has(const StrHashTable *set, const char *name)
{
    return name && htab_find(set, name) != nullptr;
}

/* Lists build their index past this many items. */
enum { LIST_INDEX_THRESHOLD = 10 };

IndexedList *hdrules_path_list(void)
{
    return ilist_create(LIST_INDEX_THRESHOLD, text_compare, text_hash, hdrules_alloc, nullptr,
                        hdrules_release, nullptr);
}

IndexedList *hdrules_entry_list(void)
{
    return ilist_create(LIST_INDEX_THRESHOLD, pointer_compare, pointer_hash, hdrules_alloc, nullptr,
                        hdrules_release, nullptr);
}

HdrulesEntry *hdrules_new_entry(const char *library_name, const char *library_path,
                                const char *unit_name, const char *secondary_name)
{
    HdrulesEntry *e = (HdrulesEntry *)hdrules_alloc(sizeof *e);
    e->sources = hdrules_path_list();
    e->hdl_sources = hdrules_path_list();
    e->psl_files = hdrules_path_list();
    e->sc_files = hdrules_path_list();
    e->prerequisites = hdrules_path_list();
    e->dependencies = hdrules_entry_list();
    e->library_name = hdrules_strdup(library_name);
    e->library_path = hdrules_strdup(library_path);
    e->unit_name = hdrules_strdup(unit_name);
    e->secondary_name = hdrules_strdup(secondary_name);
    e->compiler = HDRULES_VHDL;
    StrBuf name;
    dstr_init(&name, nullptr, nullptr, nullptr);
    hdrules_make_name(&name, library_name, unit_name, secondary_name);
    e->variable = hdrules_strdup(dstr_text(&name));
    dstr_free(&name);
    e->next = hdrules.entries;
    hdrules.entries = e;
    return e;
}

void hdrules_record_library(const char *name, const char *path, const char *mapped)
{
    for (HdrulesLibrary *l = hdrules.libraries; l; l = l->next)
        if (strcmp(l->name, name) == 0)
            return;
    HdrulesLibrary *l = (HdrulesLibrary *)hdrules_alloc(sizeof *l);
    l->name = hdrules_strdup(name);
    l->path = hdrules_strdup(path);
    l->mapped = hdrules_strdup(mapped ? mapped : path);
    l->next = hdrules.libraries;
    hdrules.libraries = l;
}

void hdrules_set_path(HdrulesEntry *entry, const char *rest)
{
    StrBuf b;
    dstr_init(&b, nullptr, nullptr, nullptr);
    hdrules_upper(&b, entry->library_name);
    dstr_prepend(&b, "$(LIB_", -1);
    dstr_append(&b, ")", -1);
    entry->path_head = (int)dstr_length(&b);
    dstr_append(&b, rest, -1);
    entry->path = hdrules_strdup(dstr_text(&b));
    dstr_free(&b);
}

void hdrules_add_entry_dependency(HdrulesEntry *entry, HdrulesEntry *dependency)
{
    ilist_push_front(entry->dependencies, dependency);
}

/* ---- name forms ---- */

void hdrules_escape_name(StrBuf *out, const char *name)
{
    for (const unsigned char *p = (const unsigned char *)name; *p; p++) {
        if (*p != '#' && (rt_char_class(*p) & 0x7f))
            dstr_append_char(out, *p);
        else
            dstr_append_printf(out, "@%03o", *p);
    }
}

void hdrules_upper(StrBuf *out, const char *text)
{
    dstr_set(out, "");
    for (const char *p = text; *p; p++)
        dstr_append_char(out, toupper((unsigned char)*p));
}

void hdrules_make_name(StrBuf *out, const char *library, const char *unit, const char *secondary)
{
    hdrules_upper(out, library);
    dstr_append(out, "__", 2);
    hdrules_escape_name(out, unit);
    if (secondary && *secondary) {
        dstr_append(out, "__", 2);
        hdrules_escape_name(out, secondary);
    }
}

/* A backslash that escapes a blank is kept: it is how a path with blanks
** reaches make, and '/' in its place would change the path. */
void hdrules_make_path(StrBuf *out, const char *path, int cygdrive)
{
    dstr_set(out, "");
    size_t n = strlen(path);
    if (cygdrive && n > 2 && isalpha((unsigned char)path[0]) && path[1] == ':' &&
        (path[2] == '/' || path[2] == '\\')) {
        dstr_append_printf(out, "/cygdrive/%c", tolower((unsigned char)path[0]));
        path += 2;
    }
    for (const char *p = path; *p; p++) {
        if (*p == '\\' && p[1] != ' ')
            dstr_append_char(out, '/');
        else
            dstr_append_char(out, *p);
    }
}

void hdrules_escape_spaces(StrBuf *out, const char *text)
{
    dstr_set(out, "");
    for (const char *p = text; *p; p++) {
        if (*p == ' ')
            dstr_append_char(out, '\\');
        dstr_append_char(out, *p);
    }
}

/* Text that make reads literally: '$' doubled, '#' escaped. */
static void put_make_text(FILE *out, const char *text)
{
    for (const char *p = text; *p; p++) {
        if (*p == '$')
            fputs("$$", out);
        else if (*p == '#')
            fputs("\\#", out);
        else
            fputc(*p, out);
    }
}

/* A file path as make reads it in a prerequisite list or a variable. */
static void put_make_path(FILE *out, const char *path)
{
    StrBuf b;
    dstr_init(&b, nullptr, nullptr, nullptr);
    hdrules_make_path(&b, path, hdrules.cygdrive);
    put_make_text(out, dstr_text(&b));
    dstr_free(&b);
}

/* Characters that the shell would read as syntax. */
static int shell_special(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || strchr("|&;<>()$`\\\"'*?[]#~{}!", c) != nullptr;
}

/* A source path in a recipe: a blank already escaped by a backslash stays
** so; every other character the shell would interpret gets a backslash;
** '$' reaches make doubled. */
static void put_recipe_path(FILE *out, const char *path)
{
    for (const char *p = path; *p; p++) {
        if (*p == '\\' && p[1] == ' ') {
            fputs("\\ ", out);
            p++;
        } else if (*p == '$') {
            fputs("\\$$", out);
        } else {
            if (shell_special((unsigned char)*p))
                fputc('\\', out);
            fputc(*p, out);
        }
    }
}

/* ---- entries and rules ---- */

int hdrules_entry_skipped(const HdrulesEntry *entry)
{
    if (!entry->ambrix || hdrules.keep_ambrix)
        return 0;
    return !hdrules_set_has(&hdrules.keep_units, entry->unit_name) &&
           !hdrules_set_has(&hdrules.keep_units, entry->secondary_name);
}

static void list_union(IndexedList *into, const IndexedList *from)
{
    for (IlistNode *n = ilist_first(from); n; n = ilist_next(from, n))
        ilist_push_back(into, ilist_node_item(from, n));
}

static int standard_of(const HdrulesEntry *e)
{
    const char *o = e->options;
    if (o && (strstr(o, "-87") || strstr(o, "-93") || strstr(o, "-2002") || strstr(o, "-2008")))
        return -1;
    if (e->lrm >= '0' && e->lrm <= '3')
        return e->lrm - '0';
    return -1;
}

/* Rules by what an entry must share to join them: Verilog units share a
** rule by their options, the others by their files.  The compiler is part
** of the key too, or a Verilog file would be handed to the VHDL compiler.
** A rule's key never changes: a joining entry adds nothing to the files
** of a rule keyed by files.  Each bucket runs newest rule first. */
typedef std::unordered_map<std::string, std::vector<HdrulesRule *>> RuleIndex;

static int joins_by_options(const HdrulesEntry *e)
{
    return e->compiler == HDRULES_VERILOG && !hdrules.split_hdveri_rules;
}

static void key_list(std::string *key, const IndexedList *list)
{
    for (IlistNode *n = ilist_first(list); n; n = ilist_next(list, n)) {
        *key += (const char *)ilist_node_item(list, n);
        *key += '\0';
    }
    *key += '\1';
}

static std::string rule_key(const HdrulesEntry *e)
{
    std::string key(1, (char)('0' + e->compiler));
    if (joins_by_options(e)) {
        key += e->options ? "o" + std::string(e->options) : "-";
        return key;
    }
    key += 'f';
    key_list(&key, e->sources);
    key_list(&key, e->hdl_sources);
    key_list(&key, e->psl_files);
    key_list(&key, e->sc_files);
    return key;
}

static HdrulesRule *find_rule(const RuleIndex &index, const std::string &key, const HdrulesEntry *e)
{
    auto at = index.find(key);
    if (at == index.end())
        return nullptr;
    const std::vector<HdrulesRule *> &rules = at->second;
    for (auto r = rules.rbegin(); r != rules.rend(); ++r) {
        if (joins_by_options(e) || !(*r)->options || !e->options ||
            strcmp((*r)->options, e->options) == 0)
            return *r;
    }
    return nullptr;
}

/* The union of the entry's lists into the rule's; the prerequisites only
** where the rule may write them. */
static void rule_take_lists(HdrulesRule *r, const HdrulesEntry *e)
{
    list_union(r->sources, e->sources);
    list_union(r->hdl_sources, e->hdl_sources);
    list_union(r->psl_files, e->psl_files);
    list_union(r->sc_files, e->sc_files);
    if (e->compiler == HDRULES_VERILOG || !hdrules.weak_hdveri_depends)
        list_union(r->prerequisites, e->prerequisites);
}

void hdrules_group_rules(void)
{
    RuleIndex index;
    for (HdrulesEntry *e = hdrules.entries; e; e = e->next) {
        if (ilist_is_empty(e->sources) || hdrules_entry_skipped(e))
            continue;
        std::string key = rule_key(e);
        HdrulesRule *r = find_rule(index, key, e);
        if (r) {
            rule_take_lists(r, e);
        } else {
            r = (HdrulesRule *)hdrules_alloc(sizeof *r);
            r->compiler = e->compiler;
            r->options_from_catalogue = e->options_from_catalogue;
            if (e->options && *e->options)
                r->options = e->options;
            r->sources = hdrules_path_list();
            r->hdl_sources = hdrules_path_list();
            r->psl_files = hdrules_path_list();
            r->sc_files = hdrules_path_list();
            r->prerequisites = hdrules_path_list();
            rule_take_lists(r, e);
            r->targets = hdrules_entry_list();
            r->dependencies = hdrules_entry_list();
            r->standard = standard_of(e);
            r->next = hdrules.rules;
            hdrules.rules = r;
            index[key].push_back(r);
        }
        ilist_push_front(r->targets, e);
        e->rule = r;
        for (IlistNode *n = ilist_first(e->dependencies); n; n = ilist_next(e->dependencies, n)) {
            void *d = ilist_node_item(e->dependencies, n);
            if (!ilist_find(r->targets, d))
                ilist_push_front(r->dependencies, d);
        }
    }
}

/* ---- the makefile ---- */

static void missing_unit(const HdrulesEntry *e)
{
    int sec = e->secondary_name[0] != 0;
    msg_emit(MSGNO_UNIT_NOT_FOUND, 0, e->library_path, e->unit_name, sec ? "(" : "",
             e->secondary_name, sec ? ")" : "");
}

static void write_library_paths(FILE *out)
{
    for (HdrulesLibrary *l = hdrules.libraries; l; l = l->next) {
        if (l->mapped[0] != '$')
            continue;
        const char *slash = strchr(l->mapped, '/');
        size_t name_len = slash ? (size_t)(slash - l->mapped - 1) : strlen(l->mapped + 1);
        size_t rest_len = slash ? strlen(slash) : 0;
        size_t path_len = strlen(l->path);
        std::string value(l->path, path_len > rest_len ? path_len - rest_len : path_len);
        fprintf(out, "%.*s = ", (int)name_len, l->mapped + 1);
        put_make_path(out, value.c_str());
        fputc('\n', out);
    }
    StrBuf b;
    dstr_init(&b, nullptr, nullptr, nullptr);
    for (HdrulesLibrary *l = hdrules.libraries; l; l = l->next) {
        hdrules_make_path(&b, l->name, hdrules.cygdrive);
        std::string name = dstr_text(&b);
        hdrules_upper(&b, name.c_str());
        fprintf(out, "LIB_%s = ", dstr_text(&b));
        if (l->mapped[0] == '$') {
            const char *slash = strchr(l->mapped, '/');
            fputs("$(", out);
            for (const char *p = l->mapped + 1; *p && p != slash; p++)
                fputc(*p == '\\' && p[1] != ' ' ? '/' : *p, out);
            fputc(')', out);
            if (slash)
                put_make_path(out, slash);
            fputc('\n', out);
        } else {
            put_make_path(out, l->path);
            fputc('\n', out);
        }
    }
    dstr_free(&b);
}

/* The entry's path: its own "$(LIB_X)" reference, then the rest as a make
** path, with the secondary's archive member form when asked. */
static void put_entry_path(FILE *out, const HdrulesEntry *e)
{
    fwrite(e->path, 1, (size_t)e->path_head, out);
    put_make_path(out, e->path + e->path_head);
}

static void write_unit_paths(FILE *out)
{
    StrBuf b;
    dstr_init(&b, nullptr, nullptr, nullptr);
    for (HdrulesEntry *e = hdrules.entries; e; e = e->next) {
        if (hdrules_entry_skipped(e))
            continue;
        if (!e->unit) {
            missing_unit(e);
            continue;
        }
        /* A unit whose files were not found has no path (said when it was
        ** looked for): its variable stays undefined. */
        if (!e->path)
            continue;
        fprintf(out, "%s = ", e->variable);
        if (e->form == HDRULES_OPTIMIZED) {
            put_entry_path(out, e);
            fputs(e->archive ? "(_deps)\n" : "/_deps\n", out);
        } else if (e->form == HDRULES_SECONDARY) {
            const char *slash = e->archive ? strrchr(e->path + e->path_head, '/') : nullptr;
            if (e->archive && slash) {
                fwrite(e->path, 1, (size_t)e->path_head, out);
                std::string head((const char *)e->path + e->path_head, slash);
                put_make_path(out, head.c_str());
                fputc('(', out);
                put_make_path(out, slash + 1);
                fputs(".dat)\n", out);
            } else {
                put_entry_path(out, e);
                fputs(".dat\n", out);
            }
        } else {
            put_entry_path(out, e);
            fputs(e->archive ? "(_primary.dat)\n" : "/_primary.dat\n", out);
        }
    }
    dstr_free(&b);
}

static void write_whole_library(FILE *out)
{
    fputs("\nwhole_library : ", out);
    for (HdrulesEntry *e = hdrules.entries; e; e = e->next) {
        if (!e->own || hdrules_entry_skipped(e))
            continue;
        fprintf(out, "    $(%s)", e->variable);
        if (e->next)
            fputs(" \\", out);
        fputc('\n', out);
    }
}

static void wrap_test(FILE *out, int *count)
{
    if (hdrules.linewrap && *count > 40) {
        fputs(" \\\n\t\t", out);
        *count = 0;
    }
}

/* One option word for the shell: as it is unless it holds a blank or a
** character the shell reads as syntax; then in double quotes with '"',
** '\', '`' and '$' escaped, '$' doubled for make. */
static void append_option_word(std::string *text, const std::string &word)
{
    bool plain = !word.empty();
    for (char c : word)
        if (shell_special((unsigned char)c))
            plain = false;
    if (plain) {
        *text += word;
        return;
    }
    *text += '"';
    for (char c : word) {
        if (c == '"' || c == '\\' || c == '`')
            *text += '\\';
        if (c == '$')
            *text += "\\$$";
        else
            *text += c;
    }
    *text += '"';
}

/* The options as recipe text: words split at blanks outside double quotes,
** their quotes taken away and each word quoted again for the shell. */
static std::string recipe_options(const char *options)
{
    std::string text, word;
    bool in_word = false, quoted = false;
    for (const char *p = options;; p++) {
        char c = *p;
        if (c == 0 || (!quoted && rt_char_is_blank(c))) {
            if (in_word) {
                if (!text.empty())
                    text += ' ';
                append_option_word(&text, word);
            }
            word.clear();
            in_word = false;
            if (c == 0)
                break;
            continue;
        }
        in_word = true;
        if (c == '"')
            quoted = !quoted;
        else
            word += c;
    }
    return text;
}

static const char *compiler_macro(const HdrulesRule *r)
{
    static const char *const vhdl[] = {"(HDVHD) -87", "(HDVHD) -93", "(HDVHD) -2002",
                                       "(HDVHD) -2008"};
    switch (r->compiler) {
    case HDRULES_VERILOG:
        return "(HDVERI)";
    case HDRULES_SYSTEMC:
        return "(HDCXX)";
    case HDRULES_VHDL:
        return r->standard >= 0 && r->standard <= 3 ? vhdl[r->standard] : "(HDVHD)";
    default:
        return nullptr;
    }
}

static void put_files(FILE *out, const IndexedList *list, const char *lead, int *count)
{
    for (IlistNode *n = ilist_first(list); n; n = ilist_next(list, n)) {
        const char *path = (const char *)ilist_node_item(list, n);
        wrap_test(out, count);
        fputs(lead, out);
        put_recipe_path(out, path);
        *count += (int)strlen(path);
    }
}

/* Whether the makefile holds the rule: not when its compiler has no macro
** or its units were compiled with "-nodebug". */
static int rule_written(const HdrulesRule *r)
{
    return compiler_macro(r) && !(r->options && strstr(r->options, "-nodebug"));
}

static void put_dependency(FILE *out, const HdrulesEntry *e, const IndexedList *own,
                           std::unordered_set<const HdrulesEntry *> *written)
{
    if ((own && ilist_find(own, e)) || !written->insert(e).second)
        return;
    fprintf(out, " \\\n\t\t$(%s)", e->variable);
}

/* The dependencies of a rule, each followed by the other targets of the
** command that makes it.  make decides for each target alone whether to
** run a grouped command: a dependant that named one target of a group
** would be found up to date before a sibling, missing or out of date, ran
** the command that renews them all, and would be recompiled only by the
** next make.  own: the targets of the rule being written, none of which
** is its own dependency.  Each group is walked once, so a rule that
** depends on many units of one large group costs that group's size once. */
static void put_dependencies(FILE *out, const IndexedList *dependencies, const IndexedList *own)
{
    std::unordered_set<const HdrulesEntry *> written;
    std::unordered_set<const HdrulesRule *> walked;
    for (IlistNode *n = ilist_first(dependencies); n; n = ilist_next(dependencies, n)) {
        const HdrulesEntry *d = (const HdrulesEntry *)ilist_node_item(dependencies, n);
        put_dependency(out, d, own, &written);
        const HdrulesRule *group = d->rule;
        if (!group || group->targets == own || !rule_written(group) || !walked.insert(group).second)
            continue;
        for (IlistNode *m = ilist_first(group->targets); m; m = ilist_next(group->targets, m))
            put_dependency(out, (const HdrulesEntry *)ilist_node_item(group->targets, m), own,
                           &written);
    }
}

static void write_compile_rule(FILE *out, const HdrulesRule *r)
{
    if (!rule_written(r))
        return;
    const char *macro = compiler_macro(r);
    fputc('\n', out);
    int first = 1;
    const HdrulesEntry *last = nullptr;
    for (IlistNode *n = ilist_first(r->targets); n; n = ilist_next(r->targets, n)) {
        last = (const HdrulesEntry *)ilist_node_item(r->targets, n);
        fprintf(out, first ? "$(%s)" : " \\\n$(%s)", last->variable);
        first = 0;
    }
    int verilog_like = r->compiler == HDRULES_VERILOG || r->compiler == HDRULES_SYSTEMC;
    const IndexedList *prereq = !r->options_from_catalogue && verilog_like &&
                                        !hdrules.weak_hdveri_depends && !hdrules.split_hdveri_rules
                                    ? r->prerequisites
                                    : r->sources;
    /* The targets of one command are one group ("&:"): otherwise make takes
    ** them for independent targets of the same recipe and, with -j, runs
    ** the command once for each of them at the same time. */
    const char *colon = ilist_count(r->targets) > 1 ? " &: " : " : ";
    int count = 0;
    first = 1;
    for (IlistNode *n = ilist_first(prereq); n; n = ilist_next(prereq, n)) {
        const char *path = (const char *)ilist_node_item(prereq, n);
        wrap_test(out, &count);
        fputs(first ? colon : " ", out);
        put_make_path(out, path);
        count += (int)strlen(path);
        first = 0;
    }
    put_dependencies(out, r->dependencies, r->targets);
    if (strcmp(last->library_name, "work") != 0 && !(r->options && strstr(r->options, "-work"))) {
        std::string lib;
        append_option_word(&lib, last->library_name);
        fprintf(out, "\n\t$%s -work %s ", macro, lib.c_str());
        count = (int)(strlen(macro) + strlen(last->library_name) + 8);
    } else {
        fprintf(out, "\n\t$%s ", macro);
        count = (int)strlen(macro) + 8;
    }
    if (r->options) {
        std::string text = recipe_options(r->options);
        if (!hdrules.linewrap) {
            fputs(text.c_str(), out);
        } else {
            bool quoted = false;
            for (char c : text) {
                if (c == '"')
                    quoted = !quoted;
                else if (c == ' ' && !quoted)
                    wrap_test(out, &count);
                fputc(c, out);
                count++;
            }
        }
    }
    if (r->options_from_catalogue || r->compiler == HDRULES_VHDL || hdrules.split_hdveri_rules) {
        if (!ilist_is_empty(r->hdl_sources) || !ilist_is_empty(r->psl_files) ||
            !ilist_is_empty(r->sc_files)) {
            put_files(out, r->psl_files, " -pslfile ", &count);
            put_files(out, r->hdl_sources, " ", &count);
            put_files(out, r->sc_files, " ", &count);
        } else {
            put_files(out, r->sources, " ", &count);
        }
    }
    fputc('\n', out);
}

static void write_optimize_rules(FILE *out)
{
    fputc('\n', out);
    for (HdrulesEntry *e = hdrules.entries; e; e = e->next) {
        if (!e->unit) {
            missing_unit(e);
            continue;
        }
        if (e->form != HDRULES_OPTIMIZED)
            continue;
        fprintf(out, "$(%s) : ", e->variable);
        put_dependencies(out, e->dependencies, nullptr);
        std::string name;
        append_option_word(&name, e->unit_name);
        fprintf(out, "\n\t$(HDTUNE) %s %s -o %s\n",
                recipe_options(e->tune_options ? e->tune_options : "").c_str(),
                e->tops ? e->tops : "", name.c_str());
    }
}

int hdrules_write_makefile(FILE *out)
{
    fputs("# Generated by hdrules version 2.2\n", out);
    fputs("\n# Define path to each library\n", out);
    write_library_paths(out);
    fputs("\n# Define path to each design unit\n", out);
    write_unit_paths(out);
    fputs("HDVHD = hdvhd\nHDVERI = hdveri\nHDTUNE = hdtune\nHDCXX = hdcxx\n", out);
    write_whole_library(out);
    for (HdrulesRule *r = hdrules.rules; r; r = r->next)
        write_compile_rule(out, r);
    write_optimize_rules(out);
    if (fflush(out) != 0 || ferror(out))
        return -1;
    return 0;
}
