/*
 * C grammar of the source language.  It accepts far more than the later
 * stages use; the reductions build the parse tree whose flattened form the
 * graph builder walks.  Binary arithmetic nodes hold their right operand
 * first, which the graph builder relies on.  Recovery is yacc style: the
 * error productions that end in ';' resynchronise at the next semicolon.
 */
%define api.prefix {nc_yy}
%define parse.error simple

%code requires {
struct parse_node;
struct scan_word;
}

%code {
#include "numconv.h"

#include <cstring>

/* A stack of 200 states: deeper nesting ends the parse. */
#define YYINITDEPTH 200
#define YYMAXDEPTH 200

int nc_yylex(void);
static void nc_yyerror(const char *message);

static parse_node *N(const char *label, parse_node *l, parse_node *r,
                     const char *trace)
{
    trace_rule(trace);
    return new_tree_node(l, r, label, "");
}
static parse_node *leaf(const char *label, const char *text = "")
{
    return new_tree_node(nullptr, nullptr, label, text);
}
/* An identifier or constant leaf keeps its token's text and line. */
static parse_node *word_leaf(const char *label, const scan_word *w)
{
    parse_node *n = new_tree_node(nullptr, nullptr, label, w->text);
    n->line = w->line;
    n->word = w->text;
    return n;
}
static parse_node *join(parse_node *l, parse_node *r)
{
    return new_tree_node(l, r, "", "");
}
#define T(x) trace_rule(x)
}

%union {
    parse_node *node;
    const scan_word *word;
}

%token <word> IDENTIFIER INTEGER_CONSTANT CHARACTER_CONSTANT FLOAT_CONSTANT
%token <word> STRING_LITERAL ENUMERATION_CONSTANT TYPEDEF_NAME
%token OROR ANDAND EQ NE LE GE SHL SHR INC DEC PTR ELLIPSIS
%token ADD_ASSIGN SUB_ASSIGN MUL_ASSIGN DIV_ASSIGN MOD_ASSIGN
%token SHL_ASSIGN SHR_ASSIGN AND_ASSIGN XOR_ASSIGN OR_ASSIGN
%token AUTO BREAK CASE CHAR CONST CONTINUE DEFAULT DO DOUBLE ELSE ENUM
%token EXTERN FLOAT FOR GOTO IF INT LONG REGISTER RETURN SHORT SIGNED
%token SIZEOF STATIC STRUCT SWITCH TYPEDEF UNION UNSIGNED VOID VOLATILE WHILE

%type <node> translation_unit external_declaration function_definition
%type <node> declaration declaration_list declaration_specifiers
%type <node> storage_class_specifier type_specifier type_qualifier
%type <node> struct_or_union_specifier enum_specifier typedef_name
%type <node> init_declarator_list init_declarator initializer initializer_list
%type <node> declarator direct_declarator pointer type_qualifier_list
%type <node> parameter_type_list parameter_list parameter_declaration
%type <node> identifier_list type_name abstract_declarator
%type <node> direct_abstract_declarator specifier_qualifier_list
%type <node> statement labeled_statement expression_statement
%type <node> compound_statement statement_list selection_statement
%type <node> iteration_statement jump_statement expression
%type <node> assignment_expression assignment_operator conditional_expression
%type <node> constant_expression logical_or_expression logical_and_expression
%type <node> inclusive_or_expression exclusive_or_expression and_expression
%type <node> equality_expression relational_expression shift_expression
%type <node> additive_expression multiplicative_expression cast_expression
%type <node> unary_expression unary_operator postfix_expression
%type <node> primary_expression argument_expression_list constant
%type <node> struct_declaration_list struct_declaration struct_declarator_list
%type <node> struct_declarator enumerator_list enumerator struct_or_union
%type <node> identifier

%start translation_unit

%%

translation_unit
    : external_declaration                  { $$ = $1; parse_root = $$; T("translation_unit:external_declaration"); }
    | translation_unit external_declaration { $$ = N("B:tran_unit ext_decl", $1, $2, "translation_unit:translation_unit external_declaration"); parse_root = $$; }
    | error                                 { $$ = nullptr; T("translation_unit:error"); }
    ;

external_declaration
    : function_definition   { $$ = $1; T("external_declaration:function_definition"); }
    | declaration           { $$ = $1; T("external_declaration:declaration"); }
    ;

