/*
** The SDF grammar: the accepted SDF and the actions that hand every delay,
** pulse-control and timing-check entry to the model as soon as it is
** complete.  Header entries other than DIVIDER and TIMESCALE, constraint
** and TIMINGENV entries are checked and dropped.  Only the first syntax
** error is reported; there are no error productions, so parsing stops.
*/
%define api.prefix {sdf_yy}
%define parse.error custom

%code requires {
#include "sdf_model.h"

struct SdfEdgeValue {
  const char *text;
  int code;
};
}

%code provides {
int sdf_yyparse(void);
/* The syntax-error report of the parser (first call only). */
void sdf_report_syntax_error(const char *message);
/* The timescale code of a unit word such as "10ns"; -1 when it is none. */
int sdf_timescale_code(const char *word);
}

%code {
#include <cmath>
#include <cstdio>
#include <cstring>

#include "msg_numbers.h"
#include "rt_older.h"
#include "sdf_scan.h"

static void sdf_yyerror(const char *message);


static SdfToken *token_of(int kind)
{
  SdfToken *t = static_cast<SdfToken *>(sdf_parse_alloc(sizeof(SdfToken)));
  t->kind = kind;
  return t;
}

static SdfList op_list(int op) { return sdf_list_of(token_of(op)); }

static SdfList joined(SdfList a, SdfList b)
{
  sdf_list_append(&a, &b);
  return a;
}

static SdfList wrapped(int open, SdfList inner, int close)
{
  return joined(joined(op_list(open), inner), op_list(close));
}

static SdfList port_token(SdfPortRef *p)
{
  SdfToken *t = token_of(SDF_TOK_PORT);
  t->port = p->name;
  t->range = p->range;
  return sdf_list_of(t);
}

static SdfList const_token(int value)
{
  SdfToken *t = token_of(SDF_TOK_CONST);
  t->constant = value;
  return sdf_list_of(t);
}

static SdfRval rval_of(double v) { return SdfRval{v, 0}; }
static SdfRval null_rval(void) { return SdfRval{0.0, 1}; }

/* The element of a min:typ:max triple that the selection keeps. */
static SdfRval select_of(SdfRval a, SdfRval b, SdfRval c)
{
  return sdf_ctx.selection == 0 ? a : sdf_ctx.selection == 2 ? c : b;
}

/* The delay list being read.  Lists do not nest and each is made into a
** value record by the rule that ends it, so one list serves them all
** (12 items are 680 bytes, most of an entry's memory were each its own). */
static SdfValueList *value_list(void)
{
  static SdfValueList list;
  list.count = 0;
  return &list;
}

static SdfValueList *value_add(SdfValueList *l, SdfDelval *d)
{
  if (l->count < 12) l->items[l->count++] = *d;
  return l;
}

/* A plain value appended to a delay list (the list copies it). */
static SdfValueList *value_add_plain(SdfValueList *l, SdfRval d)
{
  SdfDelval v = {d, null_rval(), null_rval(), 1};
  return value_add(l, &v);
}

static SdfDelval *delval(SdfRval d, SdfRval r, SdfRval e, int parts)
{
  SdfDelval *v = static_cast<SdfDelval *>(sdf_parse_alloc(sizeof(SdfDelval)));
  v->delay = d;
  v->reject = r;
  v->error = e;
  v->parts = parts;
  return v;
}

static SdfValues *values_of(int n, SdfRval a, SdfRval b)
{
  SdfValueList *l = value_list();
  SdfRval none = null_rval();
  value_add(l, delval(a, none, none, 1));
  if (n > 1) value_add(l, delval(b, none, none, 1));
  return sdf_values_from(l);
}

static SdfScalarCond *scalar_cond(SdfPortRef *port, int op, int constant)
{
  SdfScalarCond *c = static_cast<SdfScalarCond *>(sdf_parse_alloc(sizeof(SdfScalarCond)));
  c->port = port->name;
  c->range = port->range;
  c->op = op;
  c->constant = constant;
  return c;
}

/* "%s[%d]" of a path component with an index. */
static const char *indexed_component(const char *name, int index)
{
  static SdfText text;
  char digits[16];
  snprintf(digits, sizeof digits, "[%d]", index);
  text.clear();
  text += name;
  text += digits;
  return sdf_intern(text.c_str());
}

static void hierarchy_character(int c)
{
  if (c == '.' && sdf_ctx.divider == '/') sdf_action_message(MSGNO_SDF_DIVIDER_SLASH);
  if (c == '/' && sdf_ctx.divider == '.') sdf_action_message(MSGNO_SDF_DIVIDER_DOT);
}

static void bad_timescale(int number)
{
  sdf_action_message(number);
  sdf_ctx.bad_timescale = 1;
}

static void timescale_word(const char *word)
{
  int code = sdf_timescale_code(word);
  if (code < 0) {
    bad_timescale(MSGNO_SDF_TIMESCALE_VALUE);
    bad_timescale(MSGNO_SDF_TIMESCALE_UNITS);
    return;
  }
  sdf_ctx.timescale = code;
}

static void timescale_value_unit(double value, const char *unit)
{
  int multiplier = value == 1.0 ? 0 : value == 10.0 ? 1 : value == 100.0 ? 2 : -1;
  if (multiplier < 0) {
    bad_timescale(MSGNO_SDF_TIMESCALE_VALUE);
    multiplier = 0;
  }
  static const char *const units[] = {"fs", "ps", "ns", "us", "ms", "s"};
  for (int u = 0; u < 6; u++)
    if (strcmp(unit, units[u]) == 0) {
      sdf_ctx.timescale = 3 * u + multiplier;
      return;
    }
  bad_timescale(MSGNO_SDF_TIMESCALE_UNITS);
}

/* Pulse control: the comparisons of the two values. */
static void pulse_checks(int percent, SdfRval first, SdfRval second, int n)
{
  bool reported = false;
  if (n == 2 && !first.null && !second.null && first.value > second.value) {
    sdf_action_message(MSGNO_SDF_REJECT_LIMIT);
    reported = true;
  }
  SdfRval last = n == 2 ? second : first;
  if (percent && !reported && !last.null && last.value > 100.0)
    sdf_action_message(MSGNO_SDF_PERCENTAGE);
}

static SdfEntry *pulse_entry(int kind, SdfPortRef *p1, SdfPortRef *p2, SdfRval a, SdfRval b, int n)
{
  pulse_checks(kind == SDF_PATHPULSEPERCENT, a, b, n);
  return sdf_entry(kind, p1, p2, values_of(n, a, b));
}

static SdfEntry *two_limit(int kind, SdfPortRef *p1, SdfPortRef *p2, SdfRval a, SdfRval b)
{
  return sdf_entry(kind, p1, p2, values_of(2, a, b));
}

/* SCOND and CCOND of SETUPHOLD and RECREM. */
static SdfEntry *with_conditions(SdfEntry *e, SdfScalarCond *scond, SdfScalarCond *ccond)
{
  bool setuphold = e->kind == SDF_SETUPHOLD;
  if (scond) (setuphold ? e->p2 : e->p1)->cond = scond;
  if (ccond) (setuphold ? e->p1 : e->p2)->cond = ccond;
  if (scond || ccond) e->flags2 |= 0x1;
  return e;
}

static SdfPortRef *with_prefix(SdfList prefix, SdfPortRef *p)
{
  sdf_list_append(&prefix, &p->prefix);
  p->prefix = prefix;
  return p;
}
}

