/*
 * The optimiser passes seen through the graph dump of whole runs: typing,
 * conversions, cluster cuts, normalisations, core mapping, balancing and
 * merging, then properties over a corpus of generated programs.
 */
#include "numconv_test_util.h"

#include <algorithm>
#include <functional>
#include <random>

using namespace nctest;

namespace {

bool contains(const std::string &hay, const std::string &needle)
{
    return hay.find(needle) != std::string::npos;
}

// Follows one input of a node back to the node that drives it, so a check can walk from an output
// towards the inputs: src(g, *g.find("y"), 0) is whatever feeds y. The port must exist on the
// node, and it must have a producer; inputs without one carry a source below 0.
const Node &src(const Graph &g, const Node &n, int port)
{
    return g.at(n.in.at(port).src);
}

int count_named(const Graph &g, const std::string &name)
{
    return (int)g.named(name).size();
}

// Builds one left-nested sum, with y declared ahead of the terms: sum_of(3) gives "float y, t0,
// t1, t2;" and "y = t0 + t1 + t2;". A sum of n terms has n - 1 adders in a chain, so 20 terms make
// 19 adders, 18 of which feed another adder.
std::string sum_of(int terms)
{
    std::string decl = "float y", expr = "y = ";
    for (int i = 0; i < terms; i++) {
        decl += ", t" + std::to_string(i);
        expr += (i ? " + t" : "t") + std::to_string(i);
    }
    return decl + ";\nvoid main() { " + expr + "; }\n";
}

} // namespace