function_definition
    : declaration_specifiers declarator declaration_list compound_statement
        { $$ = N("B:decl_spec decl decl_list comp_stat", $1, join($2, join($3, $4)),
                 "function_definition:declaration_specifiers declarator declaration_list compound_statement"); }
    | declaration_specifiers declarator compound_statement
        { $$ = N("B:decl_spec decl comp_stat", $1, join($2, $3),
                 "function_definition:declaration_specifiers declarator compound_statement"); }
    | declarator declaration_list compound_statement
        { $$ = N("B:decl decl_list comp_stat", $1, join($2, $3),
                 "function_definition:declarator declaration_list compound_statement"); }
    | declarator compound_statement
        { $$ = N("B:decl comp_stat", $1, $2, "function_definition:declarator compound_statement"); }
    | declaration_specifiers error compound_statement
        { $$ = N("B:decl_list comp_stat", nullptr, $3,
                 "function_definition:declaration_specifiers error compound_statement"); }
    | declarator error compound_statement
        { $$ = N("B:decl_list comp_stat", nullptr, $3,
                 "function_definition:declarator error compound_statement"); }
    ;

declaration
    : declaration_specifiers init_declarator_list ';'
        { $$ = N("S:Declaration", new_tree_node($1, $2, "B:decl_spec init_decl_list", ""),
                 leaf("S:END"), "declaration:declaration_specifiers init_declarator_list ;"); }
    | declaration_specifiers ';'     { $$ = nullptr; T("declaration:declaration_specifiers ;"); }
    | identifier identifier_list ';' { $$ = nullptr; T("declaration:identifier identifier_list"); }
    | identifier identifier '[' identifier ']' ';'
                                     { $$ = nullptr; T("declaration:identifier identifier [identifier]"); }
    | identifier '*' identifier ';'  { $$ = nullptr; T("declaration:identifier * identifier"); }
    | error ';'                      { $$ = nullptr; yyerrok; T("declaration:error ;"); }
    ;

identifier
    : IDENTIFIER { $$ = word_leaf("T:IDENTIFIER", $1); T("identifier:IDENTIFIER"); }
    ;

declaration_list
    : declaration                  { $$ = $1; T("declaration_list:declaration"); }
    | declaration_list declaration { $$ = N("B:decl_list decl", $1, $2, "declaration_list:declaration_list declaration"); }
    ;

declaration_specifiers
    : storage_class_specifier                        { $$ = $1; T("declaration_specifiers:storage_class_specifier"); }
    | storage_class_specifier declaration_specifiers { $$ = N("B:storage_class_decl_spec", $1, $2, "declaration_specifiers:storage_class_specifier declaration_specifiers"); }
    | type_specifier                                 { $$ = $1; T("declaration_specifiers:type_specifier"); }
    | type_specifier declaration_specifiers          { $$ = N("type_spec_decl_spec", $1, $2, "declaration_specifiers:type_specifier declaration_specifiers"); }
    | type_qualifier                                 { $$ = $1; T("declaration_specifiers:type_qualifier"); }
    | type_qualifier declaration_specifiers          { $$ = N("B:type_qualifier_decl_spec", $1, $2, "declaration_specifiers:type_qualifier declaration_specifiers"); }
    ;

storage_class_specifier
    : AUTO     { $$ = leaf("T:Auto"); T("storage_class_specifier:auto"); }
    | EXTERN   { $$ = leaf("T:Extern"); T("storage_class_specifier:extern"); }
    | REGISTER { $$ = leaf("T:Register"); T("storage_class_specifier:register"); }
    | STATIC   { $$ = leaf("T:Static"); T("storage_class_specifier:static"); }
    | TYPEDEF  { $$ = leaf("T:Typedef"); T("storage_class_specifier:typedef"); }
    ;

type_specifier
    : CHAR     { $$ = leaf("T:Type_Char"); T("type_specifier:char"); }
    | DOUBLE   { $$ = leaf("T:Type_Double"); T("type_specifier:double"); }
    | FLOAT    { $$ = leaf("T:Type_Float"); T("type_specifier:float"); }
    | INT      { $$ = leaf("T:Type_Int"); T("type_specifier:int"); }
    | LONG     { $$ = leaf("T:Type_Long"); T("type_specifier:long"); }
    | SHORT    { $$ = leaf("T:Type_Short"); T("type_specifier:short"); }
    | SIGNED   { $$ = leaf("Type_Signed"); T("type_specifier:signed"); }
    | UNSIGNED { $$ = leaf("T:Type_Unsigned"); T("type_specifier:unsigned"); }
    | VOID     { $$ = leaf("T;Type_Void"); T("type_specifier:void"); }
    | typedef_name              { $$ = leaf("T:Typedef_Name"); T("type_specifier:typedef_name"); }
    | enum_specifier            { $$ = leaf("TYPE_ENUM_SPECIFIER"); T("type_specifier:enum_specifier"); }
    | struct_or_union_specifier { $$ = leaf("TYPE_STRUCTORUNION"); T("type_specifier:struct_or_union_specifier"); }
    ;

