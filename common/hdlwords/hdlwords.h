// The words that the Verilog tools the project tests with (iverilog in
// every language generation, verilator) reserve: the keywords of
// Verilog-2005 and of SystemVerilog, and the tools' own.  One table for
// every program that writes a name a user chose into Verilog: a design
// name is escaped or refused by it, a port name refused.
#pragma once

#include <string>

// True for a word that a Verilog tool reserves, compared as written.
bool verilog_word_reserved(const std::string &name);