%union {
  double num;
  const char *name;
  int code;
  SdfEdgeValue edge;
  SdfRval rval;
  SdfDelval *dv;
  SdfValueList *vlist;
  SdfValues *values;
  SdfList list;
  SdfPortRef *port;
  SdfScalarCond *scond;
  SdfEntry *entry;
}

%token <num> NUMBER DNUMBER
%token <name> QSTRING IDENTIFIER
%token <edge> EDGE_IDENTIFIER
%token <code> SCALAR_CONSTANT
%token LITERAL_0 LITERAL_1 LITERAL_01 LITERAL_10
%token <name> ARRIVAL CELL CELLTYPE CCOND COND CONDELSE CORRELATION DELAY DELAYFILE DEPARTURE
%token <name> DEVICE DIFF DIVIDER EXCEPTION GLOBALPATHPULSE HOLD INCREMENT INSTANCE INTERCONNECT
%token <name> IOPATH NAME NETDELAY NOCHANGE PATHCONSTRAINT PATHPULSE PATHPULSEPERCENT PERIOD
%token <name> PERIODCONSTRAINT PORT PROGRAM RECOVERY RECREM REMOVAL RETAIN SCOND SDFABSOLUTE
%token <name> SDFDATE SDFDESIGN SDFPROCESS SDFVERSION SETUP SETUPHOLD SKEW TIMESKEW FULLSKEW
%token <name> BIDIRECTSKEW SKEWCONSTRAINT SLACK SUM TEMPERATURE TIMESCALE TIMINGCHECK TIMINGENV
%token <name> USERDEF VENDOR VERSION VOLTAGE WAVEFORM WIDTH
%token ORBOOLEAN ANDBOOLEAN XORN SDFEQ SDFNEQ XEQ XNEQ LTE GTE SHIFTR SHIFTL NAND NOR NXOR
%token OP_PREC
%token '|' '^' '&' '?' '<' '>' '+' '-' '*' '/' '%' '!' '~' '(' ')' '[' ':' ']' ',' '{' '}' '.'

%right '?' ':'
%left OP_PREC '+' '-' '*' '/' '%' SDFEQ SDFNEQ XEQ XNEQ ANDBOOLEAN ORBOOLEAN '<' LTE '>' GTE
      '&' '|' '^' XORN NXOR SHIFTR SHIFTL

%type <name> identifier qstring path_last
%type <num> number dnumber dnumber_ rnumber tsvalue
%type <code> inumber edge scalar_constant equality_operator unary_operator binary_operator
%type <rval> rval rtriple opt_rval rvalue value triple
%type <dv> iopath_delval
%type <vlist> dl1 dl2 dl3 dl4 dl5 dl6 dl7 dl8 dl9 dl10 dl11 dl12 delval_list
%type <vlist> il1 il2 il3 il4 il5 il6 il7 il8 il9 il10 il11 il12 iopath_delval_list
%type <values> retains retain
%type <list> path_prefix path cond_port_expression simple_expression concat_rest
%type <port> port port_path port_spec port_tchk port_instance scalar_port
%type <scond> timing_check_condition scond ccond
%type <entry> iopath_entry tchk_def

%start delay_file

%%

delay_file
  : '(' DELAYFILE { sdf_ctx.divider = '.'; sdf_ctx.timescale = 6; } header_0 ')'
  ;

