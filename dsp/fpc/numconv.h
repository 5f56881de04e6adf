/*
 * numconv: compiles a C-subset program into a pipelined floating-point
 * datapath and writes it as VHDL or Verilog.
 *
 * This header holds the process-wide state that the stages share: the
 * settings record, the driver's source stream and counters, the parse tree
 * and token list, and the data-flow graph.  The program is one pass from
 * its command line to its output file; nothing is freed before exit.
 */
#ifndef NUMCONV_H
#define NUMCONV_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "namedfile.h"

/* ---- driver (numconv_main.cpp) ---- */

/* Every field is 32 bits wide: the passes and emitters print them with
 * "%d" formats and rely on 32-bit arithmetic. */
struct CompilerSettings {
    int32_t doublespeed;
    int32_t mantissa;
    int32_t fitting_registers;
    int32_t inputnormalize;
    int32_t outputscale;
    int32_t roundconvert;
    int32_t roundnormalize;
    int32_t outputpipe;
    int32_t normspeed;
    int32_t normspeed_single;
    int32_t shiftspeed;
    int32_t max_cluster_size;
    int32_t doubleaccuracy;
    int32_t device;
    int32_t optimization;
    int32_t synthesize;
    int32_t verilog_output;
    int32_t max_latency;
};

extern CompilerSettings settings;
extern FILE *source_stream;
extern int32_t line_number;
extern int32_t parse_error_count;
/* The source's folder part whole, then at most 31 characters of its file
 * name, cut at the file name's first '.'. */
extern std::string output_base_name;

/* Prints the formatted refusal on standard output as a line and
 * ends the process with status 1, after the count of syntax errors when
 * the parser counted any. */
