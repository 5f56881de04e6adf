/*
 * The graph store on its own: slot allocation and growth, lookup by name,
 * edge order and the rewiring of one connection.
 */
#include "numconv.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Node indices fed by output 0 of the node, in list order. It reads the global graph, so each test
// assigns a fresh graph before calling it.
std::vector<int32_t> consumers(int32_t node)
{
    std::vector<int32_t> v;
    for (dfg_edge *e = graph->nodes[node].outputs[0].consumers; e; e = e->next)
        v.push_back(e->node);
    return v;
}

} // namespace

TEST(NumconvDfgStore, SlotsInIndexOrderAndGrowth)
{
    graph = dfg_create_graph();
    EXPECT_EQ(graph->capacity, 10000);
    EXPECT_EQ(dfg_new_node(graph, "first", 1, 1, DFG_VARIABLE), 0);
    int32_t last = 0;
    // Slot 0 is already taken, so these 9999 nodes get indices 1 to 9999 and fill the capacity of
    // 10000 exactly, without growth.
    for (int i = 1; i < 10000; i++)
        last = dfg_new_node(graph, "filler", 2, 1, DFG_VARIABLE);
    EXPECT_EQ(last, 9999);
    EXPECT_EQ(graph->capacity, 10000);
    // Added before the store grows, so that the check after growth covers an edge made in the old
    // storage.
    dfg_add_edge(graph, 0, 9999, 1);
    int32_t grown = dfg_new_node(graph, "grown", 1, 1, DFG_VARIABLE);
    EXPECT_EQ(grown, 10000);
    EXPECT_EQ(graph->capacity, 20000);
    /* Old slots survive the move, edges included. */
    EXPECT_STREQ(graph->nodes[0].name, "first");
    EXPECT_EQ(consumers(0), std::vector<int32_t>{9999});
    EXPECT_EQ(dfg_new_node(graph, "next", 1, 1, DFG_VARIABLE), 10001);
    // The last slot of the doubled store is still unused; its null name shows that growth clears
    // the new slots.
    EXPECT_EQ(graph->nodes[19999].name, nullptr);
}

TEST(NumconvDfgStore, LowestIndexWinsAName)
{
    graph = dfg_create_graph();
    dfg_new_node(graph, "a", 1, 1, DFG_VARIABLE);
    dfg_new_node(graph, "x", 1, 1, DFG_VARIABLE);
    dfg_new_node(graph, "x", 1, 1, DFG_VARIABLE);
    EXPECT_EQ(dfg_find_node(graph, "x"), 1);
    // A miss returns 0, which is also the index of "a", so the result alone does not tell the two
    // apart.
    EXPECT_EQ(dfg_find_node(graph, "nothing"), 0);
}

TEST(NumconvDfgStore, EdgesKeepOrderAndInsertBeforeRewires)
{
    graph = dfg_create_graph();
    int32_t p = dfg_new_node(graph, "p", 1, 1, DFG_VARIABLE);
    int32_t c1 = dfg_new_node(graph, "+", 2, 1, DFG_OPERATION);
    int32_t c2 = dfg_new_node(graph, "*", 2, 1, DFG_OPERATION);
    int32_t c3 = dfg_new_node(graph, "-", 2, 1, DFG_OPERATION);
    // Only c2 is given this type here, so finding it on the cast later shows that it came from the
    // consumer.
    graph->nodes[c2].attributes->type = "XFloat";
    for (int32_t c : {c1, c2, c3}) {
        // A connection is recorded twice, as the consumer's source and as the producer's edge; the
        // insertion has to rewire both.
        dfg_set_source(graph, c, 1, p, 0);
        dfg_add_edge(graph, p, c, 1);
    }
    EXPECT_EQ(consumers(p), (std::vector<int32_t>{c1, c2, c3}));
    EXPECT_EQ(dfg_count_fanout(graph, p), 3);

    dfg_edge *e = graph->nodes[p].outputs[0].consumers->next;
    int32_t n = dfg_insert_before(p, "cast", DFG_CAST, e, c2, 1);
    /* Same length and order; the middle edge now names the new node. */
    EXPECT_EQ(consumers(p), (std::vector<int32_t>{c1, n, c3}));
    // The edge object is reused: it led to port 1 of c2 and now leads to port 0 of the cast, whose
    // own edge takes over port 1.
    EXPECT_EQ(e->port, 0);
    EXPECT_EQ(dfg_source_of(graph->nodes[n], 0), p);
    EXPECT_EQ(consumers(n), std::vector<int32_t>{c2});
    EXPECT_EQ(graph->nodes[n].outputs[0].consumers->port, 1);
    EXPECT_EQ(dfg_source_of(graph->nodes[c2], 1), n);
    EXPECT_STREQ(graph->nodes[n].attributes->type, "XFloat");
    EXPECT_STREQ(graph->nodes[n].attributes->core, "");
    EXPECT_EQ(graph->nodes[n].kind, DFG_CAST);
}
