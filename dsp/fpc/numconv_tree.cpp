/*
 * Parse tree nodes, the parser's error line and the flattening of the
 * finished tree into the token list that the graph builder walks.
 */
#include "numconv.h"

#include <cstdlib>
#include <cstring>
#include <vector>

parse_node *parse_root = nullptr;
token_record *token_head = nullptr;

parse_node *new_tree_node(parse_node *left, parse_node *right, const char *label, const char *text)
{
    parse_node *n = static_cast<parse_node *>(nc_alloc_tree(sizeof(parse_node)));
    n->left = left;
    n->right = right;
    n->label = label ? label : "";
    if (text)
        memcpy(n->text, text, strnlen(text, sizeof n->text - 1));
    return n;
}

void trace_rule(const char *) {}

void report_parse_error(const char *message)
{
    printf("line %d error %s at %s\n", (int)line_number, message, scan_current_text);
}

/* Writes the text into the last (empty) record and links a new empty one
 * behind it, so the list always ends with an empty record. */
static token_record *append_token(token_record *tail, const char *text, int32_t line,
                                  const char *word = nullptr)
{
    memcpy(tail->text, text, strnlen(text, sizeof tail->text - 1));
    tail->line = line;
    tail->word = word;
    token_record *next = static_cast<token_record *>(nc_alloc(sizeof(token_record)));
    next->previous = tail;
    tail->next = next;
    return next;
}

void build_token_list()
{
    token_head = static_cast<token_record *>(nc_alloc(sizeof(token_record)));
    token_record *tail = token_head;
    /* Pre-order walk with an explicit stack: long statement lists and sums
     * make the tree far deeper than a call stack should go. */
    std::vector<parse_node *> stack;
    if (parse_root)
        stack.push_back(parse_root);
    while (!stack.empty()) {
        parse_node *n = stack.back();
        stack.pop_back();
        if (n->label[0])
            tail = append_token(tail, n->label, n->line);
        if (n->text[0])
            tail = append_token(tail, n->text, n->line, n->word);
        if (n->right)
            stack.push_back(n->right);
        if (n->left)
            stack.push_back(n->left);
    }
    /* The tokens hold copies of the tree's texts: nothing points into it. */
    parse_root = nullptr;
    nc_release_tree();
}

/* For tests: the token list, one record per line, into the graph dump. */
void dump_token_list()
{
    const char *path = getenv("NUMCONV_GRAPH_DUMP");
    if (!path || !*path)
        return;
    FILE *f = fopen(path, "a");
    if (!f)
        return;
    fprintf(f, "tokens\n");
    for (token_record *t = token_head; t && t->next; t = t->next)
        fprintf(f, "token %s\n", t->text);
    fclose(f);
}