typedef_name
    : TYPEDEF_NAME { $$ = nullptr; T("typedef_name:TYPEDEF_NAME"); }
    ;

type_qualifier
    : CONST    { $$ = leaf("T:Const"); T("type_qualifier:const"); }
    | VOLATILE { $$ = leaf("T:Volatile"); T("type_qualifier:volatile"); }
    ;

struct_or_union_specifier
    : struct_or_union IDENTIFIER '{' struct_declaration_list '}' { $$ = nullptr; T("struct_or_union_specifier:struct_or_union identifier { struct_declaration_list }"); }
    | struct_or_union '{' struct_declaration_list '}'            { $$ = nullptr; T("struct_or_union_specifier:struct_or_union { struct_declaration_list }"); }
    | struct_or_union IDENTIFIER                                 { $$ = nullptr; T("struct_or_union_specifier:struct_or_union identifier"); }
    ;

struct_or_union
    : STRUCT { $$ = nullptr; T("struct_or_union:struct"); }
    | UNION  { $$ = nullptr; T("struct_or_union:union"); }
    ;

struct_declaration_list
    : struct_declaration                         { $$ = nullptr; T("struct_declaration_list:struct_declaration"); }
    | struct_declaration_list struct_declaration { $$ = nullptr; T("struct_declaration_list:struct_declaration_list struct_declaration"); }
    ;

struct_declaration
    : specifier_qualifier_list struct_declarator_list ';' { $$ = nullptr; T("struct_declaration:specifier_qualifier_list struct_declarator_list ;"); }
    | error ';'                                           { $$ = nullptr; yyerrok; T("struct_declaration:error ;"); }
    ;

specifier_qualifier_list
    : type_specifier                          { $$ = $1; T("specifier_qualifier_list:type_specifier"); }
    | type_specifier specifier_qualifier_list { $$ = $1; T("specifier_qualifier_list:type_specifier specifier_qualifier_list"); }
    | type_qualifier                          { $$ = $1; T("specifier_qualifier_list:type_qualifier"); }
    | type_qualifier specifier_qualifier_list { $$ = $1; T("specifier_qualifier_list:type_qualifier specifier_qualifier_list"); }
    ;

struct_declarator_list
    : struct_declarator                            { $$ = nullptr; T("struct_declarator_list:struct_declarator"); }
    | struct_declarator_list ',' struct_declarator { $$ = nullptr; T("struct_declarator_list:struct_declarator_list , struct_declarator"); }
    ;

struct_declarator
    : declarator                         { $$ = nullptr; T("struct_declarator:declarator"); }
    | declarator ':' constant_expression { $$ = nullptr; T("struct_declarator:declarator : constant_expression"); }
    | ':' constant_expression            { $$ = nullptr; T("struct_declarator:: constant_expression"); }
    ;

enum_specifier
    : ENUM IDENTIFIER '{' enumerator_list '}' { $$ = nullptr; T("enum_specifier:enum identifier { enumerator_list }"); }
    | ENUM '{' enumerator_list '}'            { $$ = nullptr; T("enum_specifier:enum { enumerator_list }"); }
    | ENUM IDENTIFIER                         { $$ = nullptr; T("enum_specifier:enum identifier"); }
    ;

enumerator_list
    : enumerator                     { $$ = nullptr; T("enumerator_list:enumerator"); }
    | enumerator_list ',' enumerator { $$ = nullptr; T("enumerator_list:enumerator_list , enumerator"); }
    ;

enumerator
    : IDENTIFIER                         { $$ = nullptr; T("enumerator:identifier"); }
    | IDENTIFIER '=' constant_expression { $$ = nullptr; T("enumerator:identifier = constant_expression"); }
    | error                              { $$ = nullptr; T("enumerator:error"); }
    ;

init_declarator_list
    : init_declarator                          { $$ = $1; T("init_declarator_list:init_declarator"); }
    | init_declarator_list ',' init_declarator { $$ = N("B:init_decl_list,init_decl", $1, $3, "init_declarator_list:init_declarator_list , init_declarator"); }
    ;

