// The makefile writer of hdrules over entries built here, as the reading
// side would make them: names, grouping, wrapping and the golden layouts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "hdrules_make.h"
#include "msg.h"
#include "sys.h"

namespace {

// Builds library entries in memory, has them grouped into rules and written as a makefile to a
// temporary stream, and compares the text with golden files or with expected fragments. The
// entries, the recorded libraries and the switches live in global state of the hdrules code, so
// each test begins with hdrules_init. After that the order is libraries and entries, then
// dependencies and switches, then grouping, then writing. The log goes through another global,
// log_stream, which is redirected for the length of a write and then put back.
std::string golden_dir()
{
    return KVO_SOURCE_DIR "/src/util/tests/golden/";
}

// A file that cannot be opened gives an empty string, so a missing golden file shows up as a
// mismatch. Binary mode keeps the line ends as they are on disk.
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The current position is taken as the length, so the stream must still stand at its end, as it
// does right after writing. The caller keeps the stream and closes it.
std::string stream_text(FILE *f)
{
    fflush(f);
    long n = ftell(f);
    std::string text((size_t)n, '\0');
    rewind(f);
    size_t got = fread(&text[0], 1, (size_t)n, f);
    text.resize(got);
    return text;
}

// Makes an entry that counts as found. A non-empty sec makes it a secondary unit, so "top" with
// "rtl" gets the path rest "/top/rtl", and "top" alone gets "/top". A null source leaves both
// lists without an addition, and null options leave that field as hdrules_new_entry set it.
HdrulesEntry *unit(const char *lib, const char *libpath, const char *name, const char *sec,
                   int compiler, const char *source, const char *options, int own = 1)
{
    HdrulesEntry *e = hdrules_new_entry(lib, libpath, name, sec);
    // Only the address is used, and all entries made here share it. The entry "missing" in
    // build_library is made without one.
    static int fake;
    e->unit = &fake;
    e->own = own;
    e->compiler = compiler;
    e->form = sec[0] ? HDRULES_SECONDARY : HDRULES_PRIMARY;
    std::string rest = std::string("/") + name + (sec[0] ? std::string("/") + sec : "");
    hdrules_set_path(e, rest.c_str());
    if (source) {
        // Each list gets its own copy of the string.
        ilist_push_back(e->sources, hdrules_strdup(source));
        ilist_push_back(e->prerequisites, hdrules_strdup(source));
    }
    if (options)
        e->options = hdrules_strdup(options);
    e->options_from_catalogue = 1;
    return e;
}

// The library of the end-to-end fixtures in memory: a package, an entity
// with two architectures, two Verilog modules with equal options, a unit
// of a second library, a missing unit and an optimized design.
void build_library()
{
    // The golden test comes through here once for each layout in the same process, so entries and
    // switches of the layout before must not carry over.
    hdrules_init();
    hdrules_record_library("work", "/home/ann/proj/work", "/home/ann/proj/work");
    HdrulesEntry *pkg = unit("work", "/home/ann/proj/work", "types_pkg", "", HDRULES_VHDL,
                             "/home/ann/proj/src/vhdl/types_pkg.vhd", "-93");
    HdrulesEntry *top = unit("work", "/home/ann/proj/work", "top", "", HDRULES_VHDL,
                             "/home/ann/proj/src/vhdl/top.vhd", nullptr);
    top->lrm = '1';
    HdrulesEntry *rtl = unit("work", "/home/ann/proj/work", "top", "rtl", HDRULES_VHDL,
                             "/home/ann/proj/src/vhdl/top.vhd", nullptr);
    rtl->lrm = '1';
    HdrulesEntry *gate = unit("work", "/home/ann/proj/work", "top", "gate", HDRULES_VHDL,
                              "/home/ann/proj/src/vhdl/top_gate_level_netlist.vhd",
                              "-2008 -quiet -explicit \"-define WIDTH=8\"");
    // Goes into the sources alone, so gate has two sources but only one prerequisite.
    ilist_push_back(gate->sources, hdrules_strdup("/home/ann/proj/src/vhdl/top_gate_timing.vhd"));
    HdrulesEntry *m1 = unit("work", "/home/ann/proj/work", "fifo", "", HDRULES_VERILOG,
                            "/home/ann/proj/src/verilog/fifo.v", "-sv +define+DEPTH=16");
    HdrulesEntry *m2 = unit("work", "/home/ann/proj/work", "ram#2", "", HDRULES_VERILOG,
                            "/home/ann/proj/src/verilog/ram.v", "-sv +define+DEPTH=16");
    // The Verilog pair was compiled by one command recorded in "_hdrules".
    for (HdrulesEntry *m : {m1, m2}) {
        // Replaces the options given to unit() above. Both modules get the same text, which names
        // both source files.
        m->options = hdrules_strdup(
            "-sv /home/ann/proj/src/verilog/ram.v /home/ann/proj/src/verilog/fifo.v");
        m->options_from_catalogue = 0;
        // A prerequisite that is not a source, the reverse of the second file of gate.
        ilist_push_back(m->prerequisites, hdrules_strdup("/home/ann/proj/src/verilog/defs.vh"));
    }
    HdrulesEntry *opt =
        unit("work", "/home/ann/proj/work", "top_opt", "", HDRULES_VHDL, nullptr, nullptr);
    // Set after unit(), which has already chosen the primary form because sec is empty.
    opt->form = HDRULES_OPTIMIZED;
    opt->tune_options = hdrules_strdup("+acc");
    opt->tops = hdrules_strdup("work.top\\(rtl\\)");
    // Dependencies, made after the library's own units.
    hdrules_record_library("ip", "/opt/site/iplib", "$SITE/iplib");
    HdrulesEntry *util =
        unit("ip", "/opt/site/iplib", "util", "", HDRULES_VHDL, nullptr, nullptr, 0);
    HdrulesEntry *gone = hdrules_new_entry("work", "/home/ann/proj/work", "missing", "");
    // The first entry depends on the second: the architecture rtl, for example, needs its entity
    // top.
    hdrules_add_entry_dependency(top, util);
    hdrules_add_entry_dependency(rtl, pkg);
    hdrules_add_entry_dependency(rtl, top);
    hdrules_add_entry_dependency(gate, pkg);
    hdrules_add_entry_dependency(gate, top);
    hdrules_add_entry_dependency(m2, gone);
    hdrules_add_entry_dependency(opt, rtl);
    hdrules_add_entry_dependency(opt, m1);
    (void)m1;
}

struct Written {
    std::string makefile;
    std::string log;
    int missing_lines;
};

// The switches are applied after build_library, whose hdrules_init would come too late for them
// otherwise, and before grouping, so that both grouping and writing see them.
Written write_library(void (*switches)())
{
    build_library();
    switches();
    FILE *log = tmpfile();
    FILE *saved = log_stream;
    log_stream = log;
    FILE *out = tmpfile();
    hdrules_group_rules();
    // EXPECT rather than ASSERT lets the function go on after a failure, so that log_stream is
    // still restored.
    EXPECT_EQ(hdrules_write_makefile(out), 0);
    log_stream = saved;
    Written w{stream_text(out), stream_text(log), 0};
    // Stepping one character past each match keeps find from returning the same place again.
    for (size_t at = 0; (at = w.log.find("Could not find", at)) != std::string::npos; at++)
        w.missing_lines++;
    fclose(out);
    fclose(log);
    return w;
}

class HdrulesMake : public testing::Test {
protected:
    void SetUp() override { msg_init(TOOL_HDRULES); }
};

TEST_F(HdrulesMake, GoldenLayouts)
{
    // A plain function pointer accepts only lambdas without captures, so a case can act only
    // through global state.
    struct Case {
        const char *golden;
        void (*switches)();
    } cases[] = {
        {"default.mk", [] {}},
        {"nolinewrap.mk", [] { hdrules.linewrap = 0; }},
        {"split.mk", [] { hdrules.split_hdveri_rules = 1; }},
        {"weak.mk", [] { hdrules.weak_hdveri_depends = 1; }},
        {"cygdrive.mk",
         [] {
             hdrules.cygdrive = 1;
             hdrules_record_library("ext", "D:/vendor/ext", "D:/vendor/ext");
             hdrules_record_library("site", "C:\\site\\lib", "$SITE/lib");
         }},
    };
    for (const Case &c : cases) {
        Written w = write_library(c.switches);
        // With this variable set, even to an empty value, the golden files in the source tree are
        // rewritten and no check in this loop runs.
        if (getenv("HDRULES_REGOLD")) {
            std::ofstream(golden_dir() + c.golden, std::ios::binary) << w.makefile;
            continue;
        }
        EXPECT_EQ(w.makefile, read_file(golden_dir() + c.golden)) << c.golden;
        // Once in the unit paths and once among the optimized-design rules.
        EXPECT_EQ(w.missing_lines, 2) << w.log;
        EXPECT_NE(w.log.find("Could not find /home/ann/proj/work.missing."), std::string::npos)
            << w.log;
    }
}

TEST_F(HdrulesMake, NamesAndPaths)
{
    hdrules_init();
    StrBuf b;
    dstr_init(&b, nullptr, nullptr, nullptr);
    // The library name is put in upper case and '#', octal 043, becomes "@043". The "2" that
    // follows is the rest of the name, which gives "ram@0432".
    hdrules_make_name(&b, "mylib", "ram#2", "");
    EXPECT_STREQ(dstr_text(&b), "MYLIB__ram@0432");
    hdrules_make_name(&b, "work", "top", "rtl");
    EXPECT_STREQ(dstr_text(&b), "WORK__top__rtl");
    dstr_set(&b, "");
    hdrules_escape_name(&b, "a\001b\177");
    EXPECT_STREQ(dstr_text(&b), "a@001b@177");
    // With cygdrive on, a drive letter is lowered and backslashes become slashes, but a bare "C:"
    // with no path after it stays as it is.
    struct {
        const char *path;
        int cygdrive;
        const char *want;
    } paths[] = {
        {"C:/designs/lib", 1, "/cygdrive/c/designs/lib"},
        {"C:\\designs\\lib", 1, "/cygdrive/c/designs/lib"},
        {"C:/designs/lib", 0, "C:/designs/lib"},
        {"C:", 1, "C:"},
        {"/a/my\\ file.vhd", 0, "/a/my\\ file.vhd"},
    };
    for (auto &p : paths) {
        hdrules_make_path(&b, p.path, p.cygdrive);
        EXPECT_STREQ(dstr_text(&b), p.want) << p.path;
    }
    hdrules_escape_spaces(&b, "my file a.vhd");
    EXPECT_STREQ(dstr_text(&b), "my\\ file\\ a.vhd");
    dstr_free(&b);
}

// Long options break only at blanks outside quotes; a shell word in a
// recipe is quoted and '$' reaches the shell literally.
TEST_F(HdrulesMake, RecipeWords)
{
    hdrules_init();
    hdrules_record_library("mylib", "/l", "/l");
    HdrulesEntry *e = unit("mylib", "/l", "u", "", HDRULES_VHDL, "/s/we$ird\\ name.vhd",
                           "-quiet \"-define A B C D E F G H I J K L M N O P\" -x;rm -y");
    (void)e;
    FILE *out = tmpfile();
    hdrules_group_rules();
    ASSERT_EQ(hdrules_write_makefile(out), 0);
    std::string mk = stream_text(out);
    fclose(out);
    // In the prerequisite make turns "$$" into '$'. In the recipe make turns "\$$" into "\$",
    // which the shell then reads as a plain '$'. The ';' in "-x;rm" would end the command if the
    // word were not quoted.
    EXPECT_NE(
        mk.find("$(MYLIB__u) : /s/we$$ird\\ name.vhd\n"
                "\t$(HDVHD) -work mylib -quiet \"-define A B C D E F G H I J K L M N O P\" \\\n"
                "\t\t \"-x;rm\" -y /s/we\\$$ird\\ name.vhd\n"),
        std::string::npos)
        << mk;
}

} // namespace
