// Names of generated modules and instances.  A name made from the user's
// design file is written unchanged when it is a simple Verilog identifier
// and as an escaped identifier (backslash, name, blank) otherwise, so
// that a base such as "lp.fir" still gives a module that tools can read.
#pragma once

#include <string>

// True for [A-Za-z_][A-Za-z0-9_$]* that is neither a Verilog keyword nor
// a word that iverilog or verilator reserves (the SystemVerilog keywords
// among them).
bool is_simple_verilog_ident(const std::string &name);

// name as it must be written in Verilog text.  Characters that cannot
// stand in an escaped identifier (white space, control characters) become
// '_'; an empty name becomes "\_ ".  A design name never holds them: the
// run refuses it first.
std::string verilog_ident(const std::string &name);

// text as the inside of a Verilog string literal (a file name): '\' and
// '"' escaped, any byte outside printable ASCII as an octal escape.
std::string verilog_string(const std::string &text);

// True for the name of a cell of the library that the netlists
// instantiate, or of a helper module of the project's models of those
// cells: no module of the design may have it.
bool is_cell_name(const std::string &name);
