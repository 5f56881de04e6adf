/*
 * The optimiser: twelve passes over the data-flow graph in a fixed order.
 * Passes 1 to 7 choose the number formats (the extended XFloat and
 * YDouble forms inside the datapath), insert conversions and
 * normalisations and cut long addition chains; passes 8 to 12 map every
 * operation onto a core, balance the pipeline with delays, merge duplicate
 * nodes and give every bus its width.  Every pass walks the slots in index
 * order; a node that a pass inserts gets a higher index, so the same pass
 * visits it later.  Node references are indexes because insertion may move
 * the array.
 */
#include "numconv.h"

#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace {

dfg_node &node(int32_t i)
{
    return graph->nodes[i];
}

dfg_attributes &attr(int32_t i)
{
    return *graph->nodes[i].attributes;
}

bool used(int32_t i)
{
    return dfg_is_used(node(i));
}

/* An operation of that name: a variable may carry any name. */
bool named(int32_t i, const char *name)
{
    return dfg_is_operation(node(i), name);
}

bool is_kind(int32_t i, dfg_kind kind)
{
    return node(i).kind == kind;
}

bool typed(int32_t i, const char *type)
{
    return strcmp(attr(i).type, type) == 0;
}

bool cored(int32_t i, const char *core)
{
    return strcmp(attr(i).core, core) == 0;
}

bool has_consumers(int32_t i)
{
    return node(i).output_count > 0 && node(i).outputs[0].consumers;
}

/* The node of the first consumer edge, or -1. */
int32_t first_consumer(int32_t i)
{
    return has_consumers(i) ? node(i).outputs[0].consumers->node : -1;
}

bool first_consumer_named(int32_t i, const char *name)
{
    int32_t c = first_consumer(i);
    return c >= 0 && named(c, name);
}

bool first_consumer_typed(int32_t i, const char *type)
{
    int32_t c = first_consumer(i);
    return c >= 0 && typed(c, type);
}

bool is_variable(int32_t i)
{
    return i < graph_variable_count;
}

/* Puts a conversion or a normalisation on every consumer edge of
 * `producer` for which `wanted` says so; edges are visited in list
 * order. */
template <typename F>
void insert_on_edges(int32_t producer, dfg_kind kind, F wanted,
                     void (*setup)(int32_t, int32_t, int32_t))
{
    const char *name = kind == DFG_CAST ? "cast" : "norm";
    for (dfg_edge *e = node(producer).outputs[0].consumers; e;) {
        dfg_edge *next = e->next;
        int32_t consumer = e->node, port = e->port;
        if (wanted(consumer)) {
            int32_t n = dfg_insert_before(producer, name, kind, e, consumer, port);
            setup(n, producer, consumer);
        }
        e = next;
    }
}

void set_normalised(int32_t n, int32_t, int32_t)
{
    attr(n).normalised = 1;
}

/* ---- passes 1 and 2 ---- */

void init_scratchpad()
{
    for (int32_t i = 0; i < graph->capacity; i++)
        if (used(i))
            attr(i).fanout = dfg_count_fanout(graph, i);
}

void identify_nodes()
{
    for (int32_t i = 0; i < graph->capacity; i++)
        if (used(i) && attr(i).assigned == 1 && !has_consumers(i))
            attr(i).assigned = 0;
}

/* ---- pass 3 ---- */

void cast_setup(int32_t n, int32_t producer, int32_t consumer)
{
    std::string core = "cast";
    core += type_letter(attr(producer).type);
    core += "to";
    core += type_letter(attr(consumer).type);
    attr(n).core = shared_text(core.c_str());
    if (core != "castxtoy" && core != "castytox")
        attr(n).normalised = 1;
}