init_declarator
    : declarator                 { $$ = $1; T("init_declarator:declarator"); }
    | declarator '=' initializer { $$ = N("", $1, new_tree_node($3, nullptr, "B:decl=init", ""), "init_declarator:declarator = initializer"); }
    ;

initializer
    : assignment_expression           { $$ = N("T:start_expr", $1, leaf("T:end_expr"), "initializer:assignment_expression"); }
    | '{' initializer_list '}'        { $$ = N("B:{init_list}", $2, nullptr, "initializer:{ initializer_list }"); }
    | '{' initializer_list ',' '}'    { $$ = N("B:{init_list,}", $2, nullptr, "initializer:{ initializer_list , }"); }
    ;

initializer_list
    : initializer                      { $$ = $1; T("initializer_list:initializer"); }
    | initializer_list ',' initializer { $$ = N("B:init_list,init_list", $1, $3, "initializer_list:initializer_list , initializer"); }
    | error                            { $$ = nullptr; T("initializer_list:error"); }
    ;

declarator
    : pointer direct_declarator { $$ = N("B:pointer direct_decl", $1, $2, "declarator:pointer direct_declarator"); }
    | direct_declarator         { $$ = $1; T("declarator:direct_declarator"); }
    ;

direct_declarator
    : identifier                                  { $$ = $1; T("direct_declarator:identifier"); }
    | '(' declarator ')'                          { $$ = N("B:(direct_decl)", $2, nullptr, "direct_declarator:( declarator )"); }
    | direct_declarator '[' constant_expression ']' { $$ = N("B:direct_decl[const_exp]", $1, $3, "direct_declarator:direct_declarator [ constant_expression ]"); }
    | direct_declarator '[' ']'                   { $$ = N("B:direct_decl[]", $1, nullptr, "direct_declarator:direct_declarator [ ]"); }
    | direct_declarator '(' parameter_type_list ')' { $$ = N("B:direct_decl(parm_type_list)", $1, $3, "direct_declarator:direct_declarator ( parameter_type_list )"); }
    | direct_declarator '(' identifier_list ')'   { $$ = N("B:direct_decl(id_list)", $1, $3, "direct_declarator:direct_declarator ( identifier_list )"); }
    | direct_declarator '(' ')'                   { $$ = N("B:direct_decl()", $1, nullptr, "direct_declarator:direct_declarator ( )"); }
    ;

pointer
    : '*'                             { $$ = leaf("B:*"); T("pointer:*"); }
    | '*' type_qualifier_list         { $$ = N("B:*type_q_list", $2, nullptr, "pointer:* type_qualifier_list"); }
    | '*' pointer                     { $$ = N("B:* pointer", $2, nullptr, "pointer:* pointer"); }
    | '*' type_qualifier_list pointer { $$ = N("B:* type_q_list pointer", $2, $3, "pointer:* type_qualifier_list pointer"); }
    ;

type_qualifier_list
    : type_qualifier                     { $$ = $1; T("type_qualifier_list:type_qualifier"); }
    | type_qualifier_list type_qualifier { $$ = N("B:type_q_list type_q", $1, $2, "type_qualifier_list:type_qualifier_list type_qualifier"); }
    ;

parameter_type_list
    : parameter_list              { $$ = $1; T("parameter_type_list:parameter_list"); }
    | parameter_list ',' ELLIPSIS { $$ = N("B:parm_list,DDD", $1, nullptr, "parameter_type_list:parameter_list , ..."); }
    ;

parameter_list
    : parameter_declaration                    { $$ = $1; T("parameter_list:parameter_declaration"); }
    | parameter_list ',' parameter_declaration { $$ = N("B:parm_list,parm_decl", $1, $3, "parameter_list:parameter_list , parameter_declaration"); }
    ;

parameter_declaration
    : declaration_specifiers declarator          { $$ = N("B:decl_spec_decl", $1, $2, "parameter_declaration:declaration_specifiers declarator"); }
    | declaration_specifiers abstract_declarator { $$ = N("B:decl_spec_abs_decl", $1, $2, "parameter_declaration:declaration_specifiers abstract_declarator"); }
    | declaration_specifiers                     { $$ = $1; T("parameter_declaration:declaration_specifiers"); }
    | declaration_specifiers error               { $$ = $1; T("parameter_declaration:declaration_specifiers error"); }
    ;

