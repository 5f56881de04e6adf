// hdstub end to end: component declarations from the VHDL text stored with
// Verilog and SystemC units in libraries of each store kind, the port-type
// rewrites, the header and line rules, the statuses, and GHDL elaborating
// the printed component against an entity with the same ports.
#include <gtest/gtest.h>

#include <filesystem>

#include "damaged_db.h"
#include "tool_run.h"

using namespace tooltest;
namespace fsys = std::filesystem;

namespace {

// Compared character for character: a help request must print it on standard output with status 0,
// a wrong command line on standard error with status 1.
const char kUsage[] =
    "Usage: hdstub [options] <module>\n"
    "Options: -help                            Print this message\n"
    "         -tarvenixini <ini_filepath>      Path to tarvenix.ini\n"
    "         -lib <name>                      Library name (default is work)\n"
    "         -s                               Generate std_logic port types (default)\n"
    "         -b                               Generate bit port types\n"
    "         -v                               Generate vl_logic port types\n"
    "         -bool                            Generate boolean port types\n";

// Holds one case for each rule: the lines before "entity" and the two attribute lines must vanish,
// the carriage return after the data port must not reach the output, and the level port has a type
// that the bit and logic modes leave alone. The last port has no ';' after its type, which matters
// for "-bool".
const char kPrimary[] = "library verilog;\n"
                        "use verilog.vl_types.all;\n"
                        "entity mymod is\n"
                        "    generic(\n"
                        "        WIDTH           : integer := 8\n"
                        "    );\n"
                        "    port(\n"
                        "        clk             : in     vl_logic;\n"
                        "        data            : in     vl_logic_vector(7 downto 0);\r\n"
                        "        level           : in     vl_real;\n"
                        "        q               : out    vl_logic\n"
                        "    );\n"
                        "    attribute kvo_svvh_generic_type of WIDTH : constant is 1;\n"
                        "    attribute _kvo_vect_attrib of data : signal is \"x\";\n"
                        "end mymod;\n";

// The expected declaration with the four port lines as given.
std::string component(const std::string &name, const std::string &clk, const std::string &data,
                      const std::string &level, const std::string &q)
{
    // The blank after the name stays from the entity line once its "is" is cut. Each type argument
    // brings its own leading blanks, because a rewrite keeps the column where the type word ends:
    // "in" plus 5 blanks and vl_logic (8) fills 13 columns, as do 4 blanks and std_logic (9) or 10
    // blanks and bit (3).
    return "component " + name +
           " \n    generic(\n        WIDTH           : integer := 8\n    );\n"
           "    port(\n        clk             : in" +
           clk + ";\n        data            : in" + data +
           "(7 downto 0);\n        level           : in" + level +
           ";\n        q               : out" + q + "\n    );\nend component;\n";
}

// The result without a type option and with "-s". vl_real stays, as only "-real" touches it.
const std::string kStd =
    component("mymod", "    std_logic", "    std_logic_vector", "     vl_real", "   std_logic");

// Each test builds its own, so the libraries and the configuration of one test never reach
// another.
struct Fixture {
    TempDir d;
    std::map<std::string, std::string> env{
        {"CORVEL_OVERRIDE", d.dir()}, {"TARVENIX", d.path("tarvenix.ini")}, {"HOME", d.dir()}};
    Fixture()
    {
        // Written before the first library is made, because hdnew runs with TARVENIX naming this
        // file.
        write_file(d.path("tarvenix.ini"), "[library]\n");
        library("work", {});
    }
    // A library made by hdnew (with the options for its store kind) and its
    // units appended to the catalogue.
    void library(const std::string &name, const std::vector<std::string> &options,
                 const std::string &units = "vmymod\nEent\nsscmod\nJcfg\n")
    {
        // An ASSERT that fails here leaves only this method; the test that called it is marked
        // failed but runs on.
        std::vector<std::string> args = options;
        args.push_back(name);
        ASSERT_EQ(run(d.dir(), "hdnew", args, env).status, 0);
        // Appending keeps what hdnew wrote in the catalogue. The first letter of a line gives the
        // unit's type and the rest its name: hdstub takes v (mymod), s (scmod) and J (cfg), and
        // refuses E (ent). The temporary stream closes at the end of the statement, so the units
        // are on disk before the next program starts.
        std::ofstream(d.path(name + "/_info"), std::ios::app) << units;
    }
    // Stores text under a unit's directory through the library's store.
    void store(const std::string &path, int kind, const std::string &text)
    {
        // One scratch file serves every call and is overwritten each time; the helper reads it as
        // standard input.
        write_file(d.path("store.in"), text);
        // The path is relative to the scratch directory and begins with the library's name. The
        // kind must match the way the library was made: 0 for plain, 1 for "-archive", 2 for
        // "-experimentaldb".
        std::string cmd = "cd '" + d.dir() + "' && " + KVO_TEST_DIR + "/store_put_fixture '" +
                          path + "' " + std::to_string(kind) + " < store.in";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    RunResult hdstub(const std::vector<std::string> &args)
    {
        return run(d.dir(), "hdstub", args, env);
    }
};

// All three results are checked even if the first differs, and an empty err demands that nothing
// was written to standard error.
void expect_run(const RunResult &r, int status, const std::string &out, const std::string &err,
                const std::string &what)
{
    EXPECT_EQ(r.status, status) << what;
    EXPECT_EQ(r.out, out) << what;
    EXPECT_EQ(r.err, err) << what;
}

TEST(Hdstub, ComponentFromEachStoreKind)
{
    Fixture f;
    f.library("arch", {"-archive"});
    f.library("db", {"-experimentaldb"});
    f.store("work/mymod/_primary.vhd", 0, kPrimary);
    f.store("arch/mymod/_primary.vhd", 1, kPrimary);
    f.store("db/mymod/_primary.vhd", 2, kPrimary);
    // Without "-lib" the unit is looked up in work, which the fixture has already made.
    expect_run(f.hdstub({"mymod"}), 0, kStd, "", "plain");
    expect_run(f.hdstub({"-lib", "arch", "mymod"}), 0, kStd, "", "archive");
    expect_run(f.hdstub({"-lib", "db", "mymod"}), 0, kStd, "", "database");
}

TEST(Hdstub, PortTypes)
{
    Fixture f;
    f.store("work/mymod/_primary.vhd", 0, kPrimary);
    // Only the vl_logic part of vl_logic_vector is replaced, so the vector gets the same 10 blanks
    // as the scalar and "_vector" follows.
    const std::string bit =
        component("mymod", "          bit", "          bit_vector", "     vl_real", "         bit");
    const std::string vl =
        component("mymod", "     vl_logic", "     vl_logic_vector", "     vl_real", "    vl_logic");
    // "-bit" and "-boolean" act as "-b", while "-bool" is a mode of its own. In that mode only clk
    // changes: data has "_vector" after vl_logic, and q ends its line without a ';'.
    struct Case {
        std::vector<std::string> options;
        std::string out;
    } cases[] = {
        {{"-s"}, kStd},
        {{"-b"}, bit},
        {{"-bit"}, bit},
        {{"-boolean"}, bit},
        // Only a vl_logic right before ';' becomes boolean.
        {{"-bool"},
         component("mymod", "      boolean", "     vl_logic_vector", "     vl_real",
                   "    vl_logic")},
        {{"-v"}, vl},
        {{"-b", "-v"}, vl},
        // Real mode rewrites vl_real and no vl_logic, whatever the type.
        {{"-real", "-b"},
         component("mymod", "     vl_logic", "     vl_logic_vector", "        real",
                   "    vl_logic")},
    };
    // The unit name goes last because hdstub refuses an option after it, as the "mymod -b" case in
    // the Statuses test shows.
    for (const Case &c : cases) {
        std::vector<std::string> args = c.options;
        args.push_back("mymod");
        expect_run(f.hdstub(args), 0, c.out, "", c.options[0]);
    }
}

TEST(Hdstub, HeaderAndLineRules)
{
    Fixture f;
    const std::string pad(600, 'x');
    // A port line past any fixed buffer, with two types: only the first is
    // rewritten; a long comment whose far end holds "end" stays one line.
    const std::string long_port = "        w : in     vl_logic; -- " + pad + " vl_logic";
    // The 7 characters of "    -- " and 504 of 'y' put "end" at offset 511. A reader taking 511
    // characters at a time would begin its next piece with "end of it" and close the component
    // there, losing port q.
    const std::string long_comment = "    -- " + std::string(504, 'y') + "end of it";
    f.store("work/mymod/_primary.vhd", 0,
            "entity mymod is\n    port(clk : in vl_logic;\n" + long_port + "\n" + long_comment +
                "\n        q : out    vl_logic\n    );\nend mymod;\n");
    // The port on the "port(" line itself keeps vl_logic, while the ports on later lines become
    // std_logic and give up one blank each.
    expect_run(f.hdstub({"mymod"}), 0,
               "component mymod \n    port(clk : in vl_logic;\n        w : in    std_logic; -- " +
                   pad + " vl_logic\n" + long_comment +
                   "\n        q : out   std_logic\n    );\nend component;\n",
               "", "port( line and long lines");

    // With "of" the component takes the entity's name, with no blank after it; without "of" it
    // takes the configuration's own name and keeps the blank. Each store call replaces the text of
    // the one before.
    f.store("work/cfg/_primary.vhd", 0, "configuration cfg of top_e is\nend cfg;\n");
    expect_run(f.hdstub({"cfg"}), 0, "component top_e\nend component;\n", "", "configuration");
    f.store("work/cfg/_primary.vhd", 0, "configuration cfg is\nend cfg;\n");
    expect_run(f.hdstub({"cfg"}), 0, "component cfg \nend component;\n", "", "configuration alone");
    // Header lines too short for their cut give an empty name.
    f.store("work/mymod/_primary.vhd", 0, "entity\nend;\n");
    expect_run(f.hdstub({"mymod"}), 0, "component \nend component;\n", "", "bare entity");
    f.store("work/cfg/_primary.vhd", 0, "configuration\nend;\n");
    expect_run(f.hdstub({"cfg"}), 0, "component \nend component;\n", "", "bare configuration");

    // The text of a SystemC module is not in a directory of its own: it lies under _sc, in a file
    // named after the module with a leading underscore.
    f.store("work/_sc/_scmod.vhd", 0,
            "entity scmod is\n    port(\n        a : in     vl_logic\n    );\nend scmod;\n");
    expect_run(f.hdstub({"scmod"}), 0,
               "component scmod \n    port(\n        a : in    std_logic\n    );\nend component;\n",
               "", "SystemC module");
}

// A module whose VHDL text (30 KB, in four blocks) stands in a damaged
// library database, every page damaged in turn: the whole component with
// status 0, or status 7 with the damage on standard error (the lines read
// before it printed), never a component cut short with status 0.
TEST(Hdstub, ADamagedDatabaseGivesTheWholeComponentOrNone)
{
    Fixture f;
    f.library("db", {"-experimentaldb"});
    std::string ports;
    // Names from p10000 to p10699 have equal length, so each line takes 43 bytes and the 700 lines
    // add 30100.
    for (int i = 0; i < 700; i++)
        ports += "        p" + std::to_string(10000 + i) + "          : in     vl_logic;\n";
    std::string text = kPrimary;
    // The new ports go in before q, the last port, because they end in ';' and the last one must
    // not.
    text.insert(text.find("        q  "), ports);
    f.store("db/mymod/_primary.vhd", 2, text);
    // The reference run has to come before the database file is first overwritten.
    const RunResult whole = f.hdstub({"-lib", "db", "mymod"});
    ASSERT_EQ(whole.status, 0) << whole.out;
    // Makes sure that the reference itself is not a shortened text, since the loop accepts
    // whatever equals it.
    ASSERT_GT(whole.out.size(), 24000u);
    const std::vector<testsupport::DbDamage> damages =
        testsupport::db_damages(read_file(f.d.path("db/lib.kdb")));
    // Without a lower bound, an empty list of damages would let the loop pass without testing
    // anything.
    ASSERT_GE(damages.size(), 12u);
    for (const testsupport::DbDamage &damage : damages) {
        SCOPED_TRACE(damage.where);
        // Each entry is a full file image made from the intact database, so damages do not add up
        // from round to round.
        write_file(f.d.path("db/lib.kdb"), damage.bytes);
        RunResult r = f.hdstub({"-lib", "db", "mymod"});
        if (r.status == 0) {
            // Comparing inside EXPECT_TRUE reports just the two sizes on failure, where EXPECT_EQ
            // would print both long texts.
            EXPECT_TRUE(r.out == whole.out) << r.out.size() << " bytes of " << whole.out.size();
            continue;
        }
        EXPECT_EQ(r.status, 7) << r.err;
        EXPECT_NE(r.err.find("is damaged"), std::string::npos) << r.err;
        // Damage must not be reported as a file that does not exist.
        EXPECT_EQ(r.err.find("ENOENT"), std::string::npos) << r.err;
    }
}

TEST(Hdstub, Statuses)
{
    // Nothing is stored here, so mymod and scmod are in the catalogue but have no text and give
    // status 7, while a name not in the catalogue gives 6.
    Fixture f;
    // "-" and "-he" count as short forms of "-help", and help is printed even though the "-lib"
    // after it has no argument. err_head is compared with the whole of standard error.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err_head;
    } cases[] = {
        {{"-lib", "nolib", "mymod"}, 5, "", ""},
        {{"missing"}, 6, "** Error: (hdstub-11) Could not find work.missing.\n", ""},
        {{"ent"},
         6,
         "** Error: (hdstub-32) Design unit 'ent' is of an invalid type. Expected a Verilog or a "
         "SystemC module or a Verilog configuration.\n",
         ""},
        {{"mymod"}, 7, "** Error: (hdstub-7) Failed to open VHDL file \"", ""},
        {{"scmod"},
         7,
         "** Error: (hdstub-45) Could not locate VHDL definition for SystemC module 'scmod'\n",
         ""},
        {{"-"}, 0, kUsage, ""},
        {{"-he", "-lib"}, 0, kUsage, ""},
        {{"mymod", "-b"}, 1, "", kUsage},
        {{"-x", "mymod"}, 1, "", kUsage},
        {{"-lib"}, 1, "", kUsage},
        {{}, 1, "", kUsage},
    };
    for (const Case &c : cases) {
        RunResult r = f.hdstub(c.args);
        // The case without arguments needs its own label, because args[0] does not exist there.
        std::string what =
            c.args.empty() ? "(none)" : c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
        EXPECT_EQ(r.status, c.status) << what;
        // Two messages are matched only by their beginning: the one for nolib, and the one for
        // mymod, whose path starts with a scratch directory known only at run time.
        if (c.status == 5)
            EXPECT_EQ(r.out.rfind("** Error: (hdstub-19) Failed to access library 'nolib'", 0), 0u)
                << r.out;
        else if (c.status == 7 && c.args[0] == "mymod")
            EXPECT_EQ(r.out.rfind(c.out + f.d.dir(), 0), 0u) << r.out;
        else
            EXPECT_EQ(r.out, c.out) << what;
        EXPECT_EQ(r.err, c.err_head) << what;
    }
}

// The printed component binds by default to an entity with the same ports
// in std_logic; a port of another name, mode or type does not.
TEST(Hdstub, GhdlElaboratesTheComponent)
{
    if (std::system("command -v ghdl > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "ghdl is missing";
    Fixture f;
    // Has no vl_real port, unlike kPrimary: that type would stay in the component, and the package
    // below declares no such type.
    f.store("work/mymod/_primary.vhd", 0,
            "library verilog;\nuse verilog.vl_types.all;\nentity mymod is\n    generic(\n"
            "        WIDTH           : integer := 8\n    );\n    port(\n"
            "        clk             : in     vl_logic;\n"
            "        data            : in     vl_logic_vector(7 downto 0);\n"
            "        q               : out    vl_logic\n    );\n"
            "    attribute kvo_svvh_generic_type of WIDTH : constant is 1;\nend mymod;\n");
    RunResult stub = f.hdstub({"mymod"});
    ASSERT_EQ(stub.status, 0);
    std::string g = f.d.path("ghdl");
    fsys::create_directories(g);
    // A component declaration cannot stand alone in a design file, so a package holds it and
    // top.vhd sees it through its use clause.
    write_file(g + "/pkg.vhd", "library ieee; use ieee.std_logic_1164.all;\npackage stubs is\n" +
                                   stub.out + "end package;\n");
    // There is no configuration for u, so elaboration must find an entity named mymod in work by
    // the default binding rules.
    write_file(
        g + "/top.vhd",
        "library ieee; use ieee.std_logic_1164.all;\nuse work.stubs.all;\n"
        "entity top is end entity;\narchitecture a of top is\n"
        "  signal clk, q : std_logic;\n  signal data : std_logic_vector(7 downto 0);\n"
        "begin\n  u : mymod port map (clk => clk, data => data, q => q);\nend architecture;\n");
    struct Case {
        std::string last_port;
        int status;
    } cases[] = {{"q : out std_logic", 0},
                 {"qq : out std_logic", 1},
                 {"q : in std_logic", 1},
                 {"q : out bit", 1}};
    for (const Case &c : cases) {
        write_file(g + "/ent.vhd",
                   "library ieee; use ieee.std_logic_1164.all;\nentity mymod is\n"
                   "  generic (WIDTH : integer := 8);\n"
                   "  port (clk : in std_logic; data : in std_logic_vector(7 downto 0); " +
                       c.last_port +
                       ");\nend entity;\narchitecture rtl of mymod is begin end architecture;\n");
        // Removing the .cf files discards GHDL's record of the units analysed in the round before,
        // so each entity is bound afresh.
        std::string cmd = "cd '" + g +
                          "' && rm -f *.cf && ghdl -a pkg.vhd ent.vhd top.vhd && ghdl -e top "
                          "> ghdl.log 2>&1";
        int st = std::system(cmd.c_str());
        // std::system returns an encoded wait status, so any failure is reduced to 1 before the
        // comparison.
        EXPECT_EQ(st == 0 ? 0 : 1, c.status) << c.last_port << "\n" << read_file(g + "/ghdl.log");
    }
}

} // namespace