header_0
  : '(' h_sdfversion ')' header_1
  | '(' h_design ')' header_2
  | '(' h_date ')' header_3
  | '(' h_vendor ')' header_4
  | '(' h_program ')' header_5
  | '(' h_version ')' header_6
  | '(' h_divider ')' header_7
  | '(' h_voltage ')' header_8
  | '(' h_process ')' header_9
  | '(' h_temperature ')' header_10
  | '(' h_timescale ')' header_11
  | cells
  ;

header_1
  : '(' h_design ')' header_2
  | '(' h_date ')' header_3
  | '(' h_vendor ')' header_4
  | '(' h_program ')' header_5
  | '(' h_version ')' header_6
  | '(' h_divider ')' header_7
  | '(' h_voltage ')' header_8
  | '(' h_process ')' header_9
  | '(' h_temperature ')' header_10
  | '(' h_timescale ')' header_11
  | cells
  ;

header_2
  : '(' h_date ')' header_3
  | '(' h_vendor ')' header_4
  | '(' h_program ')' header_5
  | '(' h_version ')' header_6
  | '(' h_divider ')' header_7
  | '(' h_voltage ')' header_8
  | '(' h_process ')' header_9
  | '(' h_temperature ')' header_10
  | '(' h_timescale ')' header_11
  | cells
  ;

header_3
  : '(' h_vendor ')' header_4
  | '(' h_program ')' header_5
  | '(' h_version ')' header_6
  | '(' h_divider ')' header_7
  | '(' h_voltage ')' header_8
  | '(' h_process ')' header_9
  | '(' h_temperature ')' header_10
  | '(' h_timescale ')' header_11
  | cells
  ;

header_4
  : '(' h_program ')' header_5
  | '(' h_version ')' header_6
  | '(' h_divider ')' header_7
  | '(' h_voltage ')' header_8
  | '(' h_process ')' header_9
  | '(' h_temperature ')' header_10
  | '(' h_timescale ')' header_11
  | cells
  ;

header_5
  : '(' h_version ')' header_6
  | '(' h_divider ')' header_7
  | '(' h_voltage ')' header_8
  | '(' h_process ')' header_9
  | '(' h_temperature ')' header_10
  | '(' h_timescale ')' header_11
  | cells
  ;

header_6
  : '(' h_divider ')' header_7
  | '(' h_voltage ')' header_8
  | '(' h_process ')' header_9
  | '(' h_temperature ')' header_10
  | '(' h_timescale ')' header_11
  | cells
  ;

header_7
  : '(' h_voltage ')' header_8
  | '(' h_process ')' header_9
  | '(' h_temperature ')' header_10
  | '(' h_timescale ')' header_11
  | cells
  ;

header_8
  : '(' h_process ')' header_9
  | '(' h_temperature ')' header_10
  | '(' h_timescale ')' header_11
  | cells
  ;

header_9
  : '(' h_temperature ')' header_10
  | '(' h_timescale ')' header_11
  | cells
  ;

header_10
  : '(' h_timescale ')' header_11
  | cells
  ;

header_11
  : cells
  ;

qstring
  : %empty { $$ = nullptr; }
  | QSTRING
  ;

h_sdfversion : SDFVERSION qstring ;
h_design : SDFDESIGN qstring ;
h_date : SDFDATE qstring ;
h_vendor : VENDOR qstring ;
h_program : PROGRAM qstring ;
h_version : VERSION qstring ;
h_process : SDFPROCESS qstring ;

h_divider
  : DIVIDER
  | DIVIDER '.'
  | DIVIDER '/' { sdf_ctx.divider = '/'; }
  ;

h_voltage
  : VOLTAGE
  | VOLTAGE rtriple
  | VOLTAGE rnumber
  ;

h_temperature
  : TEMPERATURE
  | TEMPERATURE rtriple
  | TEMPERATURE rnumber
  ;

h_timescale
  : TIMESCALE { sdf_ctx.timescale = 6; }
  | TIMESCALE IDENTIFIER { timescale_word($2); }
  | TIMESCALE tsvalue IDENTIFIER { timescale_value_unit($2, $3); }
  ;

tsvalue : number ;

cells
  : cell
  | cells cell
  ;

cell
  : '(' CELL '(' CELLTYPE QSTRING ')' { sdf_cell_begin($5); } cell_tail ')' { sdf_cell_end(); }
  ;

cell_tail
  : instances
  | instances timing_specs
  | instances correlation
  | instances correlation timing_specs
  ;

instances
  : instance
  | instances instance
  ;

instance
  : '(' INSTANCE ')'
  | '(' INSTANCE '*' ')' { sdf_cell_wildcard(); }
  | '(' INSTANCE path ')' { sdf_cell_instance(&$3); }
  ;

correlation
  : '(' CORRELATION QSTRING ')'
  | '(' CORRELATION QSTRING number ')'
  | '(' CORRELATION QSTRING number number number ')'
  ;

timing_specs
  : timing_spec
  | timing_specs timing_spec
  ;

timing_spec
  : '(' DELAY { sdf_block_begin(); } deltypes ')' { sdf_block_end(); }
  | '(' TIMINGCHECK { sdf_block_begin(); } tc_defs ')' { sdf_block_end(); }
  | '(' TIMINGENV { sdf_block_begin(); } te_defs ')' { sdf_block_end(); }
  ;

deltypes
  : deltype
  | deltypes deltype
  ;

deltype
  : '(' SDFABSOLUTE { sdf_ctx.increment = 0; } absvals ')'
  | '(' INCREMENT { sdf_ctx.increment = 1; } absvals ')' { sdf_ctx.increment = 0; }
  | '(' USERDEF '(' QSTRING ')' '(' qstrings ')' ')'
  | '(' PATHPULSE pathpulse_tail ')'
  | '(' PATHPULSEPERCENT pathpulsepercent_tail ')'
  | '(' GLOBALPATHPULSE pathpulsepercent_tail ')'
  ;

