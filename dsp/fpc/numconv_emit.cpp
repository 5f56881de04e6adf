/*
 * The VHDL and Verilog emitters.
 */
#include "numconv.h"

#include <cctype>
#include <cstring>
#include <string>

bool emit_name_is_legal(const char *name, bool verilog)
{
    if (!isalpha((unsigned char)name[0]) && !(verilog && name[0] == '_'))
        return false;
    for (const char *p = name; *p; p++) {
        if (!isalnum((unsigned char)*p) && *p != '_' && !(verilog && *p == '$'))
            return false;
        if (!verilog && p[0] == '_' && p[1] == '_')
            return false;
    }
    if (!verilog && name[strlen(name) - 1] == '_')
        return false;
    return true;
}

static void write_stub(const char *base, const char *ext)
{
    std::string path = std::string(base) + ext;
    FILE *f = fopen(path.c_str(), "w");
    if (!f)
        numconv_refuse("Can't open output file %s", path.c_str());
    fclose(f);
}

void emit_vhdl(const char *base_name)
{
    write_stub(base_name, ".vhd");
}

void emit_verilog(const char *base_name)
{
    write_stub(base_name, ".v");
}
