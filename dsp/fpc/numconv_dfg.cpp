/*
 * The data-flow graph: one array of node slots addressed by index, with a
 * free list that hands slots out in index order and doubles the array when
 * it runs dry.  Every reference between nodes is an index, so the array may
 * move.  Nothing is ever returned to the free list, which is why a node
 * made later always has a higher index; the passes rely on that.
 */
#include "numconv.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

#include <vector>

dfg_graph *graph = nullptr;

namespace {
/* The last edge of each node's consumer list, so that appending does not
 * walk lists that grow to thousands of consumers.  Edges are never taken
 * out of a list, so a remembered tail stays in its list. */
std::vector<dfg_edge *> consumer_tails;
const dfg_graph *tails_graph = nullptr;
} // namespace

dfg_graph *dfg_create_graph()
{
    dfg_graph *g = static_cast<dfg_graph *>(nc_alloc(sizeof(dfg_graph)));
    g->capacity = 10000;
    g->nodes = static_cast<dfg_node *>(calloc(g->capacity, sizeof(dfg_node)));
    if (!g->nodes)
        numconv_refuse("Out of memory");
    nc_populate(g->nodes, (size_t)g->capacity * sizeof(dfg_node));
    for (int32_t i = 0; i + 1 < g->capacity; i++)
        g->nodes[i].free_link = &g->nodes[i + 1];
    g->free_head = &g->nodes[0];
    return g;
}

/* The array doubles in place where it can: a large block is moved by
 * its page tables, where a copy into a fresh block touched every page of
 * both (a tenth of a run of 50,000 operations went into the last
 * doubling). */
static void dfg_grow(dfg_graph *g)
{
    int32_t old = g->capacity;
    if (old > INT32_MAX / 2)
        numconv_refuse("Out of memory");
    dfg_node *nodes =
        static_cast<dfg_node *>(realloc(g->nodes, (size_t)old * 2 * sizeof(dfg_node)));
    if (!nodes)
        numconv_refuse("Out of memory");
    nc_populate(nodes + old, (size_t)old * sizeof(dfg_node));
    memset(nodes + old, 0, (size_t)old * sizeof(dfg_node));
    g->nodes = nodes;
    g->capacity = old * 2;
    for (int32_t i = old; i + 1 < g->capacity; i++)
        g->nodes[i].free_link = &g->nodes[i + 1];
    g->free_head = &g->nodes[old];
}

dfg_output_port *dfg_new_output_ports(int32_t n)
{
    if (n <= 0)
        return nullptr;
    return static_cast<dfg_output_port *>(nc_alloc((size_t)n * sizeof(dfg_output_port)));
}

void dfg_init_node(dfg_graph *g, int32_t index, int32_t inputs, int32_t outputs, const char *name,
                   dfg_kind kind)
{
    dfg_node *n = &g->nodes[index];
    g->free_head = n->free_link;
    memset(n, 0, sizeof *n);
    n->name = name;
    n->kind = kind;
    n->input_count = inputs;
    n->output_count = outputs;
    if (inputs > 0)
        n->inputs =
            static_cast<dfg_input_port *>(nc_alloc((size_t)inputs * sizeof(dfg_input_port)));
    n->outputs = dfg_new_output_ports(outputs);
    n->attributes = static_cast<dfg_attributes *>(nc_alloc(sizeof(dfg_attributes)));
    n->attributes->core = "";
    n->attributes->type = "";
    n->naming = static_cast<dfg_name_record *>(nc_alloc(sizeof(dfg_name_record)));
    n->naming->text = "";
}

int32_t dfg_new_node(dfg_graph *g, const char *name, int32_t inputs, int32_t outputs, dfg_kind kind)
{
    if (!g->free_head)
        dfg_grow(g);
    int32_t index = (int32_t)(g->free_head - g->nodes);
    dfg_init_node(g, index, inputs, outputs, name, kind);
    return index;
}

int32_t dfg_find_node(dfg_graph *g, const char *name)
{
    for (int32_t i = 0; i < g->capacity; i++)
        if (g->nodes[i].name && strcmp(g->nodes[i].name, name) == 0)
            return i;
    return 0;
}

void dfg_add_edge(dfg_graph *g, int32_t producer, int32_t consumer, int32_t port)
{
    dfg_edge *e = static_cast<dfg_edge *>(nc_alloc(sizeof(dfg_edge)));
    e->node = consumer;
    e->port = port;
    if (tails_graph != g) {
        consumer_tails.clear();
        tails_graph = g;
    }
    if ((size_t)producer >= consumer_tails.size())
        consumer_tails.resize((size_t)g->capacity, nullptr);
    dfg_edge *tail = consumer_tails[(size_t)producer];
    if (!tail)
        tail = g->nodes[producer].outputs[0].consumers;
    if (!tail) {
        g->nodes[producer].outputs[0].consumers = e;
    } else {
        while (tail->next)
            tail = tail->next;
        tail->next = e;
    }
    consumer_tails[(size_t)producer] = e;
}

void dfg_set_source(dfg_graph *g, int32_t consumer, int32_t port, int32_t producer,
                    int32_t producer_port)
{
    dfg_edge *e = static_cast<dfg_edge *>(nc_alloc(sizeof(dfg_edge)));
    e->node = producer;
    e->port = producer_port;
    g->nodes[consumer].inputs[port].source = e;
}