void insert_type_conversions()
{
    for (int32_t i = 0; i < graph->capacity; i++) {
        if (!used(i) || dfg_is_input(node(i)) || dfg_is_output(node(i)))
            continue;
        if (!dfg_is_adder(node(i)) && !dfg_is_multiplier(node(i)))
            continue;
        if (typed(i, "Float"))
            attr(i).type = "XFloat";
        else if (typed(i, "Double"))
            attr(i).type = "YDouble";
    }

    /* A variable takes the extended type of the first node up its input-0
     * chain that is not a variable.  The end of each chain is kept, so
     * that a chain of copies (c2 = c1; c3 = c2; ...) is walked once, not
     * once from each of its variables; a cycle ends nowhere. */
    const int32_t unknown = -2, open = -3;
    std::vector<int32_t> chain_end((size_t)graph->capacity, unknown);
    std::vector<int32_t> path;
    auto end_of = [&](int32_t s) {
        path.clear();
        while (s >= 0 && attr(s).assigned == 1 && chain_end[(size_t)s] == unknown) {
            chain_end[(size_t)s] = open;
            path.push_back(s);
            s = dfg_source_of(node(s), 0);
        }
        int32_t end = s < 0 ? -1 : attr(s).assigned != 1 ? s : chain_end[(size_t)s];
        if (end == open)
            end = -1;
        for (int32_t p : path)
            chain_end[(size_t)p] = end;
        return end;
    };
    for (int32_t i = 0; i < graph->capacity; i++) {
        if (!used(i) || dfg_is_input(node(i)) || dfg_is_output(node(i)) || attr(i).assigned != 1)
            continue;
        int32_t s = end_of(dfg_source_of(node(i), 0));
        if (s >= 0 && (typed(s, "XFloat") || typed(s, "YDouble")))
            attr(i).type = attr(s).type;
    }

    if (settings.optimization > 0) {
        for (int32_t i = 0; i < graph->capacity; i++) {
            if (!used(i) || !named(i, "*") || !typed(i, "XFloat"))
                continue;
            const dfg_node &n = node(i);
            if (n.inputs[0].is_constant || n.inputs[1].is_constant)
                continue;
            int32_t s0 = dfg_source_of(n, 0), s1 = dfg_source_of(n, 1);
            if (s0 < 0 || s1 < 0 || !dfg_is_input(node(s0)) || !dfg_is_input(node(s1)))
                continue;
            /* The dot multiplier gives the single adder form; a double
             * sum would read it through a cast from IEEE single. */
            int32_t c = first_consumer(i);
            if (c >= 0 && dfg_is_adder(node(c)) && typed(c, "XFloat") && attr(i).fanout == 1)
                attr(i).type = "Float";
        }
    }

    for (int32_t i = 0; i < graph->capacity; i++) {
        if (!used(i) || !has_consumers(i))
            continue;
        if (dfg_count_fanout(graph, i) == 1) {
            int32_t c = first_consumer(i);
            bool mul = dfg_is_multiplier(node(i));
            if ((mul && typed(i, "XFloat") && typed(c, "Float")) ||
                (named(i, "*") && typed(i, "Float") && typed(c, "XFloat")) ||
                (mul && typed(i, "YDouble") && typed(c, "Double")))
                continue;
        }
        const char *type = attr(i).type;
        insert_on_edges(
            i, DFG_CAST, [&](int32_t c) { return strcmp(attr(c).type, type) != 0; }, cast_setup);
    }
}

/* ---- pass 4 ---- */

/* Long addition is exact and has no normalisation core: its chains are
 * never cut. */
bool cluster_adder(int32_t i)
{
    return dfg_is_adder(node(i)) && !typed(i, "Long");
}

void start_cluster(int32_t n, int32_t, int32_t)
{
    attr(n).normalised = 1;
    attr(n).cluster_size = 1;
}

/* The nodes whose cluster size the sweeps compute (adders and driven
 * variables, in index order), and for each input what it adds: the size
 * of the counted node at position `from`, or `fixed` (1 for a constant or
 * any other node, whose size stays 1; 0 without a source).  Arrays, since
 * the pass may sweep a hundred times over every node: the sweeps read
 * nothing else, not even the nodes' normalised flags (`norm` holds them). */
struct cluster_table {
    std::vector<int32_t> nodes, size;
    std::vector<int32_t> from[2], fixed[2];
    std::vector<char> adder, norm;
    std::vector<int32_t> position; /* by node index; -1 for the others */
};

/* Fills the inputs of the counted node at position k from its sources. */
void cluster_entry(cluster_table &t, size_t k)
{
    const dfg_node &n = node(t.nodes[k]);
    for (int p = 0; p < 2; p++) {
        t.from[p][k] = -1;
        t.fixed[p][k] = 0;
    }
    for (int p = 0; p < (t.adder[k] ? 2 : 1); p++) {
        int32_t s = dfg_source_of(n, p);
        int32_t at = s >= 0 && (size_t)s < t.position.size() ? t.position[(size_t)s] : -1;
        if (n.inputs[p].is_constant || (s >= 0 && at < 0))
            t.fixed[p][k] = 1;
        else if (s >= 0)
            t.from[p][k] = at;
    }
}

