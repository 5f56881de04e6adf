// Test tool: parses one SDF file into the timing model and prints the
// model: the counters, the scope tree with flags, port nodes and
// annotations (kind, endpoints, condition texts, values, '-' for null), the
// port sets, and one line "A ..." per annotation in the form the oracle
// writes (kind, endpoint paths with edges and condition ports, selected
// and scaled delays, the condition).
//
//   sdf_model_dump [-mindelays|-typdelays|-maxdelays] [-delayscale x] [-o2o] file
//
// Exit status: 0, 7 when the file cannot be opened, 11 after a syntax error.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kvoar.h"
#include "msg.h"
#include "sdf_front.h"
#include "sdf_model.h"

namespace {

// Gives the edge suffix for a dump line. A null result marks a code with no edge to show, and
// endpoint_path then leaves out the "@" part.
const char *edge_name(int code)
{
    switch (code) {
    case SDF_EDGE_01:
        return "01";
    case SDF_EDGE_10:
        return "10";
    case SDF_EDGE_0Z:
        return "0z";
    case SDF_EDGE_Z1:
        return "z1";
    case SDF_EDGE_1Z:
        return "1z";
    case SDF_EDGE_Z0:
        return "z0";
    case SDF_EDGE_POSEDGE:
        return "posedge";
    case SDF_EDGE_NEGEDGE:
        return "negedge";
    default:
        return nullptr;
    }
}

// Formats the value at absolute index i of r->v. The mask argument picks which of the masks says
// that a value is null. Callers keep i within loops over r->count, so the count is not zero here.
std::string number(const SdfValues *r, int i, int mask)
{
    // Each mask has one bit per delay, while i runs on through the limits, so the remainder brings
    // it back. With count 2, i = 5 and mask 2, bit 1 of mask[2] decides about v[5].
    if (r->mask[mask] & (1u << (i % r->count)))
        return "-";
    char text[40];
    // 17 significant digits let a double be read back exactly, so two dumps differ whenever the
    // values do.
    snprintf(text, sizeof text, "%.17g", r->v[i]);
    return text;
}

// Joins the delays with commas, as in "1,-,2.5" where the second is null. A null r and a count of
// 0 both give "-", the same text as a single null delay.
std::string delays(const SdfValues *r)
{
    std::string s;
    for (int i = 0; r && i < r->count; i++) {
        if (i)
            s += ',';
        s += number(r, i, 0);
    }
    return s.empty() ? "-" : s;
}

std::string values_text(const SdfValues *r)
{
    if (!r)
        return "none";
    // The values lie in r->v in runs of count: delays, then reject limits, then error limits. With
    // count 2 these are v[0..1], v[2..3] and v[4..5], governed by masks 0, 1 and 2. The last two
    // runs are read only when limits is set.
    std::string s = "n=" + std::to_string(r->count) + " " + delays(r);
    if (r->limits) {
        s += " reject=";
        for (int i = 0; i < r->count; i++)
            s += (i ? "," : "") + number(r, r->count + i, 1);
        s += " error=";
        for (int i = 0; i < r->count; i++)
            s += (i ? "," : "") + number(r, 2 * r->count + i, 2);
    }
    return s;
}

// Pairs a scope of the model with its printed path. The node is borrowed, so an entry is of use
// only while the model lives; the root's path is empty.
struct Scope {
    const SdfScope *node;
    std::string path;
};

std::vector<const SdfNode *> children_of(const SdfScope *node)
{
    std::vector<const SdfNode *> list;
    // The callback has no captures, so the list it fills travels through the user pointer.
    sdf_each_child(
        node,
        [](SdfNode *c, void *user) {
            static_cast<std::vector<const SdfNode *> *>(user)->push_back(c);
        },
        &list);
    std::sort(list.begin(), list.end(), [](const SdfNode *a, const SdfNode *b) {
        int c = strcmp(a->name->text, b->name->text);
        // A port and another child may share a name; the one without SDF_N_PORT then comes first,
        // which keeps their order fixed.
        return c ? c < 0 : (a->flags & SDF_N_PORT) < (b->flags & SDF_N_PORT);
    });
    return list;
}

/* Scope paths, filled while the tree is printed. */
std::vector<Scope> scopes;

// Searches the scopes that print_scope has recorded, so it gives "?" for a scope not yet printed.
std::string path_of(const SdfScope *scope)
{
    for (const Scope &s : scopes)
        if (s.node == scope)
            return s.path;
    return "?";
}

// Builds the text of endpoint i, 0 or 1. Port x in scope a/b with a posedge and condition port c
// gives "a/b/x@posedge?c"; in the root scope it is "x@posedge?c", without a leading slash.
std::string endpoint_path(const SdfAnnotation *a, int i)
{
    if (!a->port[i])
        return "-";
    std::string scope = path_of(sdf_endpoint_scope(a, i));
    std::string s = (scope.empty() ? "" : scope + "/") + a->port[i]->name->text;
    const SdfName *cond_port = sdf_cond_port(a, i);
    if (const char *e = edge_name(a->ep[i].edge))
        s += std::string("@") + e;
    if (cond_port)
        s += std::string("?") + cond_port->text;
    return s;
}

// Prints the tree in pre-order and records each scope's path on the way, which the annotations
// need later. The recursion goes as deep as the scope tree.
void print_scope(const SdfScope *node, const std::string &path)
{
    scopes.push_back({node, path});
    printf("scope %s flags=0x%x line=%d set=%d annotations=%u\n", path.empty() ? "-" : path.c_str(),
           node->flags, node->min_line, node->port_set ? node->port_set->index : -1,
           node->annotation_count);
    // Ports get a pass of their own, so that they stand directly below their scope's line and not
    // after the lines of nested scopes.
    for (const SdfNode *c : children_of(node))
        if (c->flags & SDF_N_PORT)
            printf("  port %s flags=0x%x\n", c->name->text, c->flags);
    for (const SdfNode *c : children_of(node))
        if (const SdfScope *scope = sdf_as_scope(c))
            print_scope(scope, (path.empty() ? "" : path + "/") + c->name->text);
}

// Prints the annotations in block order with their details, and collects the oracle lines to print
// after them. Needs the paths recorded by print_scope.
void print_annotations(void)
{
    std::vector<std::string> oracle;
    for (const SdfAnnotationBlock *b = sdf_annotation_blocks; b; b = b->next) {
        for (uint32_t k = 0; k < b->count; k++) {
            const SdfAnnotation *a = &b->items[k];
            std::string scope = path_of(sdf_annotation_scope(a));
            const SdfName *cond1 = sdf_cond1(a), *cond2 = sdf_cond2(a);
            printf("ann %s scope=%s line=%d flags=0x%x code=%d cond1=%s cond2=%s\n",
                   sdf_kind_name(a->kind), scope.empty() ? "-" : scope.c_str(), a->line, a->flags,
                   a->cond_code, cond1 ? cond1->text : "-", cond2 ? cond2->text : "-");
            for (int i = 0; i < 2; i++) {
                const SdfEndpoint &ep = a->ep[i];
                printf("  ep%d %s edge=%d flags=0x%x code=%d\n", i + 1, endpoint_path(a, i).c_str(),
                       ep.edge, ep.flags, ep.cond_code);
            }
            printf("  values %s\n", values_text(a->values).c_str());
            if (const SdfValues *retain = sdf_retain(a))
                printf("  retain %s\n", values_text(retain).c_str());
            std::string line = std::string("A ") + sdf_kind_name(a->kind) + " " +
                               endpoint_path(a, 0) + " " + endpoint_path(a, 1) + " " +
                               delays(a->values);
            // The oracle line carries only the second condition text; the first appears in the
            // "ann" line alone.
            if (cond2)
                line += std::string(" cond=") + cond2->text;
            oracle.push_back(line);
        }
    }
    // Sorting makes the oracle lines independent of the order in which the blocks hold the
    // annotations.
    std::sort(oracle.begin(), oracle.end());
    for (const std::string &l : oracle)
        printf("%s\n", l.c_str());
}

// Collects the sets from the hash chains and sorts them by index, so bucket order does not show.
// The index is the number that a scope's "set=" refers to.
void print_port_sets(void)
{
    std::vector<const SdfPortSet *> sets;
    for (uint32_t b = 0; b < sdf_port_set_table.buckets; b++)
        for (const SdfPortSet *s = static_cast<const SdfPortSet *>(sdf_port_set_table.heads[b]); s;
             s = s->next)
            sets.push_back(s);
    std::sort(sets.begin(), sets.end(),
              [](const SdfPortSet *a, const SdfPortSet *b) { return a->index < b->index; });
    for (const SdfPortSet *s : sets) {
        printf("set %d hash=0x%x ports=%u:", s->index, s->hash, s->count);
        for (uint32_t i = 0; i < s->count; i++)
            printf(" %s/0x%x@%d", s->items[i].name->text, s->items[i].flags, s->items[i].position);
        printf("\n");
    }
}

} // namespace