identifier_list
    : identifier                     { $$ = $1; T("identifier_list:identifier"); }
    | identifier_list ',' identifier { $$ = N("id_list,id", $1, $3, "identifier_list:identifier_list , identifier"); }
    | error                          { $$ = nullptr; T("identifier_list:error"); }
    ;

type_name
    : specifier_qualifier_list                     { $$ = $1; T("type_name:specifier_qualifier_list"); }
    | specifier_qualifier_list abstract_declarator { $$ = $1; T("type_name:specifier_qualifier_list abstract_declarator"); }
    ;

abstract_declarator
    : pointer                            { $$ = $1; T("abstract_declarator:pointer"); }
    | direct_abstract_declarator         { $$ = $1; T("abstract_declarator:direct_abstract_declarator"); }
    | pointer direct_abstract_declarator { $$ = $1; T("abstract_declarator:pointer direct_abstract_declarator"); }
    ;

direct_abstract_declarator
    : '(' abstract_declarator ')'                            { $$ = $2; T("direct_abstract_declarator:( abstract_declarator )"); }
    | '[' ']'                                                { $$ = nullptr; T("direct_abstract_declarator:[ ]"); }
    | '[' constant_expression ']'                            { $$ = $2; T("direct_abstract_declarator:[ constant_expression ]"); }
    | direct_abstract_declarator '[' ']'                     { $$ = $1; T("direct_abstract_declarator:direct_abstract_declarator [ ]"); }
    | direct_abstract_declarator '[' constant_expression ']' { $$ = $1; T("direct_abstract_declarator:direct_abstract_declarator [ constant_expression ]"); }
    | '(' ')'                                                { $$ = nullptr; T("direct_abstract_declarator:( )"); }
    | '(' parameter_type_list ')'                            { $$ = $2; T("direct_abstract_declarator:( parameter_type_list )"); }
    | direct_abstract_declarator '(' ')'                     { $$ = $1; T("direct_abstract_declarator:direct_abstract_declarator ( )"); }
    | direct_abstract_declarator '(' parameter_type_list ')' { $$ = $1; T("direct_abstract_declarator:direct_abstract_declarator ( parameter_type_list )"); }
    ;

statement
    : labeled_statement    { $$ = $1; T("statement:labeled_statement"); }
    | expression_statement { $$ = $1; T("statement:expression_statement"); }
    | compound_statement   { $$ = $1; T("statement:compound_statement"); }
    | selection_statement  { $$ = $1; T("statement:selection_statement"); }
    | iteration_statement  { $$ = $1; T("statement:iteration_statement"); }
    | jump_statement       { $$ = $1; T("statement:jump_statement"); }
    | error ';'            { $$ = nullptr; yyerrok; T("statement:error ;"); }
    ;

labeled_statement
    : identifier ':' statement               { $$ = N("B:ID:statement", $1, $3, "labeled_statement:identifier : statement"); }
    | CASE constant_expression ':' statement { $$ = N("B:case_expression:statement", $2, $4, "labeled_statement:case constant_expression : statement"); }
    | DEFAULT ':' statement                  { $$ = N("B:default:statement", nullptr, $3, "labeled_statement:default : statement"); }
    ;

expression_statement
    : expression ';' { $$ = N("T:start_expr_stat", $1, leaf("T:end_expr_stat"), "expression_statement:expression ;"); }
    | ';'            { $$ = N("", nullptr, nullptr, "expression_statement:;"); }
    ;

compound_statement
    : '{' '}'                               { $$ = leaf("T:{}"); T("compound_statement:{ }"); }
    | '{' statement_list '}'                { $$ = N("B:{statement_list}", leaf("{"), join($2, leaf("}")), "compound_statement:{ statement_list }"); }
    | '{' declaration_list '}'              { $$ = N("B:{decl_list}", leaf("{"), join($2, leaf("}")), "compound_statement:{ declaration_list }"); }
    | '{' declaration_list statement_list '}' { $$ = N("B:{decl_list,statement_list}", leaf("{"), join($2, join($3, leaf("}"))), "compound_statement:{ declaration_list statement_list }"); }
    ;

statement_list
    : statement                { $$ = $1; T("statement_list:statement"); }
    | statement_list statement { $$ = N("B:statement_list", $1, $2, "statement_list:statement_list statement"); }
    ;