qstrings
  : QSTRING
  | qstrings QSTRING
  ;

pathpulse_tail
  : value { sdf_bind(pulse_entry(SDF_PATHPULSE, nullptr, nullptr, $1, $1, 1)); }
  | value value { sdf_bind(pulse_entry(SDF_PATHPULSE, nullptr, nullptr, $1, $2, 2)); }
  | port_path port_path value { sdf_bind(pulse_entry(SDF_PATHPULSE, $1, $2, $3, $3, 1)); }
  | port_path port_path value value { sdf_bind(pulse_entry(SDF_PATHPULSE, $1, $2, $3, $4, 2)); }
  ;

pathpulsepercent_tail
  : value { sdf_bind(pulse_entry(SDF_PATHPULSEPERCENT, nullptr, nullptr, $1, $1, 1)); }
  | value value { sdf_bind(pulse_entry(SDF_PATHPULSEPERCENT, nullptr, nullptr, $1, $2, 2)); }
  | port_path port_path value { sdf_bind(pulse_entry(SDF_PATHPULSEPERCENT, $1, $2, $3, $3, 1)); }
  | port_path port_path value value
      { sdf_bind(pulse_entry(SDF_PATHPULSEPERCENT, $1, $2, $3, $4, 2)); }
  ;

absvals
  : absval
  | absvals absval
  ;

absval
  : iopath_entry { sdf_bind($1); }
  | '(' COND qstring cond_port_expression iopath_entry ')' { $5->cond = $4; sdf_bind($5); }
  | '(' CONDELSE iopath_entry ')' { $3->flags |= SDF_ENTRY_CONDELSE; sdf_bind($3); }
  | '(' PORT port_path delval_list ')'
      { sdf_bind(sdf_entry(SDF_PORT, $3, nullptr, sdf_values_from($4))); }
  | '(' INTERCONNECT port_instance port_instance delval_list ')'
      { sdf_bind(sdf_entry(SDF_INTERCONNECT, $3, $4, sdf_values_from($5))); }
  | '(' NETDELAY port_instance delval_list ')'
      { sdf_bind(sdf_entry(SDF_NETDELAY, $3, nullptr, sdf_values_from($4))); }
  | '(' DEVICE port_instance delval_list ')'
      { sdf_bind(sdf_entry(SDF_DEVICE, $3, nullptr, sdf_values_from($4))); }
  | '(' DEVICE delval_list ')'
      { sdf_bind(sdf_entry(SDF_DEVICE, nullptr, nullptr, sdf_values_from($3))); }
  ;

iopath_entry
  : '(' IOPATH port_spec port_path retains iopath_delval_list ')'
      {
        $$ = sdf_entry(SDF_IOPATH, $3, $4, sdf_values_from($6));
        if ($5) {
          $$->retain = $5;
          $$->flags |= SDF_ENTRY_RETAIN;
        }
      }
  ;

retains
  : %empty { $$ = nullptr; }
  | retains retain { $$ = $2; }
  ;

retain
  : '(' RETAIN delval_list ')' { $$ = sdf_values_from($3); }
  ;

/* A delay list's values are read straight into it, without a delval of
** their own: one reduction less a value. */
dl1 : opt_rval { $$ = value_add_plain(value_list(), $1); } ;
dl2 : dl1 opt_rval { $$ = value_add_plain($1, $2); } ;
dl3 : dl2 opt_rval { $$ = value_add_plain($1, $2); } ;
dl4 : dl3 opt_rval { $$ = value_add_plain($1, $2); } ;
dl5 : dl4 opt_rval { $$ = value_add_plain($1, $2); } ;
dl6 : dl5 opt_rval { $$ = value_add_plain($1, $2); } ;
dl7 : dl6 opt_rval { $$ = value_add_plain($1, $2); } ;
dl8 : dl7 opt_rval { $$ = value_add_plain($1, $2); } ;
dl9 : dl8 opt_rval { $$ = value_add_plain($1, $2); } ;
dl10 : dl9 opt_rval { $$ = value_add_plain($1, $2); } ;
dl11 : dl10 opt_rval { $$ = value_add_plain($1, $2); } ;
dl12 : dl11 opt_rval { $$ = value_add_plain($1, $2); } ;

delval_list : dl1 | dl2 | dl3 | dl4 | dl5 | dl6 | dl12 ;

iopath_delval
  : opt_rval { $$ = delval($1, null_rval(), null_rval(), 1); }
  | '(' opt_rval opt_rval ')' { $$ = delval($2, $3, null_rval(), 2); }
  | '(' opt_rval opt_rval opt_rval ')' { $$ = delval($2, $3, $4, 3); }
  ;

il1 : iopath_delval { $$ = value_add(value_list(), $1); } ;
il2 : il1 iopath_delval { $$ = value_add($1, $2); } ;
il3 : il2 iopath_delval { $$ = value_add($1, $2); } ;
il4 : il3 iopath_delval { $$ = value_add($1, $2); } ;
il5 : il4 iopath_delval { $$ = value_add($1, $2); } ;
il6 : il5 iopath_delval { $$ = value_add($1, $2); } ;
il7 : il6 iopath_delval { $$ = value_add($1, $2); } ;
il8 : il7 iopath_delval { $$ = value_add($1, $2); } ;
il9 : il8 iopath_delval { $$ = value_add($1, $2); } ;
il10 : il9 iopath_delval { $$ = value_add($1, $2); } ;
il11 : il10 iopath_delval { $$ = value_add($1, $2); } ;
il12 : il11 iopath_delval { $$ = value_add($1, $2); } ;

