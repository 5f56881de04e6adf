// Names of generated modules and instances.  A name made from the user's
// design file is written unchanged when it is a simple Verilog identifier
// and as an escaped identifier (backslash, name, blank) otherwise, so
// that a base such as "lp.fir" still gives a module that tools can read.
#pragma once

#include <string>

// True for [A-Za-z_][A-Za-z0-9_$]* that is not a Verilog keyword.
bool is_simple_verilog_ident(const std::string &name);

// name as it must be written in Verilog text.  Characters that cannot
// stand in an escaped identifier (white space, control characters) become
// '_'; an empty name becomes "\_ ".
std::string verilog_ident(const std::string &name);

// True for the name of a cell of the library that the netlists
// instantiate: no module of the design may have it.
bool is_cell_name(const std::string &name);