selection_statement
    : IF '(' expression ')' statement                { $$ = nullptr; T("selection_statement:if ( expression ) statement"); }
    | IF '(' expression ')' statement ELSE statement { $$ = nullptr; T("selection_statement:if ( expression ) statement else statement"); }
    | SWITCH '(' expression ')' statement            { $$ = nullptr; T("selection_statement:switch ( expression ) statement"); }
    ;

iteration_statement
    : WHILE '(' expression ')' statement                                 { $$ = nullptr; T("iteration_statement:while ( expression ) statement"); }
    | DO statement WHILE '(' expression ')' ';'                          { $$ = nullptr; T("iteration_statement:do statement while ( expression ) ;"); }
    | FOR '(' ';' ';' ')' statement                                      { $$ = nullptr; T("iteration_statement:for ( ; ; ) statement"); }
    | FOR '(' expression ';' ';' ')' statement                           { $$ = nullptr; T("iteration_statement:for ( expression ; ; ) statement"); }
    | FOR '(' ';' expression ';' ')' statement                           { $$ = nullptr; T("iteration_statement:for ( ; expression ; ) statement"); }
    | FOR '(' ';' ';' expression ')' statement                           { $$ = nullptr; T("iteration_statement:for ( ; ; expression ) statement"); }
    | FOR '(' expression ';' expression ';' ')' statement                { $$ = nullptr; T("iteration_statement:for ( expression ; expression ; ) statement"); }
    | FOR '(' expression ';' ';' expression ')' statement                { $$ = nullptr; T("iteration_statement:for ( expression ; ; expression ) statement"); }
    | FOR '(' ';' expression ';' expression ')' statement                { $$ = nullptr; T("iteration_statement:for ( ; expression ; expression ) statement"); }
    | FOR '(' expression ';' expression ';' expression ')' statement     { $$ = nullptr; T("iteration_statement:for ( expression ; expression ; expression ) statement"); }
    | FOR '(' error ')' statement                                        { $$ = nullptr; T("for error statement)"); }
    ;

jump_statement
    : GOTO identifier ';'     { $$ = N("B:Goto", $2, nullptr, "jump_statement:goto identifier ;"); }
    | CONTINUE ';'            { $$ = leaf("T:Continue"); T("jump_statement:continue ;"); }
    | BREAK ';'               { $$ = leaf("T:Break"); T("jump_statement:break ;"); }
    | RETURN ';'              { $$ = leaf("B:Return"); T("jump_statement:return ;"); }
    | RETURN expression ';'   { $$ = N("B:Return_expression", $2, nullptr, "jump_statement:return expression ;"); }
    ;

expression
    : assignment_expression                      { $$ = $1; T("expression:assignment_expression"); }
    | expression ',' assignment_expression       { $$ = N("B:expression,expression", $1, $3, "expression:expression , assignment_expression"); }
    | expression error assignment_expression     { $$ = $1; T("expression error assignment_expression"); }
    ;

assignment_expression
    : conditional_expression { $$ = $1; T("assignment_expression:conditional_expression"); }
    | unary_expression assignment_operator assignment_expression
        { $$ = N("B:assignment_expression", $1, new_tree_node($2, $3, "B:=expression", ""),
                 "assignment_expression:unary_expression assignment_operator assignment_expression"); }
    ;

assignment_operator
    : '='        { $$ = leaf("T:="); T("assignment_operator:="); }
    | MUL_ASSIGN { $$ = leaf("T:*="); T("assignment_operator:*="); }
    | DIV_ASSIGN { $$ = leaf("T:/="); T("assignment_operator:/="); }
    | MOD_ASSIGN { $$ = leaf("T:%="); T("assignment_operator:%="); }
    | ADD_ASSIGN { $$ = leaf("T:+="); T("assignment_operator:+="); }
    | SUB_ASSIGN { $$ = leaf("T:-="); T("assignment_operator:-="); }
    | SHL_ASSIGN { $$ = leaf("T:<<="); T("assignment_operator:<<="); }
    | SHR_ASSIGN { $$ = leaf("T:>>="); T("assignment_operator:>>="); }
    | AND_ASSIGN { $$ = leaf("T:&="); T("assignment_operator:&="); }
    | OR_ASSIGN  { $$ = leaf("T:|="); T("assignment_operator:|="); }
    | XOR_ASSIGN { $$ = leaf("T:^="); T("assignment_operator:^="); }
    ;

conditional_expression
    : logical_or_expression { $$ = $1; T("conditional_expression:logical_or_expression"); }
    | logical_or_expression '?' expression ':' conditional_expression
        { $$ = N("OP:?", $1, new_tree_node($3, $5, "OP:??", ""),
                 "conditional_expression:logical_or_expression ? expression : conditional_expression"); }
    ;