// Each row compiles a small program and hands the parsed graph and numconv's printed output to its
// own check. The expected numbers hold for the default settings unless the row passes options, so
// a changed default moves many rows at once.
TEST(NumconvPasses, EdgeCases)
{
    struct Case {
        std::string name;
        std::string program;
        std::vector<std::string> options;
        std::function<void(const Graph &, const std::string &out)> check;
    };
    // Openings shared by many rows: a row appends its statements and the closing " }\n". The
    // declared names are not all inputs; one row assigns c and so turns it into a second output.
    const std::string f3 = "float a, b, c, y;\nvoid main() { ";
    const std::string f2 = "float a, b, y;\nvoid main() { ";
    const Case cases[] = {
        {"sum of 20 cut once at 16",
         sum_of(20),
         {},
         [](const Graph &g, const std::string &) {
             auto norms = g.named("norm");
             ASSERT_EQ(norms.size(), 1u);
             // Walks both ways from the single norm: the adder before it must be marked as
             // normalised and the node after it must be another adder, which proves that the cut
             // lies inside the chain and not at its end.
             const Node &cut = src(g, *norms[0], 0);
             EXPECT_EQ(cut.name(), "+");
             EXPECT_EQ(cut.num("normalised"), 1);
             EXPECT_EQ(g.at(norms[0]->edges.at(0).first).name(), "+");
         }},
        /* Every adder's two cast inputs already make a cluster of 2, so each
         * adder that feeds another is cut. */
        {"sum of 20 with -xc 2",
         sum_of(20),
         {"-xc", "2"},
         [](const Graph &g, const std::string &) { EXPECT_EQ(count_named(g, "norm"), 18); }},
        {"sum of 20 with -xc 4",
         sum_of(20),
         {"-xc", "4"},
         [](const Graph &g, const std::string &) { EXPECT_EQ(count_named(g, "norm"), 6); }},
        {"dot product kept with -mv 1",
         f3 + "y = a * b + c; }\n",
         {},
         [](const Graph &g, const std::string &out) {
             // With no options given, the product stays in Float and takes the dot core. It
             // therefore reads a and b without a cast to the extended format, unlike the product
             // in the next row.
             EXPECT_EQ(g.find("*")->type(), "Float");
             EXPECT_EQ(g.find("*")->core(), "qcf_mulfp1_dot");
             EXPECT_EQ(g.find("*")->num("latency"), 4);
             EXPECT_TRUE(contains(out, "dot multiplier"));
         }},
        {"dot product off with -mv 0",
         f3 + "y = a * b + c; }\n",
         {"-mv", "0"},
         [](const Graph &g, const std::string &) {
             EXPECT_EQ(g.find("*")->type(), "XFloat");
             EXPECT_EQ(g.find("*")->core(), "qcf_mulfp1x");
         }},
        {"product to an output",
         f2 + "y = a * b; }\n",
         {},
         [](const Graph &g, const std::string &) {
             const Node *m = g.find("*");
             // The product drives y directly: its core already delivers the 32-bit float, so no
             // castxtof may appear between them.
             EXPECT_EQ(src(g, *g.find("y"), 0).index, m->index);
             EXPECT_EQ(m->core(), "qcf_mulfp1x");
             EXPECT_EQ(m->num("target"), 0);
             EXPECT_EQ(m->num("latency"), 5);
             EXPECT_EQ(m->num("outw"), 32);
             // 2 cycles for the castftox on the operands plus 5 for the product.
             EXPECT_EQ(g.max_latency, 7);
         }},
        {"sum to an output",
         f2 + "y = a + b; }\n",
         {},
         [](const Graph &g, const std::string &) {
             const Node &cast = src(g, *g.find("y"), 0);
             // Unlike a product, a sum leaves its core in the extended format, so y needs a
             // conversion of its own, and that costs 7 cycles.
             EXPECT_EQ(cast.core(), "castxtof");
             EXPECT_EQ(cast.num("latency"), 7);
             const Node *s = g.find("+");
             EXPECT_EQ(s->core(), "qcf_alufp1x");
             EXPECT_EQ(s->num("latency"), 5);
             // The width follows the mantissa setting with 13 bits on top: 32 + 13 = 45 here, and
             // 36 + 13 = 49 in the "-mm 36" row below.
             EXPECT_EQ(s->num("outw"), 45);
             EXPECT_EQ(src(g, *s, 0).core(), "castftox");
             EXPECT_EQ(src(g, *s, 0).in[0].width, 32);
         }},
        {"mantissa 36",
         f2 + "y = a + b; }\n",
         {"-mm", "36"},
         [](const Graph &g, const std::string &) { EXPECT_EQ(g.find("+")->num("outw"), 49); }},
        {"two consumer types, two casts",
         "float a, b, s, y;\ndouble z;\nvoid main() { s = a + b; y = s; z = s; }\n",
         {},
         [](const Graph &g, const std::string &) {
             // Although s is declared float, it keeps the XFloat type of the sum. The conversion
             // happens once per consumer instead, in the order of the edges: first the one towards
             // y, then the one towards z.
             const Node *s = g.find("s");
             EXPECT_EQ(s->type(), "XFloat");
             ASSERT_EQ(s->edges.size(), 2u);
             EXPECT_EQ(g.at(s->edges[0].first).core(), "castxtof");
             EXPECT_EQ(g.at(s->edges[1].first).core(), "castxtod");
         }},
        {"no norm between extended products",
         "float a, b, c, d, y;\nvoid main() { y = (a * b) * (c * d); }\n",
         {},
         [](const Graph &g, const std::string &) {
             EXPECT_EQ(count_named(g, "norm"), 0);
             for (const Node *m : g.named("*")) {
                 // Picks the two inner products, whose consumer is the outer one. The outer
                 // product feeds y and is passed over, since its target differs.
                 if (g.at(m->edges[0].first).name() == "*") {
                     EXPECT_EQ(m->num("target"), 2);
                 }
             }
         }},
        {"norm between a sum and a product",
         f3 + "y = (a + b) * c; }\n",
         {},
         [](const Graph &g, const std::string &) {
             // An extended sum that enters a multiplier needs one normalisation, while the
             // previous row shows that an extended product entering a multiplier needs none.
             auto norms = g.named("norm");
             ASSERT_EQ(norms.size(), 1u);
             EXPECT_EQ(src(g, *norms[0], 0).name(), "+");
             EXPECT_EQ(norms[0]->core(), "qcf_normfp1x");
             EXPECT_EQ(norms[0]->num("target"), 0);
             EXPECT_EQ(norms[0]->num("latency"), 1);
         }},
        {"y = a + b * c balanced",
         f3 + "y = a + b * c; }\n",
         {},
         [](const Graph &g, const std::string &) {
             const Node *s = g.find("+");
             // The product b * c is ready after 4 cycles, but a needs only 2 for its cast, so a
             // delay of 2 is put on port 0. Both operands then arrive at 4, the adder adds 5 to
             // give 9, and the 7 of the castxtof bring y to 16.
             EXPECT_EQ(s->num("depth"), 9);
             const Node &d = src(g, *s, 0);
             EXPECT_EQ(d.name(), "delay");
             EXPECT_EQ(d.num("latency"), 2);
             EXPECT_EQ(src(g, d, 0).core(), "castftox");
             EXPECT_EQ(g.find("y")->num("depth"), 16);
             EXPECT_EQ(g.max_latency, 16);
         }},
        /* Each result reaches its variable through an edge back to a lower
         * index; the balancing still settles in one sweep and confirms it
         * in a second. */
        {"a chain through variables settles in two sweeps",
         "float a, b, c, t, u, v, y;\nvoid main() { t = a + b; u = t * c; v = u + a; y = v * b; }\n",
         {},
         [](const Graph &g, const std::string &out) {
             // The depth that the pass prints must also equal the one in the final graph, so the
             // expected text is built from max_latency and not from a fixed number.
             EXPECT_TRUE(contains(out, "  Iterations 2 Balances 0 Depth " +
                                           std::to_string(g.max_latency) + "\n"))
                 << out;
             EXPECT_FALSE(contains(out, "  Iterations 3 "));
         }},
        /* The copies are declared last first, so that the pass meets the
         * chain's end before its start and in between. */
        {"chains of copies take the type at their end",
         "float a, b, y, z, c3, c1, c2, e2, e1;\nvoid main() { c1 = a + b; c2 = c1; c3 = c2; "
         "y = c3; e1 = a; e2 = e1; z = e2 * b; }\n",
         {},
         [](const Graph &g, const std::string &) {
             // The type comes from the far end of each chain: c1 to c3 lead back to the sum a + b
             // and become XFloat, while e1 and e2 lead back to the input a and stay Float.
             for (const char *c : {"c1", "c2", "c3"})
                 EXPECT_EQ(g.find(c)->type(), "XFloat") << c;
             for (const char *e : {"e1", "e2"})
                 EXPECT_EQ(g.find(e)->type(), "Float") << e;
             // As the copies hold the extended type, the conversion to float sits only at the
             // output y.
             EXPECT_EQ(src(g, *g.find("y"), 0).core(), "castxtof");
         }},
        {"two outputs end at max_latency",
         f3 + "y = a + b; c = a * b; }\n",
         {},
         [](const Graph &g, const std::string &) {
             /* 2 + 5 + 7 for the sum, 2 + 5 for the product. */
             EXPECT_EQ(g.max_latency, 14);
             EXPECT_EQ(g.find("y")->num("depth"), 14);
             EXPECT_EQ(g.find("c")->num("depth"), 14);
             // The product is ready at 7 and the sum at 14, so the shorter path is filled up with
             // a delay of 14 - 7 = 7 just before c.
             EXPECT_EQ(src(g, *g.find("c"), 0).name(), "delay");
             EXPECT_EQ(src(g, *g.find("c"), 0).num("latency"), 7);
         }},
        {"identical conversions merge",
         "float a, b, c, y, z;\nvoid main() { y = a + b; z = a + c; }\n",
         {},
         [](const Graph &g, const std::string &out) {
             // Collects every cast that reads a, one for each adder. A merged cast stays in the
             // graph with its removed flag set, so both are still found here.
             std::vector<const Node *> from_a;
             for (const Node *c : g.named("cast"))
                 if (c->in[0].src == g.find("a")->index)
                     from_a.push_back(c);
             ASSERT_EQ(from_a.size(), 2u);
             EXPECT_EQ(from_a[0]->num("removed"), 0);
             EXPECT_EQ(from_a[1]->num("removed"), 1);
             int i = from_a[0]->index, j = from_a[1]->index;
             // The removed cast keeps its old edge, which still names the adder it used to feed.
             // That is how the check finds the adder whose port 0 must now read from the surviving
             // cast.
             int adder = from_a[1]->edges[0].first;
             EXPECT_EQ(g.at(adder).in[0].src, i);
             EXPECT_TRUE(contains(out, "  Replace " + std::to_string(j) + " with " +
                                           std::to_string(i) + "  Connect " +
                                           std::to_string(adder) + ",0 to " + std::to_string(i) +
                                           "  \n"))
                 << out;
         }},
        /* Delays between the casts and their consumers must not merge a
         * divider's cast of c into the adder's: forms and timing differ. */
        {"casts of different forms stay apart",
         "float a, b, c, y, z;\nvoid main() { y = c / (a + b); z = c - a * b; }\n",
         {},
         [](const Graph &g, const std::string &) {
             // Removed casts are left out here, so exactly two live casts of c means that neither
             // was merged into the other. Their targets must differ, because one feeds a divider
             // and the other a subtraction.
             std::vector<const Node *> live;
             for (const Node *c : g.named("cast"))
                 if (c->in[0].src == g.find("c")->index && !c->num("removed"))
                     live.push_back(c);
             ASSERT_EQ(live.size(), 2u);
             EXPECT_NE(live[0]->num("target"), live[1]->num("target"));
         }},
        {"castxtoy drives the whole Y bus",
         "float a, b;\ndouble d, y;\nvoid main() { y = (a + b) + d; }\n",
         {},
         [](const Graph &g, const std::string &) {
             // The float sum a + b is in the extended single format and has to be widened before
             // it can be added to d; this cast does that.
             for (const Node *c : g.named("cast"))
                 if (c->core() == "castxtoy") {
                     EXPECT_EQ(c->num("outw"), 80);
                     EXPECT_EQ(c->num("target"), 1);
                 }
         }},
        {"double widths",
         "double a, b, y;\nvoid main() { y = a + b; }\n",
         {},
         [](const Graph &g, const std::string &) {
             EXPECT_EQ(g.find("a")->num("outw"), 64);
             EXPECT_EQ(g.find("y")->in[0].width, 64);
             EXPECT_EQ(g.find("+")->core(), "qcf_alufp2x");
             EXPECT_EQ(src(g, *g.find("+"), 0).core(), "castdtoy");
             EXPECT_EQ(src(g, *g.find("y"), 0).core(), "castytod");
         }},
        {"long arithmetic",
         "long a, b, y;\nvoid main() { y = a * b - a; }\n",
         {},
         [](const Graph &g, const std::string &) {
             // Long values need no casts, so the whole latency is the two cores in a row, 3 cycles
             // each.
             EXPECT_EQ(g.find("*")->core(), "qcf_mullong");
             EXPECT_EQ(g.find("-")->core(), "qcf_alulong");
             EXPECT_EQ(g.max_latency, 6);
         }},
    };
    // A failed compile ends the whole test, since there is no graph to check. An ASSERT inside a
    // check only leaves that lambda, so the remaining rows still run.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Compile run(c.program, c.options);
        ASSERT_EQ(run.run.status, 0) << run.run.out;
        c.check(run.graph(), run.run.out);
    }
}