[[noreturn]] void numconv_refuse(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
/* The closing count of syntax errors, on standard error. */
void print_parse_error_count();

/* Makes the pages of a block that is about to be written resident in one
 * call: a fault for each page costs more, most of all in a virtual
 * machine. */
void nc_populate(void *start, size_t size);
/* Zero-filled memory that lives until the process ends; never null. */
void *nc_alloc(size_t size);
/* Zero-filled memory for the parse tree, which lives until
 * nc_release_tree; never null. */
void *nc_alloc_tree(size_t size);
void nc_release_tree();
/* A fresh copy of a text, living until the process ends. */
char *copy_text(const char *text);
/* The one copy of a text that every caller with the same text shares,
 * living until the process ends; never to be written.  The few type,
 * operation and core texts that every node carries stay in the cache so,
 * where a copy per node is one more line each pass has to fetch. */
const char *shared_text(const char *text);

/* ---- scanner and parser (numconv_scan.l, numconv_parse.y, numconv_tree.cpp) ---- */

/* `line` is the source line of a leaf's token (identifiers and
 * constants), so that later stages can name it; 0 elsewhere.  `text` holds
 * the first 31 characters of such a token, which is all of an identifier
 * that counts; `word` is the whole token, from which a literal's value is
 * read (null elsewhere). */
struct parse_node {
    parse_node *left;
    parse_node *right;
    const char *label;
    char text[32];
    int32_t line;
    const char *word;
};

struct token_record {
    token_record *next;
    token_record *previous;
    char text[32];
    int32_t line;
    const char *word;
};

/* The value of an identifier or constant token: its text and the line it
 * stands on. */
struct scan_word {
    const char *text;
    int32_t line;
};

extern parse_node *parse_root;
extern token_record *token_head;
/* Text of the token that the scanner returned last. */
extern const char *scan_current_text;

int parse_program();
int scan_token();
int lookup_keyword(const char *text);
void report_parse_error(const char *message);
void trace_rule(const char *text);
parse_node *new_tree_node(parse_node *left, parse_node *right, const char *label, const char *text);
void build_token_list();
void dump_token_list();
void scan_set_input(FILE *f);

/* ---- data-flow graph store (numconv_dfg.cpp) ---- */

struct dfg_edge {
    int32_t node;
    int32_t port;
    dfg_edge *next;
};

struct dfg_input_port {
    int32_t width;
    int32_t is_constant;
    const char *constant_kind;
    double constant_value;
    dfg_edge *source;
};

struct dfg_output_port {
    int32_t width;
    dfg_edge *consumers;
};

struct dfg_attributes {
    const char *core;
    const char *type;
    int32_t assigned;
    int32_t latency;
    int32_t depth;
    int32_t normalised;
    int32_t cluster_size;
    int32_t fanout;
    int32_t removed;
};

struct dfg_name_record {
    const char *text;
    int32_t target;
    int32_t variant;
};

/* What a node is.  A program's variable may carry any identifier,
 * "delay", "cast" or "norm" among them, so the passes and the emitters
 * never tell a node's kind from its name; an operation's name says which
 * operator or function it is. */
enum dfg_kind : int32_t {
    DFG_VARIABLE,  /* a declared variable, named by its identifier */
    DFG_OPERATION, /* "+", "-", "*", "/" or a function */
    DFG_CAST,      /* a conversion; its core says between which types */
    DFG_NORM,      /* a normalisation */
    DFG_DELAY,     /* a pipeline delay */
};

struct dfg_node {
    const char *name;
    dfg_kind kind;
    int32_t input_count;
    dfg_input_port *inputs;
    int32_t output_count;
    dfg_output_port *outputs;
    dfg_node *free_link;
    dfg_attributes *attributes;
    dfg_name_record *naming;
};

struct dfg_graph {
    dfg_node *nodes;
    int32_t capacity;
    dfg_node *free_head;
};

extern dfg_graph *graph;
/* The declared variables are the nodes 0 .. graph_variable_count-1. */
extern int32_t graph_variable_count;

dfg_graph *dfg_create_graph();
int32_t dfg_new_node(dfg_graph *g, const char *name, int32_t inputs, int32_t outputs,
                     dfg_kind kind);
void dfg_init_node(dfg_graph *g, int32_t index, int32_t inputs, int32_t outputs, const char *name,
                   dfg_kind kind);
dfg_output_port *dfg_new_output_ports(int32_t n);
int32_t dfg_find_node(dfg_graph *g, const char *name);
void dfg_add_edge(dfg_graph *g, int32_t producer, int32_t consumer, int32_t port);
void dfg_set_source(dfg_graph *g, int32_t consumer, int32_t port, int32_t producer,
                    int32_t producer_port);
int32_t dfg_count_fanout(dfg_graph *g, int32_t node);
int32_t dfg_insert_before(int32_t producer, const char *name, dfg_kind kind, dfg_edge *edge,
                          int32_t consumer, int32_t port);

/* Node classes shared by the passes and the emitters. */
bool dfg_is_used(const dfg_node &n);
bool dfg_is_input(const dfg_node &n);
bool dfg_is_output(const dfg_node &n);
bool dfg_is_adder(const dfg_node &n);
bool dfg_is_multiplier(const dfg_node &n);
/* An operation whose name is `op` (an operator or a function name). */
bool dfg_is_operation(const dfg_node &n, const char *op);
/* Index of the producer that drives input `port`, or -1. */
int32_t dfg_source_of(const dfg_node &n, int32_t port);

/* Writes the graph to the file named by NUMCONV_GRAPH_DUMP (appending one
 * section per call) when that variable is set. */
void dfg_dump(const char *stage);

/* ---- declarations and expressions (numconv_build.cpp) ---- */

void walk_declarations();
void make_expressions();

/* ---- optimiser (numconv_opt.cpp) ---- */

void optimize_datapath();
char type_letter(const char *type);

/* ---- the output file (numconv_file.cpp) ---- */

/* Notes the opened source file (named `name`), which the output may then
 * not be, by any path. */
void numconv_file_note_input(int fd, const char *name);

/* An output file being written: opened, written in pieces and closed.
 * The first failure is kept (`error`) and what follows it is passed over,
 * so that the close reports it; until then the old file stays as it was,
 * and no temporary is left behind, even when the process exits first. */
struct numconv_output {
    std::string path, error;
    NamedFile file;
    bool open = false;
};

/* Starts the file `path`; an output that is the source file is a
 * failure. */
void numconv_output_open(numconv_output &o, const std::string &path);
void numconv_output_write(numconv_output &o, const char *data, size_t size);
/* Puts the file in place; true, or false with the first failure's message
 * in `error` (and the old file whole). */
bool numconv_output_close(numconv_output &o, std::string &error);

/* ---- emitters (numconv_emit.cpp) ---- */

void emit_vhdl(const char *base_name);
void emit_verilog(const char *base_name);
/* 1 when the text is an identifier that the output language accepts as a
 * name of its own (entity, module or port). */
bool emit_name_is_legal(const char *name, bool verilog);
/* 1 when the entity or module name is a word of the output language or a
 * name the written design uses for something else. */
bool emit_design_name_is_reserved(const char *name, bool verilog);

#endif