constant_expression
    : conditional_expression { $$ = $1; T("constant_expression:conditional_expression"); }
    ;

logical_or_expression
    : logical_and_expression                             { $$ = $1; T("logical_or_expression:logical_and_expression"); }
    | logical_or_expression OROR logical_and_expression  { $$ = N("OP:a||b", $1, $3, "logical_or_expression:logical_or_expression || logical_and_expression"); }
    ;

logical_and_expression
    : inclusive_or_expression                              { $$ = $1; T("logical_and_expression:inclusive_or_expression"); }
    | logical_and_expression ANDAND inclusive_or_expression { $$ = N("OP:a&&b", $1, $3, "logical_and_expression:logical_and_expression && inclusive_or_expression"); }
    ;

inclusive_or_expression
    : exclusive_or_expression                             { $$ = $1; T("inclusive_or_expression:exclusive_or_expression"); }
    | inclusive_or_expression '|' exclusive_or_expression { $$ = N("OP:a|b", $1, $3, "inclusive_or_expression:inclusive_or_expression | exclusive_or_expression"); }
    ;

exclusive_or_expression
    : and_expression                             { $$ = $1; T("exclusive_or_expression:and_expression"); }
    | exclusive_or_expression '^' and_expression { $$ = N("OP:a^b", $1, $3, "exclusive_or_expression:exclusive_or_expression ^ and_expression"); }
    ;

and_expression
    : equality_expression                    { $$ = $1; T("and_expression:equality_expression"); }
    | and_expression '&' equality_expression { $$ = N("OP:a&b", $1, $3, "and_expression:and_expression & equality_expression"); }
    ;

equality_expression
    : relational_expression                        { $$ = $1; T("equality_expression:relational_expression"); }
    | equality_expression EQ relational_expression { $$ = N("OP:a==b", $1, $3, "equality_expression:equality_expression == relational_expression"); }
    | equality_expression NE relational_expression { $$ = N("OP:a!=b", $1, $3, "equality_expression:equality_expression != relational_expression"); }
    ;

relational_expression
    : shift_expression                           { $$ = $1; T("relational_expression:shift_expression"); }
    | relational_expression '<' shift_expression { $$ = N("OP:a<b", $1, $3, "relational_expression:relational_expression < shift_expression"); }
    | relational_expression '>' shift_expression { $$ = N("OP:a>b", $1, $3, "relational_expression:relational_expression > shift_expression"); }
    | relational_expression LE shift_expression  { $$ = N("OP:a<=b", $1, $3, "relational_expression:relational_expression <= shift_expression"); }
    | relational_expression GE shift_expression  { $$ = N("OP:a>=b", $1, $3, "relational_expression:relational_expression >= shift_expression"); }
    ;

shift_expression
    : additive_expression                      { $$ = $1; T("shift_expression:additive_expression"); }
    | shift_expression SHL additive_expression { $$ = N("OP:<<", $3, $1, "shift_expression:shift_expression << additive_expression"); }
    | shift_expression SHR additive_expression { $$ = N("OP:>>", $3, $1, "shift_expression:shift_expression >> additive_expression"); }
    ;

additive_expression
    : multiplicative_expression                         { $$ = $1; T("additive_expression:multiplicative_expression"); }
    | additive_expression '+' multiplicative_expression { $$ = N("OP:+", $3, $1, "additive_expression:additive_expression + multiplicative_expression"); }
    | additive_expression '-' multiplicative_expression { $$ = N("OP:-", $3, $1, "additive_expression:additive_expression - multiplicative_expression"); }
    ;

multiplicative_expression
    : cast_expression                               { $$ = $1; T("multiplicative_expression:cast_expression"); }
    | multiplicative_expression '*' cast_expression { $$ = N("OP:*", $3, $1, "multiplicative_expression:multiplicative_expression * cast_expression"); }
    | multiplicative_expression '/' cast_expression { $$ = N("OP:/", $3, $1, "multiplicative_expression:multiplicative_expression / cast_expression"); }
    | multiplicative_expression '%' cast_expression { $$ = N("OP:%", $3, $1, "multiplicative_expression:multiplicative_expression % cast_expression"); }
    ;

cast_expression
    : unary_expression                  { $$ = $1; T("cast_expression:unary_expression"); }
    | '(' type_name ')' cast_expression { $$ = N("OP:cast", $2, $4, "cast_expression:( type_name ) cast_expression"); }
    ;