// Programs that numconv must turn down: each exits with status 1, prints the given text and leaves
// no output file, so a refusal can't be mistaken for a result.
TEST(NumconvPasses, Refusals)
{
    struct Case {
        std::string program;
        std::string message;
    };
    const Case cases[] = {
        {"int i, k;\nvoid main() { k = i; }\n", "Unsupported I/O Type"},
        {"float a, x;\nvoid main() { x = x + a; }\n",
         "DFG9: Variable x is read before it is assigned (line 2)"},
        {"float a, x, y;\nvoid main() { x = y * a; y = x + a; }\n",
         "DFG9: Variable y is read before it is assigned (line 2)"},
        {"int i, k;\nvoid main() { k = i + 3; }\n", "Unsupported operation + on untyped values"},
        {"double a, b;\nlong n;\nvoid main() { n = a * b; }\n", "Unsupported conversion castytol"},
        {"long n;\nfloat y;\nvoid main() { y = n; }\n", "Unsupported conversion castltof"},
        {"float a;\nlong n;\nvoid main() { n = a; }\n", "Unsupported conversion castftol"},
        {"double a;\nlong n;\nvoid main() { n = a; }\n", "Unsupported conversion castdtol"},
        {"long n;\ndouble y;\nvoid main() { y = n; }\n", "Unsupported conversion castltod"},
        {"long a, b, q;\nvoid main() { q = a / b; }\n", "Unsupported operation / on Long values"},
        {"long a, q;\nvoid main() { q = sqrt(a); }\n", "Unsupported operation sqrt on Long values"},
        {"long a, b, q;\nvoid main() { q = b - -a; }\n",
         "Unsupported operation negate on Long values"},
        {"float a, b, y;\nvoid main() { y = pow(a, b); }\n",
         "Unsupported operation pow on Float values"},
        {"float a;\nint i;\nvoid main() { a = i; }\n", "Unknown Type "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.program);
        Compile run(c.program);
        EXPECT_EQ(run.run.status, 1);
        EXPECT_TRUE(contains(run.run.out, c.message)) << run.run.out;
        // Without -vlg the output would be prog.vhd, so this is the name to look for.
        EXPECT_FALSE(file_exists(run.dir.file("prog.vhd")));
    }
}