void renormalize_clusters()
{
    cluster_table t;
    for (int32_t i = 0; i < graph->capacity; i++) {
        if (!used(i))
            continue;
        attr(i).cluster_size = 1;
        if (cluster_adder(i) || attr(i).assigned == 1) {
            t.nodes.push_back(i);
            t.adder.push_back(cluster_adder(i));
            t.norm.push_back(attr(i).normalised != 0);
        }
    }
    t.position.assign((size_t)graph->capacity, -1);
    for (size_t k = 0; k < t.nodes.size(); k++)
        t.position[(size_t)t.nodes[k]] = (int32_t)k;
    t.size.assign(t.nodes.size(), 1);
    for (int p = 0; p < 2; p++) {
        t.from[p].resize(t.nodes.size());
        t.fixed[p].resize(t.nodes.size());
    }
    for (size_t k = 0; k < t.nodes.size(); k++)
        cluster_entry(t, k);
    auto input = [&](int p, size_t k) {
        return t.from[p][k] >= 0 ? t.size[(size_t)t.from[p][k]] : t.fixed[p][k];
    };
    int32_t previous = -1;
    std::vector<int32_t> consumers;
    for (int sweep = 0; sweep < 100; sweep++) {
        int32_t largest = 0;
        bool restarted = false;
        for (size_t k = 0; k < t.nodes.size(); k++) {
            int32_t i = t.nodes[k];
            int32_t value = t.norm[k] ? 1 : t.adder[k] ? input(0, k) + input(1, k) : input(0, k);
            if (t.adder[k] && value >= settings.max_cluster_size) {
                attr(i).normalised = 1;
                t.norm[k] = 1;
                /* Only the consumers of i get new sources (the norms, which
                 * count 1): their entries are all that changes. */
                consumers.clear();
                for (dfg_edge *e = node(i).outputs[0].consumers; e; e = e->next)
                    consumers.push_back(e->node);
                insert_on_edges(
                    i, DFG_NORM,
                    [](int32_t c) { return dfg_is_adder(node(c)) || attr(c).assigned == 1; },
                    start_cluster);
                for (int32_t c : consumers)
                    if (t.position[(size_t)c] >= 0)
                        cluster_entry(t, (size_t)t.position[(size_t)c]);
                t.size.assign(t.nodes.size(), 1);
                restarted = true;
                break;
            }
            if (value > t.size[k]) {
                t.size[k] = value;
                if (value > largest)
                    largest = value;
            }
        }
        if (restarted) {
            previous = -1;
            continue;
        }
        if (previous >= 1 && largest < previous)
            break;
        previous = largest;
    }
    for (size_t k = 0; k < t.nodes.size(); k++)
        attr(t.nodes[k]).cluster_size = t.size[k];
}

/* ---- pass 6 ---- */

void insert_normalizations()
{
    for (int32_t i = 0; i < graph->capacity; i++) {
        /* An adder that ends a cut cluster is flagged normalised, but only
         * the edges to adders and variables got a norm: its result is
         * still in adder form, which no multiplier or divider reads. */
        if (!used(i) || !has_consumers(i))
            continue;
        if (attr(i).normalised && !dfg_is_adder(node(i)))
            continue;
        if (typed(i, "Long") || typed(i, "Float") || typed(i, "Double"))
            continue;
        bool mul = dfg_is_multiplier(node(i));
        insert_on_edges(
            i, DFG_NORM,
            [&](int32_t c) {
                if (!dfg_is_multiplier(node(c)))
                    return false;
                if (mul && ((typed(i, "YDouble") && typed(c, "YDouble")) ||
                            (typed(i, "XFloat") && typed(c, "XFloat"))))
                    return false;
                return true;
            },
            set_normalised);
    }
}

/* ---- pass 7 ---- */

void set_widths(int32_t i, int32_t in0, int32_t out)
{
    node(i).inputs[0].width = in0;
    node(i).outputs[0].width = out;
}

void set_latency(int32_t i, int32_t latency)
{
    attr(i).latency = latency;
    attr(i).depth = latency;
}