unary_expression
    : postfix_expression             { $$ = $1; T("unary_expression:postfix_expression"); }
    | INC unary_expression           { $$ = N("OP:++a", $2, nullptr, "unary_expression:++ unary_expression"); }
    | DEC unary_expression           { $$ = N("OP:--a", $2, nullptr, "unary_expression:-- unary_expression"); }
    | unary_operator cast_expression { $$ = N("OP:unaryoperator castexpression", $1, $2, "unary_expression:unary_operator cast_expression"); }
    | SIZEOF unary_expression        { $$ = N("OP:Sizeof expression", $2, nullptr, "unary_expression:sizeof unary_expression"); }
    | SIZEOF '(' type_name ')'       { $$ = N("OP:Sizeof(a)", $3, nullptr, "unary_expression:sizeof ( type_name )"); }
    ;

unary_operator
    : '&' { $$ = leaf("UOP:&"); T("unary_operator:&"); }
    | '*' { $$ = leaf("UOP:*"); T("unary_operator:*"); }
    | '+' { $$ = leaf("UOP:+"); T("unary_operator:+"); }
    | '-' { $$ = leaf("UOP:-"); T("unary_operator:-"); }
    | '~' { $$ = leaf("UOP:~"); T("unary_operator:~"); }
    | '!' { $$ = leaf("UOP:!"); T("unary_operator:!"); }
    ;

postfix_expression
    : primary_expression { $$ = $1; T("postfix_expression:primary_expression"); }
    | postfix_expression '[' expression ']'
        { $$ = N("B:postfix_expression[expression]", $1,
                 new_tree_node(join($3, leaf("Array:]")), nullptr, "Array:[", ""),
                 "postfix_expression:postfix_expression [ expression ]"); }
    | postfix_expression '(' argument_expression_list ')' { $$ = N("B:function(args)", $1, $3, "postfix_expression:postfix_expression ( argument_expression_list )"); }
    | postfix_expression '(' ')'                          { $$ = N("B:function(noargs)", $1, nullptr, "postfix_expression:postfix_expression ( )"); }
    | postfix_expression '.' identifier                   { $$ = N("B:postfix_expression.identifier", $1, $3, "postfix_expression:postfix_expression . identifier"); }
    | postfix_expression PTR identifier                   { $$ = N("B:postfix_expressionPTRidentifier", $1, $3, "postfix_expression:postfix_expression -> identifier"); }
    | postfix_expression INC                              { $$ = N("B:postfix_expression++", $1, nullptr, "postfix_expression:postfix_expression ++"); }
    | postfix_expression DEC                              { $$ = N("B:postfix_expression--", $1, nullptr, "postfix_expression:postfix_expression --"); }
    ;

primary_expression
    : identifier         { $$ = $1; T("primary_expression:identifier"); }
    | constant           { $$ = $1; T("primary_expression:constant"); }
    | STRING_LITERAL     { $$ = nullptr; T("primary_expression:string"); }
    | '(' expression ')' { $$ = $2; T("primary_expression:( expression )"); }
    ;

argument_expression_list
    : assignment_expression                              { $$ = $1; T("argument_expression_list:assignment_expression"); }
    | argument_expression_list ',' assignment_expression { $$ = join($1, $3); T("argument_expression_list:argument_expression_list , assignment_expression"); }
    ;

constant
    : INTEGER_CONSTANT     { $$ = word_leaf("T:INTEGER_CONSTANT", $1); T("constant:integer_constant"); }
    | CHARACTER_CONSTANT   { $$ = word_leaf("T:CHARACTER_CONSTANT", $1); T("constant:character_constant"); }
    | FLOAT_CONSTANT       { $$ = word_leaf("T:FLOAT_CONSTANT", $1); T("constant:floating_constant"); }
    | ENUMERATION_CONSTANT { $$ = nullptr; T("constant:enumeration_constant"); }
    ;

%%

/* Stack exhaustion arrives here as bison's own text; it is reported in the
 * parser's old words.  It counts as an error: the parser gives up there,
 * and a run that built only what came before must not end as a success. */
static void nc_yyerror(const char *message)
{
    report_parse_error(strcmp(message, "syntax error") == 0 ? message
                                                            : "pcyacc internal stack overflow");
    parse_error_count++;
}

int parse_program()
{
    return nc_yyparse() == 0 ? 0 : 1;
}