int main(int argc, char **argv)
{
    // The selection is 0 for minimum, 1 for typical and 2 for maximum delays; typical is the
    // default.
    int selection = 1, o2o = 0;
    double scale = 1.0;
    const char *file = nullptr;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "-mindelays"))
            selection = 0;
        else if (!strcmp(argv[i], "-typdelays"))
            selection = 1;
        else if (!strcmp(argv[i], "-maxdelays"))
            selection = 2;
        else if (!strcmp(argv[i], "-delayscale") && i + 1 < argc)
            scale = atof(argv[++i]);
        else if (!strcmp(argv[i], "-o2o"))
            o2o = 1;
        else
            file = argv[i];
    }
    if (!file) {
        fprintf(
            stderr,
            "usage: sdf_model_dump [-mindelays|-typdelays|-maxdelays] [-delayscale x] [-o2o] file\n");
        return 1;
    }
    msg_init(TOOL_HDANNOT);
    KvoarHandle *in =
        kvoarOpenByKind(file, KVOAR_READ | KVOAR_QUIET | KVOAR_COMPRESSED, kvoarPathKind(file));
    if (!in) {
        fprintf(stderr, "sdf_model_dump: cannot open %s\n", file);
        return 7;
    }
    sdf_model_init(file, selection, scale, o2o);
    int failed = sdf_parse_source(in);
    // Closed before the result is looked at, so that a syntax error does not leave the handle
    // open.
    kvoarCloseFile(in);
    if (failed)
        return 11;
    // Must come before print_scope, which prints each scope's port set index, or -1 where there is
    // none.
    sdf_build_port_sets();
    printf("timescale %d divider %c bad_timescale %d\n", sdf_ctx.timescale, sdf_ctx.divider,
           sdf_ctx.bad_timescale);
    const SdfCounters &c = sdf_counters;
    printf("counters annotations=%u scopes=%u port_sets=%u statements=%u null_statements=%u "
           "negative_limits=%u max_depth=%u name_table_size=%llu port_set_table_size=%llu\n",
           c.annotations, c.scopes, c.port_sets, c.statements, c.null_statements, c.negative_limits,
           c.max_depth, (unsigned long long)c.name_table_size,
           (unsigned long long)c.port_set_table_size);
    // The scopes go first: print_annotations takes its paths from what this call records.
    print_scope(sdf_root, "");
    print_port_sets();
    print_annotations();
    // Comes after the last print, since the printing functions and the recorded scopes point into
    // the model.
    sdf_model_reset();
    return 0;
}