iopath_delval_list : il1 | il2 | il3 | il4 | il5 | il6 | il12 ;

opt_rval
  : '(' ')' { $$ = null_rval(); }
  | '(' rval ')' { $$ = $2; }
  ;

rval
  : rnumber { $$ = rval_of($1); }
  | rtriple
  | '(' rval ')' { $$ = $2; }
  ;

rtriple
  : rnumber ':' ':' { $$ = select_of(rval_of($1), null_rval(), null_rval()); }
  | rnumber ':' rnumber ':' rnumber { $$ = select_of(rval_of($1), rval_of($3), rval_of($5)); }
  | rnumber ':' rnumber ':' { $$ = select_of(rval_of($1), rval_of($3), null_rval()); }
  | rnumber ':' ':' rnumber { $$ = select_of(rval_of($1), null_rval(), rval_of($4)); }
  | ':' rnumber ':' rnumber { $$ = select_of(null_rval(), rval_of($2), rval_of($4)); }
  | ':' rnumber ':' { $$ = select_of(null_rval(), rval_of($2), null_rval()); }
  | ':' ':' rnumber { $$ = select_of(null_rval(), null_rval(), rval_of($3)); }
  ;

triple
  : number ':' ':' { $$ = select_of(rval_of($1), null_rval(), null_rval()); }
  | number ':' number ':' number { $$ = select_of(rval_of($1), rval_of($3), rval_of($5)); }
  | number ':' number ':' { $$ = select_of(rval_of($1), rval_of($3), null_rval()); }
  | number ':' ':' number { $$ = select_of(rval_of($1), null_rval(), rval_of($4)); }
  | ':' number ':' number { $$ = select_of(null_rval(), rval_of($2), rval_of($4)); }
  | ':' number ':' { $$ = select_of(null_rval(), rval_of($2), null_rval()); }
  | ':' ':' number { $$ = select_of(null_rval(), null_rval(), rval_of($3)); }
  ;

value
  : '(' number ')' { $$ = rval_of($2); }
  | '(' ')' { $$ = null_rval(); }
  | '(' triple ')' { $$ = $2; }
  | '(' value ')' { $$ = $2; }
  ;

rvalue
  : '(' rval ')' { $$ = $2; }
  | '(' ')' { $$ = null_rval(); }
  ;

/* rnumber and number spell their numbers out instead of deriving them
** from each other and from dnumber_: one reduction a number instead of
** four.  The tokens each state accepts, and so the "expecting" lists of
** syntax messages, stay the same. */
rnumber
  : NUMBER
  | '+' NUMBER { $$ = $2; }
  | DNUMBER
  | LITERAL_0 { $$ = 0; }
  | LITERAL_1 { $$ = 1; }
  | LITERAL_01 { $$ = 1; }
  | LITERAL_10 { $$ = 10; }
  | '+' dnumber_ { $$ = $2; }
  | '-' NUMBER { $$ = -$2; }
  | '-' dnumber_ { $$ = -$2; }
  ;

number
  : NUMBER
  | '+' NUMBER { $$ = $2; }
  | DNUMBER
  | LITERAL_0 { $$ = 0; }
  | LITERAL_1 { $$ = 1; }
  | LITERAL_01 { $$ = 1; }
  | LITERAL_10 { $$ = 10; }
  | '+' dnumber_ { $$ = $2; }
  ;

dnumber
  : dnumber_
  | '+' dnumber_ { $$ = $2; }
  ;

dnumber_
  : DNUMBER
  | LITERAL_0 { $$ = 0; }
  | LITERAL_1 { $$ = 1; }
  | LITERAL_01 { $$ = 1; }
  | LITERAL_10 { $$ = 10; }
  ;

inumber
  : dnumber
      {
        /* Indexes are 32-bit signed: a larger one would wrap to another bit. */
        if ($1 >= 2147483648.0) {
          sdf_report_syntax_error("syntax error, bus index out of range");
          YYABORT;
        }
        $$ = static_cast<int>($1);
      }
  ;

tc_defs
  : tc_def
  | tc_defs tc_def
  ;

tc_def
  : tchk_def { sdf_bind($1); }
  | cns_def
  | '(' COND timing_check_condition tchk_def ')' { $4->check_cond = $3; sdf_bind($4); }
  | '(' COND timing_check_condition cns_def ')'
  ;