namespace {

/* Random expression trees over float and double inputs, literals and the
 * library functions; a literal is only ever the right operand. */
struct ProgramGen {
    std::mt19937 rng;
    explicit ProgramGen(unsigned seed) : rng(seed) {}
    // Gives 0 to n - 1; n must be above 0. It uses the engine's raw numbers, whose sequence for a
    // seed is fixed by the C++ standard, whereas the results of the standard distributions are
    // not.
    int pick(int n) { return (int)(rng() % (unsigned)n); }

    // The five names must match the inputs that program() declares.
    std::string leaf()
    {
        static const char *const vars[] = {"fa", "fb", "fc", "da", "db"};
        return vars[pick(5)];
    }
    std::string literal()
    {
        static const char *const lits[] = {"2.5", "0.75", "3", "1.0e-3", "12.0"};
        return lits[pick(5)];
    }
    // Every recursive call lowers the depth by one and depth 0 yields a variable, so the recursion
    // ends; depth 3 gives at most 2 * 2 * 2 = 8 variables. Binary results are wrapped in
    // parentheses, so the tree survives whatever surrounds it.
    std::string expr(int depth)
    {
        if (depth == 0)
            return leaf();
        switch (pick(9)) {
        case 0:
            return "(" + expr(depth - 1) + " + " + expr(depth - 1) + ")";
        case 1:
            return "(" + expr(depth - 1) + " - " + expr(depth - 1) + ")";
        case 2:
            return "(" + expr(depth - 1) + " * " + expr(depth - 1) + ")";
        case 3:
            return "(" + expr(depth - 1) + " / " + expr(depth - 1) + ")";
        case 4:
            return "(" + expr(depth - 1) + " * " + literal() + ")";
        case 5:
            return "(" + expr(depth - 1) + " + " + literal() + ")";
        case 6: {
            static const char *const fns[] = {"sqrt", "exp", "log", "fabs", "inv", "invsqr"};
            return std::string(fns[pick(6)]) + "(" + expr(depth - 1) + ")";
        }
        case 7:
            // The exponent is a literal because numconv refuses an ldexp whose exponent is a
            // variable.
            return "ldexp(" + expr(depth - 1) + ", 2)";
        default:
            // Reached for a pick of 8. The operators above are written with a space on each side,
            // so a negated right operand reads "- -fa" and never forms the token "--".
            return "-" + leaf();
        }
    }
    std::string program()
    {
        /* The last two statements read every input, so none is left as an
         * unused port. */
        std::string body;
        // Even rounds assign a float and odd rounds a double, giving fy0, dy1 and fy2, the same
        // names as in the declarations below. The depth is 1 to 3, so each statement starts with
        // an operation or a negation.
        for (int i = 0; i < 3; i++)
            body += "  " + std::string(i % 2 ? "dy" : "fy") + std::to_string(i) + " = " +
                    expr(1 + pick(3)) + ";\n";
        body += "  fu = fa + fb * fc;\n  du = da - db;\n";
        return "float fa, fb, fc, fy0, fy2, fu;\ndouble da, db, dy1, du;\nvoid main()\n{\n" + body +
               "}\n";
    }
};

} // namespace

