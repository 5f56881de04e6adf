// One table of names for the tests of the programs that write a name a
// user chose into HDL, scripts or MATLAB (tapemit's design name, numconv's
// ports, signals and design name): the keywords of every language and
// tool the project tests with, and a name of every class of character a
// file name can hold.  Each program's tests add the modules of its own
// models, and say which names it writes and which it refuses.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

// The keywords of IEEE 1800-2017, those of 1364-2005 among them, C's
// keywords left out (c_systemverilog_words holds those).
inline const char *const systemverilog_words =
    "accept_on alias always always_comb always_ff always_latch and assert assign assume "
    "automatic before begin bind bins binsof bit buf bufif0 bufif1 byte casex casez cell "
    "chandle checker class clocking cmos config constraint context cover covergroup coverpoint "
    "cross deassign defparam design disable dist edge end endcase endchecker endclass "
    "endclocking endconfig endfunction endgenerate endgroup endinterface endmodule endpackage "
    "endprimitive endprogram endproperty endspecify endsequence endtable endtask event "
    "eventually expect export extends final first_match force foreach forever fork forkjoin "
    "function generate genvar global highz0 highz1 iff ifnone ignore_bins illegal_bins "
    "implements implies import incdir include initial inout input inside instance integer "
    "interconnect interface intersect join join_any join_none large let liblist library local "
    "localparam logic longint macromodule matches medium modport module nand negedge nettype "
    "new nexttime nmos nor noshowcancelled not notif0 notif1 null or output package packed "
    "parameter pmos posedge primitive priority program property protected pull0 pull1 "
    "pulldown pullup pulsestyle_ondetect pulsestyle_onevent pure rand randc randcase "
    "randsequence rcmos real realtime ref reg reject_on release repeat restrict rnmos rpmos "
    "rtran rtranif0 rtranif1 s_always s_eventually s_nexttime s_until s_until_with scalared "
    "sequence shortint shortreal showcancelled small soft solve specify specparam string "
    "strong strong0 strong1 super supply0 supply1 sync_accept_on sync_reject_on table tagged "
    "task this throughout time timeprecision timeunit tran tranif0 tranif1 tri tri0 tri1 "
    "triand trior trireg type unique unique0 until until_with untyped use uwire var vectored "
    "virtual wait wait_order wand weak weak0 weak1 wildcard wire with within wor xnor xor";
// The keywords of C that are SystemVerilog keywords too.
inline const char *const c_systemverilog_words =
    "break case const continue default do else enum extern for if int return signed static "
    "struct typedef union unsigned void while";
// What iverilog reserves in every generation (bool, wreal) and
// verilator's built-in classes.
inline const char *const simulator_words = "bool wreal mailbox process semaphore";
// The keywords of Verilog-AMS (iverilog -gverilog-ams).
inline const char *const ams_words =
    "abs absdelay abstol ac_stim access acos acosh aliasparam analog analysis asin asinh atan "
    "atan2 atanh branch ceil connect connectmodule connectrules continuous cos cosh ddt "
    "ddt_nature ddx discipline discrete domain driver_update endconnectrules enddiscipline "
    "endnature endparamset exclude exp final_step flicker_noise floor flow from ground hypot "
    "idt idt_nature idtmod inf initial_step laplace_nd laplace_np laplace_zd laplace_zp "
    "last_crossing limexp ln log max merged min nature net_resolution noise_table paramset "
    "potential pow resolveto sin sinh slew split sqrt tan tanh timer transition units "
    "white_noise zi_nd zi_np";
// The reserved words of VHDL-2008 and its PSL words.
inline const char *const vhdl_words =
    "abs access after alias all and architecture array assert attribute begin block body "
    "buffer bus case component configuration constant disconnect downto else elsif end "
    "entity exit file for function generate generic group guarded if impure in inertial "
    "inout is label library linkage literal loop map mod nand new next nor not null of on "
    "open or others out package port postponed procedure process pure range record "
    "register reject rem report return rol ror select severity signal shared sla sll sra "
    "srl subtype then to transport type unaffected units until use variable wait when "
    "while with xnor xor context force release parameter protected default assume cover "
    "property sequence restrict fairness strong vunit vmode vprop";
// The keywords of octave (iskeyword) and MATLAB.
inline const char *const matlab_words =
    "__FILE__ __LINE__ arguments break case catch classdef continue do else elseif end "
    "end_try_catch end_unwind_protect endarguments endclassdef endenumeration endevents endfor "
    "endfunction endif endmethods endparfor endproperties endspmd endswitch endwhile "
    "enumeration events for function global if methods otherwise parfor persistent "
    "properties return spmd switch try until unwind_protect unwind_protect_cleanup while";

// A name of each class of character: those Verilog, Tcl, MATLAB or a
// shell treat specially, digits first, non-ASCII letters, control
// characters, the empty name.
inline const std::vector<std::string> &character_class_names()
{
    static const std::vector<std::string> names = {
        "a-b",
        "2x",
        "a$b",
        "a.b",
        "a b",
        "\xc3\xb1"
        "and\xc3\xba",                                      // ñandú
        "\xd1\x84\xd0\xb8\xd0\xbb\xd1\x8c\xd1\x82\xd1\x80", // фильтр
        "a\tb",
        "a\\b",
        "a\"b",
        "",
        "-a",
        "a)",
        "a(b)",
        "a{b}",
        "a}",
        "$a",
        "a[b]",
        "[exit]",
        "a;b",
        "#a",
        "a+b",
        "a'b",
        "a`b",
        "a%b",
        "a~b",
        "a@b",
        "a=b",
        "a,b",
        "a:b",
        "a*b",
        "a?b",
        "a!b",
        "a&b",
        "a|b",
        "a^b",
        "a<b>",
        "a\x7f",
        "_a",
        "a_",
        "A",
        "Lp_2"};
    return names;
}

// The words of a space-separated list.
inline std::vector<std::string> words_of(const char *text)
{
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string w; in >> w;)
        v.push_back(w);
    return v;
}

// Every keyword list's words and every character class's name, each once.
inline std::vector<std::string> design_name_table()
{
    std::vector<std::string> all;
    auto add = [&](const std::string &w) {
        for (const std::string &seen : all)
            if (seen == w)
                return;
        all.push_back(w);
    };
    for (const char *list : {systemverilog_words, c_systemverilog_words, simulator_words, ams_words,
                             vhdl_words, matlab_words})
        for (const std::string &w : words_of(list))
            add(w);
    for (const std::string &n : character_class_names())
        add(n);
    return all;
}

} // namespace testsupport