void assign_node_attributes()
{
    const CompilerSettings &s = settings;
    const int32_t M = s.mantissa + 13;
    /* The conversion that is 1 cycle when neither rounding nor output
     * registers are wanted. */
    const int32_t dround =
        (s.roundconvert == 0 && s.outputpipe == 0) ? 1 : s.doublespeed * s.roundconvert + 2;
    for (int32_t i = 0; i < graph->capacity; i++) {
        if (!used(i))
            continue;
        bool div = first_consumer_named(i, "/");
        bool mul = first_consumer_named(i, "*");
        dfg_name_record &nm = *node(i).naming;
        if (is_kind(i, DFG_NORM)) {
            if (typed(i, "XFloat")) {
                attr(i).core = "qcf_normfp1x";
                set_latency(i, div   ? s.normspeed_single + 3
                               : mul ? (s.inputnormalize == 1 ? s.normspeed_single + 2 : 1)
                                     : s.roundnormalize + s.normspeed_single + 2);
                set_widths(i, M, M);
                nm.target = div ? 1 : mul ? 0 : 2;
            } else if (typed(i, "YDouble")) {
                attr(i).core = "qcf_normfp2x";
                set_latency(i, s.roundnormalize * s.doublespeed + s.roundnormalize +
                                   s.doublespeed * s.roundconvert + s.normspeed + 3);
                set_widths(i, 80, (div || mul) ? 70 : 80);
                nm.target = (div || mul) ? 0 : 1;
            }
            continue;
        }
        if (!is_kind(i, DFG_CAST))
            continue;
        const std::string core = attr(i).core;
        if (core == "castftox") {
            set_latency(i, div ? 1 : s.outputpipe + 1);
            set_widths(i, 32, M);
            nm.target = div ? 2 : mul ? 1 : 0;
        } else if (core == "castftoy") {
            set_latency(i, div ? 3 : 2);
            set_widths(i, 32, (div || mul) ? 70 : 80);
            nm.target = (div || mul) ? 0 : 1;
        } else if (core == "castdtoy") {
            set_latency(i, (div || mul) ? s.outputpipe + 1 : dround);
            set_widths(i, 64, (div || mul) ? 70 : 80);
            nm.target = (div || mul) ? 0 : 1;
        } else if (core == "castdtox") {
            set_latency(i, s.doublespeed * s.roundconvert + 4);
            set_widths(i, 64, M);
            nm.target = div ? 2 : mul ? 1 : 0;
        } else if (core == "castxtod") {
            set_latency(i, (s.doublespeed + 1) * s.roundconvert + s.doublespeed + 7);
            set_widths(i, M, 64);
            nm.variant = 1;
        } else if (core == "castxtof") {
            set_latency(i, 2 * s.normspeed_single + 3);
            set_widths(i, M, 32);
            nm.variant = 0;
        } else if (core == "castxtoy") {
            node(i).inputs[0].width = M;
            if (div || mul) {
                node(i).outputs[0].width = 70;
                nm.target = 0;
            } else {
                /* The instance drives the whole 80-bit Y bus; the
                 * producer's X width would cut it. */
                node(i).outputs[0].width = 80;
                nm.target = 1;
            }
        } else if (core == "castytod") {
            set_latency(i, (2 * s.doublespeed + 1) * s.roundconvert + s.normspeed + 4);
            set_widths(i, 80, 64);
            nm.variant = 0;
        } else if (core == "castytof") {
            set_latency(i, 2 * s.normspeed_single + 5);
            set_widths(i, 80, 32);
            nm.variant = 0;
        } else if (core == "castytox") {
            set_latency(i, 2);
            set_widths(i, 80, M);
        } else if (core == "castdtol") {
            set_latency(i, dround + s.normspeed + 1);
            set_widths(i, 64, 32);
        } else if (core == "castftol") {
            set_latency(i, s.normspeed_single + 3);
            set_widths(i, 32, 32);
        } else if (core == "castltod") {
            set_latency(i, (s.doublespeed + 1) * s.roundconvert + s.normspeed + s.doublespeed + 4);
            set_widths(i, 32, 64);
        } else if (core == "castltof") {
            set_latency(i, 2 * s.normspeed_single + 3);
            set_widths(i, 32, 32);
        } else if (core == "castltox") {
            set_latency(i, 1);
            set_widths(i, 32, M);
        } else if (core == "castltoy") {
            set_latency(i, 1);
            set_widths(i, 32, 80);
        } else if (core == "castxtol") {
            set_latency(i, s.normspeed + 1);
            set_widths(i, 64, 32);
        } else if (core == "castdtof") {
            set_latency(i, 1);
            set_widths(i, 64, 32);
        } else if (core == "castftod") {
            set_latency(i, 1);
            set_widths(i, 32, 64);
        }
    }
}

/* ---- pass 8 ---- */