/* After the last pass both operands of every node arrive in the same
 * cycle, every output is ready at max_latency, and max_latency is the
 * longest path of core latencies. */
TEST(NumconvPasses, BalancedCorpus)
{
    // There are 11 sets, and the loop takes them in turn by k % 11, so the 33 programs meet each
    // set three times. Adding a set without raising the count of programs makes the coverage
    // uneven.
    const std::vector<std::vector<std::string>> option_sets = {{},
                                                               {"-ds"},
                                                               {"-rc"},
                                                               {"-ns", "1"},
                                                               {"-mm", "36"},
                                                               {"-s3"},
                                                               {"-s5"},
                                                               {"-mv", "0"},
                                                               {"-mv", "2"},
                                                               {"-mv", "3"},
                                                               {"-ds", "-rc", "-op", "-ps"}};
    // One generator serves all rounds, so the program of round k depends on every draw before it;
    // skipping a round would change the ones that follow.
    ProgramGen gen(20101012);
    for (int k = 0; k < 33; k++) {
        std::string program = gen.program();
        const auto &options = option_sets[k % option_sets.size()];
        SCOPED_TRACE(program + " options " + std::to_string(k % option_sets.size()));
        Compile run(program, options);
        // A dump can be long, so only the last 300 characters of the output are shown on failure.
        ASSERT_EQ(run.run.status, 0)
            << run.run.out.substr(run.run.out.size() > 300 ? run.run.out.size() - 300 : 0);
        Graph g = run.graph();
        // Remembers the longest path ending at each node, so that a node with several consumers is
        // worked out once. Without it the shared parts of a graph would be walked again for every
        // route through them.
        std::map<int, int> longest;
        // Adds up core latencies from the inputs to node i without looking at the depths that
        // numconv reports, which makes it an independent check on them. It is a std::function so
        // that the lambda can call itself, and it ends only because the graph has no loops.
        std::function<int(int)> path = [&](int i) -> int {
            auto it = longest.find(i);
            if (it != longest.end())
                return it->second;
            const Node &n = g.at(i);
            int best = 0;
            // A source below 0 is no node and adds nothing, so a node with no producers counts
            // just its own latency.
            for (const Input &in : n.in)
                if (in.src >= 0)
                    best = std::max(best, path(in.src));
            return longest[i] = best + n.num("latency");
        };
        int deepest = 0;
        for (const auto &kv : g.nodes) {
            const Node &n = kv.second;
            // Merged nodes remain in the dump but are no longer part of the datapath, so their
            // depths and widths are not held to these rules.
            if (n.num("removed"))
                continue;
            // A producer's depth is the cycle in which its result is ready, which is also when it
            // reaches this node. Delays are nodes too, so the waiting they add is already
            // included.
            std::vector<int> arrivals;
            for (const Input &in : n.in)
                if (in.src >= 0)
                    arrivals.push_back(g.at(in.src).num("depth"));
            for (int a : arrivals) {
                EXPECT_EQ(a, arrivals[0]) << "node " << n.index;
            }
            // Nodes without a producer have no arrival time to build on and are skipped;
            // arrivals[0] would not exist for them.
            if (!arrivals.empty()) {
                EXPECT_EQ(n.num("depth"), arrivals[0] + n.num("latency")) << "node " << n.index;
            }
            if (g.is_output(n) && !g.is_input(n)) {
                EXPECT_EQ(n.num("depth"), g.max_latency) << "output " << n.name();
            }
            if (!g.is_input(n))
                deepest = std::max(deepest, path(n.index));
            EXPECT_GT(n.num("outw"), 0) << "node " << n.index;
        }
        // Delays only fill up the shorter paths, so the longest path must come out at exactly
        // max_latency; a larger value would mean that the reported latency is too short, a smaller
        // one that cycles are wasted.
        EXPECT_EQ(deepest, g.max_latency);
    }
}