int32_t dfg_count_fanout(dfg_graph *g, int32_t node)
{
    int32_t n = 0;
    for (dfg_edge *e = g->nodes[node].outputs[0].consumers; e; e = e->next)
        n++;
    return n;
}

int32_t dfg_insert_before(int32_t producer, const char *name, dfg_kind kind, dfg_edge *edge,
                          int32_t consumer, int32_t port)
{
    int32_t n = dfg_new_node(graph, name, 1, 1, kind);
    /* Node pointers are taken only after the array may have moved. */
    graph->nodes[n].attributes->type = shared_text(graph->nodes[consumer].attributes->type);
    edge->node = n;
    edge->port = 0;
    dfg_set_source(graph, n, 0, producer, 0);
    dfg_add_edge(graph, n, consumer, port);
    dfg_edge *src = graph->nodes[consumer].inputs[port].source;
    assert(src);
    src->node = n;
    src->port = 0;
    return n;
}

bool dfg_is_used(const dfg_node &n)
{
    return n.name != nullptr;
}

bool dfg_is_input(const dfg_node &n)
{
    return n.input_count == 1 && !n.inputs[0].source && !n.inputs[0].is_constant;
}

bool dfg_is_output(const dfg_node &n)
{
    return n.output_count > 0 && !n.outputs[0].consumers;
}

bool dfg_is_operation(const dfg_node &n, const char *op)
{
    return n.kind == DFG_OPERATION && strcmp(n.name, op) == 0;
}

bool dfg_is_adder(const dfg_node &n)
{
    return dfg_is_operation(n, "+") || dfg_is_operation(n, "-");
}

bool dfg_is_multiplier(const dfg_node &n)
{
    return dfg_is_operation(n, "*") || dfg_is_operation(n, "/");
}

int32_t dfg_source_of(const dfg_node &n, int32_t port)
{
    if (port >= n.input_count || !n.inputs[port].source)
        return -1;
    return n.inputs[port].source->node;
}

static const char *kind_text(dfg_kind kind)
{
    switch (kind) {
    case DFG_VARIABLE:
        return "variable";
    case DFG_OPERATION:
        return "operation";
    case DFG_CAST:
        return "cast";
    case DFG_NORM:
        return "norm";
    case DFG_DELAY:
        return "delay";
    }
    return "?";
}

/* One section per call: a header line, then per used node one line of
 * attributes, one line per input and one per consumer edge. */
void dfg_dump(const char *stage)
{
    const char *path = getenv("NUMCONV_GRAPH_DUMP");
    if (!path || !*path || !graph)
        return;
    FILE *f = fopen(path, "a");
    if (!f)
        return;
    fprintf(f, "graph %s capacity %d max_latency %d\n", stage, (int)graph->capacity,
            (int)settings.max_latency);
    const CompilerSettings &s = settings;
    fprintf(f,
            "settings doublespeed=%d mantissa=%d inputnormalize=%d "
            "outputscale=%d normspeed=%d normspeed_single=%d "
            "max_cluster_size=%d optimization=%d device=%d "
            "verilog_output=%d\n",
            (int)s.doublespeed, (int)s.mantissa, (int)s.inputnormalize, (int)s.outputscale,
            (int)s.normspeed, (int)s.normspeed_single, (int)s.max_cluster_size, (int)s.optimization,
            (int)s.device, (int)s.verilog_output);
    for (int32_t i = 0; i < graph->capacity; i++) {
        const dfg_node &n = graph->nodes[i];
        if (!dfg_is_used(n))
            continue;
        const dfg_attributes &a = *n.attributes;
        fprintf(f,
                "node %d name=%s kind=%s inputs=%d type=%s core=%s assigned=%d "
                "latency=%d depth=%d normalised=%d cluster=%d fanout=%d "
                "removed=%d target=%d variant=%d outw=%d\n",
                (int)i, n.name[0] ? n.name : "<empty>", kind_text(n.kind), (int)n.input_count,
                a.type[0] ? a.type : "-", a.core[0] ? a.core : "-", (int)a.assigned, (int)a.latency,
                (int)a.depth, (int)a.normalised, (int)a.cluster_size, (int)a.fanout, (int)a.removed,
                (int)n.naming->target, (int)n.naming->variant,
                n.output_count ? (int)n.outputs[0].width : 0);
        for (int32_t p = 0; p < n.input_count; p++) {
            const dfg_input_port &in = n.inputs[p];
            if (in.is_constant)
                fprintf(f, "  in %d width=%d const %s %.17g\n", (int)p, (int)in.width,
                        in.constant_kind, in.constant_value);
            else if (in.source)
                fprintf(f, "  in %d width=%d src %d\n", (int)p, (int)in.width,
                        (int)in.source->node);
            else
                fprintf(f, "  in %d width=%d none\n", (int)p, (int)in.width);
        }
        if (n.output_count)
            for (dfg_edge *e = n.outputs[0].consumers; e; e = e->next)
                fprintf(f, "  edge %d %d\n", (int)e->node, (int)e->port);
    }
    fclose(f);
}