void map_to(int32_t i, const char *core, int32_t latency, int32_t in0, int32_t in1, int32_t out)
{
    attr(i).core = core;
    set_latency(i, latency);
    node(i).inputs[0].width = in0;
    if (node(i).input_count > 1)
        node(i).inputs[1].width = in1;
    node(i).outputs[0].width = out;
}

struct function_row {
    const char *name;
    const char *core;
};

void map_functions()
{
    const CompilerSettings &s = settings;
    const int32_t M = s.mantissa + 13;
    const int32_t ds = s.doublespeed, rc = s.roundconvert, dev = s.device;
    for (int32_t i = 0; i < graph->capacity; i++) {
        if (!used(i) || is_variable(i))
            continue;
        bool add = dfg_is_adder(node(i));
        bool one = attr(i).fanout == 1;
        dfg_name_record &nm = *node(i).naming;
        if (typed(i, "Long")) {
            if (named(i, "*"))
                map_to(i, "qcf_mullong", 3, 32, 32, 32);
            else if (add)
                map_to(i, "qcf_alulong", 3, 32, 32, 32);
        } else if (typed(i, "Float")) {
            static const function_row rows[] = {{"sqrt", "fp_sqr"},  {"invsqr", "fp_invsqr"},
                                                {"inv", "fp_inv"},   {"exp", "fp_exp"},
                                                {"log", "fp_log"},   {"ldexp", "fp_ldexp"},
                                                {"fabs", "fp_fabs"}, {"negate", "fp_neg"}};
            static const int32_t latencies[] = {28, 19, 14, 16, 21, 2, 1, 1};
            for (size_t r = 0; r < 8; r++)
                if (named(i, rows[r].name))
                    map_to(i, rows[r].core, latencies[r], 32, 32, 32);
            if (named(i, "*")) {
                printf("dot multiplier");
                int32_t lat = (s.optimization < 3 ? 4 : 3) - (dev == 2 ? 1 : 0);
                map_to(i, "qcf_mulfp1_dot", lat, 32, 32, M);
            }
        } else if (typed(i, "XFloat")) {
            if (named(i, "*")) {
                if (one && first_consumer_typed(i, "Float")) {
                    map_to(i, "qcf_mulfp1x", 5, M, M, 32);
                    nm.target = 0;
                } else if (one && first_consumer_named(i, "*") &&
                           first_consumer_typed(i, "XFloat")) {
                    map_to(i, "qcf_mulfp1x", 4, M, M, M);
                    nm.target = 2;
                } else if (one && first_consumer_named(i, "/") &&
                           first_consumer_typed(i, "XFloat")) {
                    map_to(i, "qcf_mulfp1x", 4, M, M, M);
                    nm.target = 3;
                } else {
                    map_to(i, "qcf_mulfp1x", s.outputscale + 3, M, M, M);
                    nm.target = 1;
                }
            } else if (add) {
                int32_t s0 = dfg_source_of(node(i), 0), s1 = dfg_source_of(node(i), 1);
                bool dot = s0 >= 0 && s1 >= 0 && cored(s0, "qcf_mulfp1_dot") &&
                           cored(s1, "qcf_mulfp1_dot") && s.optimization > 1;
                map_to(i, dot ? "qcf_alufp1_dot" : "qcf_alufp1x", s.outputpipe + s.shiftspeed + 3,
                       M, M, M);
            } else if (named(i, "/")) {
                if (one && first_consumer_typed(i, "Float")) {
                    map_to(i, "qcf_divfp1x", s.roundconvert + 13, M, M, 32);
                    nm.target = 0;
                } else if (one && first_consumer_named(i, "*") &&
                           first_consumer_typed(i, "XFloat")) {
                    map_to(i, "qcf_divfp1x", 13, M, M, M);
                    nm.target = 2;
                } else if (one && first_consumer_named(i, "/") &&
                           first_consumer_typed(i, "XFloat")) {
                    map_to(i, "qcf_divfp1x", 13, M, M, M);
                    nm.target = 3;
                } else {
                    map_to(i, "qcf_divfp1x", 13, M, M, M);
                    nm.target = 1;
                }
            }
        } else if (typed(i, "Double")) {
            const struct {
                const char *name, *core;
                int32_t latency;
            } rows[] = {
                {"sqrt", "dp_sqr", 57},
                {"invsqr", "dp_invsqr", 2 * ds + 32 - (ds + 1) * dev},
                {"inv", "dp_inv", (rc - dev) * (ds + 1) + 2 * ds + 20},
                {"exp", "dp_exp", (rc - 2 * dev) * (ds + 1) + 2 * ds + 20},
                {"log", "dp_log", (ds + 1) * rc + 7 * ds + 27},
                {"ldexp", "dp_ldexp", 2},
                {"fabs", "dp_fabs", 1},
                {"negate", "dp_neg", 1},
            };
            for (const auto &r : rows)
                if (named(i, r.name))
                    map_to(i, r.core, r.latency, 64, 32, 64);
        } else if (typed(i, "YDouble")) {
            bool to_muldiv = one && (first_consumer_named(i, "*") || first_consumer_named(i, "/"));
            if (named(i, "*")) {
                if (one && first_consumer_typed(i, "Double")) {
                    map_to(i, "qcf_mulfp2x", (ds + 1) * rc - 2 * dev + 7, 70, 70, 64);
                    nm.target = 0;
                } else if (to_muldiv) {
                    map_to(i, "qcf_mulfp2x", 7 - 2 * dev, 70, 70, 70);
                    nm.target = 2;
                } else {
                    int32_t b = (rc == 0 && s.outputpipe == 1) ? 1
                                : (rc == 1 && ds == 0)         ? 1
                                : (rc == 1 && ds == 1)         ? 2
                                                               : 0;
                    map_to(i, "qcf_mulfp2x", b + 2 * (3 - dev), 70, 70, 80);
                    nm.target = 1;
                }
            } else if (add) {
                map_to(i, "qcf_alufp2x", ds + s.shiftspeed + 4, 80, 80, 80);
            } else if (named(i, "/")) {
                if (one && first_consumer_typed(i, "Double")) {
                    map_to(i, "qcf_divfp2x", (ds + 1) * rc - (2 * ds + 1) * dev + 4 * ds + 21, 70,
                           70, 64);
                    nm.target = 0;
                } else if (to_muldiv) {
                    map_to(i, "qcf_divfp2x", 4 * ds + 20 - (2 * ds + 1) * dev, 70, 70, 70);
                    nm.target = 2;
                } else {
                    map_to(i, "qcf_divfp2x", (rc + 4) * ds - (2 * ds + 1) * dev + 20, 70, 70, 80);
                    nm.target = 1;
                }
            }
        }
    }
}