tchk_def
  : '(' SETUP port_tchk port_tchk rvalue ')' { $$ = sdf_entry(SDF_SETUP, $3, $4, values_of(1, $5, $5)); }
  | '(' HOLD port_tchk port_tchk rvalue ')' { $$ = sdf_entry(SDF_HOLD, $3, $4, values_of(1, $5, $5)); }
  | '(' SETUPHOLD port_tchk port_tchk rvalue rvalue ')'
      { $$ = two_limit(SDF_SETUPHOLD, $3, $4, $5, $6); }
  | '(' SETUPHOLD port_tchk port_tchk rvalue rvalue scond ')'
      { $$ = with_conditions(two_limit(SDF_SETUPHOLD, $3, $4, $5, $6), $7, nullptr); }
  | '(' SETUPHOLD port_tchk port_tchk rvalue rvalue ccond ')'
      { $$ = with_conditions(two_limit(SDF_SETUPHOLD, $3, $4, $5, $6), nullptr, $7); }
  | '(' SETUPHOLD port_tchk port_tchk rvalue rvalue scond ccond ')'
      { $$ = with_conditions(two_limit(SDF_SETUPHOLD, $3, $4, $5, $6), $7, $8); }
  | '(' RECOVERY port_tchk port_tchk rvalue ')'
      { $$ = sdf_entry(SDF_RECOVERY, $3, $4, values_of(1, $5, $5)); }
  | '(' REMOVAL port_tchk port_tchk rvalue ')'
      { $$ = sdf_entry(SDF_REMOVAL, $3, $4, values_of(1, $5, $5)); }
  | '(' RECREM port_tchk port_tchk rvalue rvalue ')'
      { $$ = two_limit(SDF_RECREM, $3, $4, $5, $6); }
  | '(' RECREM port_tchk port_tchk rvalue rvalue scond ')'
      { $$ = with_conditions(two_limit(SDF_RECREM, $3, $4, $5, $6), $7, nullptr); }
  | '(' RECREM port_tchk port_tchk rvalue rvalue ccond ')'
      { $$ = with_conditions(two_limit(SDF_RECREM, $3, $4, $5, $6), nullptr, $7); }
  | '(' RECREM port_tchk port_tchk rvalue rvalue scond ccond ')'
      { $$ = with_conditions(two_limit(SDF_RECREM, $3, $4, $5, $6), $7, $8); }
  | '(' SKEW port_tchk port_tchk rvalue ')' { $$ = sdf_entry(SDF_SKEW, $3, $4, values_of(1, $5, $5)); }
  | '(' TIMESKEW port_tchk port_tchk rvalue ')'
      { $$ = sdf_entry(SDF_TIMESKEW, $3, $4, values_of(1, $5, $5)); }
  | '(' FULLSKEW port_tchk port_tchk rvalue ')'
      { $$ = sdf_entry(SDF_FULLSKEW, $3, $4, values_of(1, $5, $5)); }
  | '(' BIDIRECTSKEW port_tchk port_tchk rvalue rvalue ')'
      { $$ = two_limit(SDF_BIDIRECTSKEW, $3, $4, $5, $6); }
  | '(' WIDTH port_tchk value ')' { $$ = sdf_entry(SDF_WIDTH, $3, nullptr, values_of(1, $4, $4)); }
  | '(' PERIOD port_tchk value ')' { $$ = sdf_entry(SDF_PERIOD, $3, nullptr, values_of(1, $4, $4)); }
  | '(' NOCHANGE port_tchk port_tchk rvalue rvalue ')'
      {
        if ($3->edge == SDF_EDGE_NONE) sdf_action_message(MSGNO_SDF_NO_EDGE);
        $$ = two_limit(SDF_NOCHANGE, $3, $4, $5, $6);
      }
  ;

port_tchk
  : port_spec
  | '(' COND qstring timing_check_condition port_spec ')' { $5->cond = $4; $$ = $5; }
  ;

scond : '(' SCOND qstring timing_check_condition ')' { $$ = $4; } ;
ccond : '(' CCOND qstring timing_check_condition ')' { $$ = $4; } ;

timing_check_condition
  : scalar_port { $$ = scalar_cond($1, -1, -1); }
  | '!' scalar_port { $$ = scalar_cond($2, SDF_OP_NOT, -1); }
  | '~' scalar_port { $$ = scalar_cond($2, SDF_OP_BNOT, -1); }
  | scalar_port equality_operator scalar_constant { $$ = scalar_cond($1, $2, $3); }
  | '(' timing_check_condition ')' { $$ = $2; }
  ;

scalar_port : port_path ;

equality_operator
  : SDFEQ { $$ = SDF_OP_EQ; }
  | SDFNEQ { $$ = SDF_OP_NE; }
  | XEQ { $$ = SDF_OP_EQ3; }
  | XNEQ { $$ = SDF_OP_NE3; }
  ;

scalar_constant
  : SCALAR_CONSTANT
  | LITERAL_0 { $$ = 0; }
  | LITERAL_1 { $$ = 1; }
  ;

cns_def
  : '(' PATHCONSTRAINT port_instance port_instances rvalue rvalue ')'
  | '(' PATHCONSTRAINT '(' NAME qstring ')' port_instance port_instances rvalue rvalue ')'
  | '(' PERIODCONSTRAINT port_instance value ')'
  | '(' PERIODCONSTRAINT port_instance value '(' EXCEPTION exception_instances ')' ')'
  | '(' SUM constraint_path constraint_paths rvalue ')'
  | '(' SUM constraint_path constraint_paths rvalue rvalue ')'
  | '(' DIFF constraint_path constraint_path rvalue ')'
  | '(' DIFF constraint_path constraint_path rvalue value ')'
  | '(' SKEWCONSTRAINT port_spec value ')'
  ;

port_instances
  : port_instance
  | port_instances port_instance
  ;

exception_instances
  : exception_instance
  | exception_instances exception_instance
  ;

exception_instance
  : '(' INSTANCE ')'
  | '(' INSTANCE path ')'
  ;

constraint_path : '(' port_instance port_instance ')' ;

constraint_paths
  : constraint_path
  | constraint_paths constraint_path
  ;

te_defs
  : te_def
  | te_defs te_def
  ;