/* Conversions and operations that neither emitter can write would leave
 * signals undriven in the output; they are refused here instead. */
void check_mapped()
{
    static const char *const casts[] = {"castftox", "castxtof", "castftoy", "castdtoy",
                                        "castdtox", "castxtod", "castxtoy", "castytod",
                                        "castytof", "castytox", "castdtof", "castftod"};
    for (int32_t i = 0; i < graph->capacity; i++) {
        if (!used(i) || is_variable(i))
            continue;
        if (is_kind(i, DFG_CAST)) {
            bool known = false;
            for (const char *c : casts)
                known = known || cored(i, c);
            if (!known)
                numconv_refuse("Unsupported conversion %s", attr(i).core);
        } else if (!attr(i).core[0]) {
            numconv_refuse("Unsupported operation %s on %s values", node(i).name,
                           attr(i).type[0] ? attr(i).type : "untyped");
        }
    }
}

/* The used nodes, every one after the sources of its inputs, so that one
 * sweep in this order reaches the fixed point of a relaxation along the
 * edges; index order would need a sweep for every edge that leads back to
 * a lower index (every statement's result reaching its variable).  A
 * cycle is refused: its relaxation would never end. */
std::vector<int32_t> topological_order()
{
    std::vector<int32_t> order;
    std::vector<char> state(graph->capacity, 0); /* 0 new, 1 open, 2 done */
    std::vector<std::pair<int32_t, int32_t>> stack;
    for (int32_t root = 0; root < graph->capacity; root++) {
        if (!used(root) || state[root])
            continue;
        stack.emplace_back(root, 0);
        state[root] = 1;
        while (!stack.empty()) {
            auto &top = stack.back();
            int32_t n = top.first;
            if (top.second < node(n).input_count) {
                int32_t s = dfg_source_of(node(n), top.second++);
                if (s < 0)
                    continue;
                if (state[s] == 1)
                    numconv_refuse("Cyclic data flow: %s depends on its own value", node(s).name);
                if (state[s] == 0) {
                    state[s] = 1;
                    stack.emplace_back(s, 0);
                }
            } else {
                state[n] = 2;
                order.push_back(n);
                stack.pop_back();
            }
        }
    }
    return order;
}

/* ---- pass 9 ---- */

/* Sweeps until nothing changes, as the relaxation is defined; in
 * topological order the first sweep reaches the fixed point and the second
 * finds nothing to raise. */
void balance_latencies(const std::vector<int32_t> &order)
{
    settings.max_latency = 0;
    int32_t sweeps = 0, balances;
    do {
        balances = 0;
        sweeps++;
        for (int32_t i : order) {
            for (int32_t p = 0; p < node(i).input_count && p < 2; p++) {
                int32_t s = dfg_source_of(node(i), p);
                if (s < 0)
                    continue;
                int32_t candidate = attr(s).depth + attr(i).latency;
                if (candidate > attr(i).depth) {
                    attr(i).depth = candidate;
                    balances++;
                }
                if (candidate > settings.max_latency)
                    settings.max_latency = candidate;
            }
        }
        printf("  Iterations %d Balances %d Depth %d\n", (int)sweeps, (int)balances,
               (int)settings.max_latency);
    } while (balances > 0);
}

/* ---- pass 10 ---- */

void insert_delays()
{
    for (int32_t i = 0; i < graph->capacity; i++) {
        if (!used(i) || !has_consumers(i))
            continue;
        for (dfg_edge *e = node(i).outputs[0].consumers; e;) {
            dfg_edge *next = e->next;
            int32_t c = e->node, port = e->port;
            bool output = !has_consumers(c);
            int32_t d = output ? settings.max_latency - attr(c).depth
                               : attr(c).depth - attr(i).depth - attr(c).latency;
            if (d != 0) {
                int32_t width = node(i).outputs[0].width;
                int32_t n = dfg_insert_before(i, "delay", DFG_DELAY, e, c, port);
                set_widths(n, width, width);
                attr(n).core = "qcf_delay";
                attr(n).latency = d;
                if (output) {
                    attr(c).depth = settings.max_latency;
                    attr(n).depth = settings.max_latency;
                } else {
                    attr(n).depth = attr(i).depth + d;
                }
            }
            e = next;
        }
    }
}

/* ---- pass 11 ---- */

/* Merges j into i: j's first consumer is fed by i from now on. */
void merge(int32_t j, int32_t i, bool with_port)
{
    attr(j).removed = 1;
    dfg_edge *first = node(j).outputs[0].consumers;
    printf("  Replace %d with %d  ", (int)j, (int)i);
    if (!first) {
        printf("\n");
        return;
    }
    int32_t c = first->node, port = first->port;
    dfg_set_source(graph, c, port, i, 0);
    dfg_add_edge(graph, i, c, port);
    if (with_port)
        printf("Connect %d,%d to %d  \n", (int)c, (int)port, (int)i);
    else
        printf("Connect %d to %d  \n", (int)c, (int)i);
}

/* Runs one merge: candidates are grouped by `key` (nodes that can merge
 * share it), then every later member of a group that `mergeable` accepts
 * is merged into the earlier one, in index order. */
template <typename Key, typename Sel, typename KeyF, typename Ok>
void merge_groups(Sel selected, KeyF key, Ok mergeable, bool with_port)
{
    std::map<Key, std::vector<int32_t>> groups;
    for (int32_t i = 0; i < graph->capacity; i++)
        if (used(i) && !attr(i).removed && selected(i))
            groups[key(i)].push_back(i);
    for (auto &kv : groups) {
        std::vector<int32_t> &g = kv.second;
        for (size_t a = 0; a < g.size(); a++) {
            if (attr(g[a]).removed)
                continue;
            for (size_t b = a + 1; b < g.size(); b++)
                if (!attr(g[b]).removed && mergeable(g[a], g[b]))
                    merge(g[b], g[a], with_port);
        }
    }
}