te_def
  : cns_def
  | '(' ARRIVAL port_instance rvalue rvalue rvalue rvalue ')'
  | '(' ARRIVAL '(' edge port_instance ')' port_instance rvalue rvalue rvalue rvalue ')'
  | '(' DEPARTURE port_instance rvalue rvalue rvalue rvalue ')'
  | '(' DEPARTURE '(' edge port_instance ')' port_instance rvalue rvalue rvalue rvalue ')'
  | '(' SLACK port_instance rvalue rvalue rvalue rvalue ')'
  | '(' SLACK port_instance rvalue rvalue rvalue rvalue number ')'
  | '(' WAVEFORM port_instance number edge_pairs ')'
  ;

edge_pairs
  : edge_pair
  | edge_pairs edge_pair
  ;

edge_pair : edge_value edge_value ;

edge_value
  : '(' edge rnumber ')'
  | '(' edge rnumber rnumber ')'
  ;

cond_port_expression
  : simple_expression
  | '(' cond_port_expression ')' { $$ = wrapped(SDF_OP_OPEN, $2, SDF_OP_CLOSE); }
  | unary_operator '(' cond_port_expression ')'
      { $$ = joined(op_list($1), wrapped(SDF_OP_OPEN, $3, SDF_OP_CLOSE)); }
  | cond_port_expression binary_operator cond_port_expression %prec OP_PREC
      { $$ = joined(joined($1, op_list($2)), $3); }
  ;

simple_expression
  : port { $$ = port_token($1); }
  | unary_operator port { $$ = joined(op_list($1), port_token($2)); }
  | scalar_constant { $$ = const_token($1); }
  | unary_operator scalar_constant { $$ = joined(op_list($1), const_token($2)); }
  | simple_expression '?' simple_expression ':' simple_expression
      { $$ = joined(joined(joined(joined($1, op_list(SDF_OP_QUESTION)), $3), op_list(SDF_OP_COLON)), $5); }
  | '{' simple_expression concat_rest '}'
      { $$ = wrapped(SDF_OP_LBRACE, joined($2, $3), SDF_OP_RBRACE); }
  | '{' simple_expression '{' simple_expression concat_rest '}' '}'
      {
        SdfList inner = wrapped(SDF_OP_LBRACE, joined($4, $5), SDF_OP_RBRACE);
        $$ = wrapped(SDF_OP_LBRACE, joined($2, inner), SDF_OP_RBRACE);
      }
  ;

concat_rest
  : %empty { $$ = SdfList{nullptr, nullptr}; }
  | concat_rest ',' simple_expression { $$ = joined(joined($1, op_list(SDF_OP_COMMA)), $3); }
  ;

unary_operator
  : '!' { $$ = SDF_OP_NOT; }
  | '~' { $$ = SDF_OP_BNOT; }
  | '+' { $$ = SDF_OP_PLUS; }
  | '-' { $$ = SDF_OP_MINUS; }
  | '&' { $$ = SDF_OP_BAND; }
  | NAND { $$ = SDF_OP_NAND; }
  | '|' { $$ = SDF_OP_BOR; }
  | NOR { $$ = SDF_OP_NOR; }
  | '^' { $$ = SDF_OP_BXOR; }
  | XORN { $$ = SDF_OP_BXNOR; }
  | NXOR { $$ = SDF_OP_XNOR; }
  ;

binary_operator
  : '+' { $$ = SDF_OP_PLUS; }
  | '-' { $$ = SDF_OP_MINUS; }
  | '*' { $$ = SDF_OP_MUL; }
  | '/' { $$ = SDF_OP_DIV; }
  | '%' { $$ = SDF_OP_MOD; }
  | SDFEQ { $$ = SDF_OP_EQ; }
  | SDFNEQ { $$ = SDF_OP_NE; }
  | XEQ { $$ = SDF_OP_EQ3; }
  | XNEQ { $$ = SDF_OP_NE3; }
  | ANDBOOLEAN { $$ = SDF_OP_AND; }
  | ORBOOLEAN { $$ = SDF_OP_OR; }
  | '<' { $$ = SDF_OP_LT; }
  | LTE { $$ = SDF_OP_LE; }
  | '>' { $$ = SDF_OP_GT; }
  | GTE { $$ = SDF_OP_GE; }
  | '&' { $$ = SDF_OP_BAND; }
  | '|' { $$ = SDF_OP_BOR; }
  | '^' { $$ = SDF_OP_BXOR; }
  | XORN { $$ = SDF_OP_BXNOR; }
  | NXOR { $$ = SDF_OP_XNOR; }
  | SHIFTR { $$ = SDF_OP_SHR; }
  | SHIFTL { $$ = SDF_OP_SHL; }
  ;

/* port_spec and port_instance spell a port path out (port, or a prefix
** and a port) instead of deriving one: a reduction less a port. */
port_spec
  : port
  | path_prefix port { $$ = with_prefix($1, $2); }
  | '(' edge port_path ')' { $3->edge = $2; $$ = $3; }
  ;

edge
  : EDGE_IDENTIFIER { $$ = $1.code; }
  | LITERAL_01 { $$ = SDF_EDGE_01; }
  | LITERAL_10 { $$ = SDF_EDGE_10; }
  ;

port_instance
  : port
  | path_prefix port { $$ = with_prefix($1, $2); }
  | '(' INSTANCE ')' port_path { $$ = $4; }
  | '(' INSTANCE path ')' port_path { $$ = with_prefix($3, $5); }
  ;

port_path
  : port
  | path_prefix port { $$ = with_prefix($1, $2); }
  ;

port
  : identifier { $$ = sdf_port_ref($1, nullptr); }
  | identifier '[' inumber ']' { $$ = sdf_port_ref($1, sdf_range($3, $3, 1)); }
  | identifier '[' inumber ':' inumber ']' { $$ = sdf_port_ref($1, sdf_range($3, $5, 0)); }
  ;

/* The components of a prefix with their divider, each in one reduction. */
path_prefix
  : identifier '.' { hierarchy_character('.'); $$ = sdf_list_of(const_cast<char *>($1)); }
  | identifier '/' { hierarchy_character('/'); $$ = sdf_list_of(const_cast<char *>($1)); }
  | identifier '[' inumber ']' '.'
      { hierarchy_character('.'); $$ = sdf_list_of(const_cast<char *>(indexed_component($1, $3))); }
  | identifier '[' inumber ']' '/'
      { hierarchy_character('/'); $$ = sdf_list_of(const_cast<char *>(indexed_component($1, $3))); }
  | path_prefix identifier '.'
      { hierarchy_character('.'); $$ = $1; sdf_list_push(&$$, const_cast<char *>($2)); }
  | path_prefix identifier '/'
      { hierarchy_character('/'); $$ = $1; sdf_list_push(&$$, const_cast<char *>($2)); }
  | path_prefix identifier '[' inumber ']' '.'
      {
        hierarchy_character('.');
        $$ = $1;
        sdf_list_push(&$$, const_cast<char *>(indexed_component($2, $4)));
      }
  | path_prefix identifier '[' inumber ']' '/'
      {
        hierarchy_character('/');
        $$ = $1;
        sdf_list_push(&$$, const_cast<char *>(indexed_component($2, $4)));
      }
  ;

path
  : path_last { $$ = sdf_list_of(const_cast<char *>($1)); }
  | path_prefix path_last { $$ = $1; sdf_list_push(&$$, const_cast<char *>($2)); }
  ;

path_last
  : identifier
  | identifier '[' inumber ']' { $$ = indexed_component($1, $3); }
  ;

identifier
  : IDENTIFIER
  | EDGE_IDENTIFIER { $$ = $1.text; }
  | ARRIVAL
  | CELL
  | CELLTYPE
  | CCOND
  | COND
  | CONDELSE
  | CORRELATION
  | DELAY
  | DELAYFILE
  | DEPARTURE
  | DEVICE
  | DIFF
  | DIVIDER
  | EXCEPTION
  | GLOBALPATHPULSE
  | HOLD
  | INCREMENT
  | INSTANCE
  | INTERCONNECT
  | IOPATH
  | NAME
  | NETDELAY
  | NOCHANGE
  | PATHCONSTRAINT
  | PATHPULSE
  | PATHPULSEPERCENT
  | PERIOD
  | PERIODCONSTRAINT
  | PORT
  | PROGRAM
  | RECOVERY
  | RECREM
  | REMOVAL
  | RETAIN
  | SDFABSOLUTE
  | SDFDATE
  | SDFDESIGN
  | SDFPROCESS
  | SDFVERSION
  | SETUP
  | SETUPHOLD
  | SKEW
  | TIMESKEW
  | FULLSKEW
  | BIDIRECTSKEW
  | SKEWCONSTRAINT
  | SLACK
  | SUM
  | TEMPERATURE
  | TIMESCALE
  | TIMINGCHECK
  | TIMINGENV
  | VENDOR
  | VERSION
  | VOLTAGE
  | WAVEFORM
  | WIDTH
  ;

%%

/* The names of the token table in messages. */
static const char *token_name(yysymbol_kind_t kind)
{
  if (kind == YYSYMBOL_YYEOF) return "$end";
  if (kind == YYSYMBOL_YYUNDEF) return "$undefined";
  return yysymbol_name(kind);
}

void sdf_report_syntax_error(const char *message)
{
  if (sdf_ctx.syntax_error) return;
  sdf_ctx.syntax_error = 1;
  const char *text = sdf_token_text();
  int length = sdf_token_length();
  int line = sdf_ctx.line;
  if (sdf_at_eof || (length > 0 && memchr(text, '\n', length))) line--;
  int shown = 0;
  while (shown < length && shown < 20 && text[shown] != '\n') shown++;
  if (length > 0)
    rt_transcript_printf("** Error: %s(%d): near \"%.*s\": %s\n", sdf_ctx.source, line, shown, text,
                         message);
  else
    rt_transcript_printf("** Error: %s(%d): %s\n", sdf_ctx.source, line, message);
}

static void sdf_yyerror(const char *message) { sdf_report_syntax_error(message); }

static int yyreport_syntax_error(const yypcontext_t *context)
{
  enum { kMostExpected = 4 };
  yysymbol_kind_t expected[kMostExpected];
  int n = yypcontext_expected_tokens(context, expected, kMostExpected);
  if (n < 0) {
    sdf_report_syntax_error("syntax error");
    return 0;
  }
  SdfText message;
  message += "syntax error, unexpected ";
  message += token_name(yypcontext_token(context));
  for (int i = 0; i < n; i++) {
    message += i == 0 ? ", expecting " : " or ";
    message += token_name(expected[i]);
  }
  sdf_report_syntax_error(message.c_str());
  return 0;
}

int sdf_timescale_code(const char *word)
{
  static const char *const words[] = {"1fs", "10fs", "100fs", "1ps", "10ps", "100ps",
                                      "1ns", "10ns", "100ns", "1us", "10us", "100us",
                                      "1ms", "10ms", "100ms", "1s",  "10s",  "100s"};
  for (int i = 0; i < 18; i++)
    if (strcmp(word, words[i]) == 0) return i;
  return -1;
}