void remove_redundant_nodes()
{
    using cast_key = std::tuple<std::string, int32_t>;
    merge_groups<cast_key>(
        [](int32_t i) { return is_kind(i, DFG_CAST); },
        [](int32_t i) { return cast_key(attr(i).core, dfg_source_of(node(i), 0)); },
        [](int32_t i, int32_t j) {
            /* By now delays may stand between a cast and its consumer, so
             * equal consumer names no longer mean equal output forms:
             * only casts with the same form and timing are one. */
            if (node(i).naming->target != node(j).naming->target ||
                attr(i).latency != attr(j).latency)
                return false;
            if (typed(i, "XFloat") || typed(i, "YDouble")) {
                int32_t ci = first_consumer(i), cj = first_consumer(j);
                return ci >= 0 && cj >= 0 && node(ci).kind == node(cj).kind &&
                       strcmp(node(ci).name, node(cj).name) == 0;
            }
            return typed(i, "Float") || typed(i, "Double");
        },
        true);
    using norm_key = std::tuple<std::string, int32_t, int32_t>;
    merge_groups<norm_key>(
        [](int32_t i) { return cored(i, "qcf_normfp1x") || cored(i, "qcf_normfp2x"); },
        [](int32_t i) {
            return norm_key(attr(i).core, dfg_source_of(node(i), 0), node(i).naming->target);
        },
        [](int32_t, int32_t) { return true; }, false);
    using delay_key = std::tuple<int32_t, int32_t, int32_t>;
    merge_groups<delay_key>([](int32_t i) { return is_kind(i, DFG_DELAY); },
                            [](int32_t i) {
                                return delay_key(dfg_source_of(node(i), 0), attr(i).latency,
                                                 node(i).outputs[0].width);
                            },
                            [](int32_t, int32_t) { return true; }, false);
}

/* ---- pass 12 ---- */

/* A node without widths takes those of its input 0's source; a width once
 * set never changes, so the fixed point does not depend on the order and
 * topological order reaches it in one sweep. */
void assign_bus_attributes(const std::vector<int32_t> &order)
{
    for (int32_t i = 0; i < graph->capacity; i++) {
        if (!used(i) || !(dfg_is_input(node(i)) || dfg_is_output(node(i))))
            continue;
        if (typed(i, "Float") || typed(i, "Long"))
            set_widths(i, 32, 32);
        else if (typed(i, "Double"))
            set_widths(i, 64, 64);
        else
            numconv_refuse("Unsupported I/O Type");
    }
    bool changed;
    do {
        changed = false;
        for (int32_t i : order) {
            if (!used(i))
                continue;
            dfg_node &n = node(i);
            if (n.inputs[0].width != 0 && n.outputs[0].width != 0)
                continue;
            int32_t s = dfg_source_of(n, 0);
            if (s < 0 || node(s).outputs[0].width == 0)
                continue;
            int32_t w = node(s).outputs[0].width;
            if (n.inputs[0].width != w || n.outputs[0].width != w) {
                n.inputs[0].width = w;
                n.outputs[0].width = w;
                changed = true;
            }
        }
    } while (changed);
    /* An operation on two literals has no source to take a width from. */
    for (int32_t i = 0; i < graph->capacity; i++)
        if (used(i) && !attr(i).removed &&
            (node(i).inputs[0].width == 0 || node(i).outputs[0].width == 0))
            numconv_refuse("No bus width for node %d (%s): an operation on "
                           "literals only",
                           (int)i, node(i).name);
}

} // namespace

char type_letter(const char *type)
{
    if (strcmp(type, "Long") == 0)
        return 'l';
    if (strcmp(type, "Float") == 0)
        return 'f';
    if (strcmp(type, "Double") == 0)
        return 'd';
    if (strcmp(type, "XFloat") == 0)
        return 'x';
    if (strcmp(type, "YDouble") == 0)
        return 'y';
    numconv_refuse("Unknown Type %s", type);
}

void optimize_datapath()
{
    printf("\n*** INITIALIZE OPTIMIZER SCRATCHPAD ***\n");
    init_scratchpad();
    printf("*** IDENTIFY NODES ***\n");
    identify_nodes();
    printf("*** INSERT TYPE CONVERSIONS ***\n");
    insert_type_conversions();
    printf("*** RENORMALIZE COMPLEX CLUSTERS ***\n");
    renormalize_clusters();
    printf("*** ALIAS FUNCTIONS ***\n");
    printf("*** INSERT NORMALIZATIONS ***\n");
    insert_normalizations();
    printf("*** NODE ATTRIBUTES ***\n");
    assign_node_attributes();
    printf("*** MAP FUNCTIONS ***\n");
    map_functions();
    check_mapped();
    printf("*** BALANCE LATENCIES ***\n");
    balance_latencies(topological_order());
    printf("*** INSERT DELAYS ***\n");
    insert_delays();
    printf("*** REMOVE REDUNDANT NODES ***\n");
    remove_redundant_nodes();
    printf("*** ASSIGN REMAINING BUS ATTRIBUTES ***\n");
    /* Delays and merges changed the edges since the balancing. */
    assign_bus_attributes(topological_order());
}
