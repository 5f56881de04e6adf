// hdlist end to end on hand-written catalogues: the default and older
// listings, the long and single-property listings, the option refusals and
// statuses, the configuration chain of "-all" and the object directories;
// and the scan and escape operations that no program run reaches.
#include <gtest/gtest.h>

#include <filesystem>

#include "hdlist_scan.h"
#include "tool_run.h"

using namespace tooltest;
namespace fsys = std::filesystem;

namespace {

// Units of every family the listings tell apart: an entity with two
// architectures, a package and body, a module with an optimized
// secondary, a configuration, an optimized design, a protected entity, a
// Verilog package standing for a VHDL package, and one entity carrying
// every property form of the long listing.
const char kCatalogue[] =
    "m255\nK3\ncCorvel\ngv1.0\n"
    "Eand2\nF/src/and2.vhd\nL12\n31\no-93 -work lib1\n"
    "Artl\nF/src/and2.vhd\nOV;C;10.1;obj5\n"
    "Abeh\n"
    "Ppkg\nF/src/pkg.vhd\nBpkg\n"
    "vmod\nF/src/a.v\nF/src/mod.v\nI2001\nhopt1\nL1 3\n7yes\nqfast__1\n"
    "Ccfg\necfgent\n"
    "Topt\n0mod\n"
    "Esecret\nnsecret_sh\n!i8a 1\nAsecret_a\n"
    "Pvpk\nF/src/vpk.vhd\nBvpk\n"
    "Xvpk__kvo__sv__equiv__implct__pack\n"
    "Efeat\n32\n3x\nOV;C;10.1;obj5\nOE;L;6.5\nOab\n"
    "DEx4 work 4 and2 3 rtl 0\nDvx4 work 10 ent2__vhdl 0 0\nD^#x4 work 3 ctx 0 0\n"
    "DPx4 ieee 14 std_logic_1164 0 5 abcde\nDgarbage\n"
    "tvhdl93 1 explicit 0\nw1700000000\n"
    "!i109 1\n!i109 2\n!i109 7\n!i10b 1\n!i10b 3\n!i10b 0\n";

// The c and g records of a catalogue supply these two values: the leading letter is the key and
// the rest of the line the value, so "gv1.0" gives "v1.0". The -compat form below differs only in
// capitals.
const char kHeader[] = "Library vendor : Corvel\nLibrary version : v1.0\n";
const char kCompatHeader[] = "Library Vendor : Corvel\nLibrary Version : v1.0\n";

// Compared byte for byte, tabs included. A refusal of the command line prints it with status 1,
// after an error line where there is one; -help and -u print it alone with status 0.
const char kUsage[] = "Usage: hdlist -help|-usage\n"
                      "       hdlist [-l | [-prop <prop>]] [-r] [-obj] [-all | [-lib <path>]] "
                      "[-tarvenixini <ini_filepath>]  [<primary>]\n"
                      "          where <prop>=\n"
                      "            archcfg:\tConfiguration for architecture\n"
                      "            pdu:\tPreoptimized design unit\n"
                      "            body:\tNeeds a body\n"
                      "            default:\tCompile defaults\n"
                      "            dir:\tSource directory\n"
                      "            dpnd:\tDepends on\n"
                      "            entcfg:\tConfiguration for entity\n"
                      "            inline:\tModule inlined\n"
                      "            lock:\tDesign unit locked/unlocked\n"
                      "            lrm:\tVHDL language standard\n"
                      "            mtime:\tSource modified time\n"
                      "            name:\tShort name\n"
                      "            opcode:\tOpcode format\n"
                      "            options:\tCompile options\n"
                      "            fulloptions:\tFull compile options\n"
                      "            root:\tOptimized Verilog design root\n"
                      "            src:\tSource file\n"
                      "            top:\tTop-level model\n"
                      "            ver:\tVersion string\n"
                      "            hdveriv:\tVerilog version\n"
                      "            hdtunev:\tVerilog optimized version\n";

// Gives each test its own temporary directory with a configuration file and a library holding the
// full catalogue. Members initialize in declaration order, and that order matters: ini needs d,
// and env needs both.
struct Fixture {
    TempDir d;
    std::string ini = d.path("tarvenix.ini");
    // TZ is fixed because the long listing prints a time as text: the record w1700000000 must come
    // out as 22:13:20 on any machine. The other variables keep the program on files inside the
    // temporary directory.
    std::map<std::string, std::string> env{
        {"CORVEL_OVERRIDE", d.dir()}, {"TARVENIX", ini}, {"HOME", d.dir()}, {"TZ", "UTC"}};
    // Writes the given configuration text and fills lib1. A test that passes its own text still
    // gets lib1 on disk, but reaches it by the name work only if it maps that name itself.
    explicit Fixture(const std::string &ini_text = "[library]\nwork = ./lib1\n")
    {
        write_file(ini, ini_text);
        library("lib1");
    }
    // A library here is just a directory with an _info file. A second call for the same directory
    // is harmless to the directory itself, since create_directories accepts one that already
    // exists.
    void library(const std::string &dir, const std::string &catalogue = kCatalogue)
    {
        fsys::create_directories(d.path(dir));
        write_file(d.path(dir + "/_info"), catalogue);
    }
    // d.dir() goes to run as the first argument, and the expectations rely on relative names such
    // as lib2 and ./lib1 resolving there. A uid other than -1 asks for the program to run as that
    // user.
    RunResult hdlist(const std::vector<std::string> &args, int uid = -1)
    {
        return run(d.dir(), "hdlist", args, env, uid);
    }
};

// Uses EXPECT rather than ASSERT so that one failing run reports status, output and error stream
// together. The error stream must stay empty even for failures, so errors and warnings are
// expected in out.
void expect_run(const RunResult &r, int status, const std::string &out, const std::string &what)
{
    EXPECT_EQ(r.status, status) << what;
    EXPECT_EQ(r.out, out) << what;
    EXPECT_EQ(r.err, "") << what;
}

TEST(Hdlist, DefaultAndCompatListings)
{
    Fixture f;
    // Primaries only, in catalogue order. The protected entity appears under its n record,
    // secret_sh, instead of its own name, and vpk appears twice: once for the P record and once
    // for the suffixed X record.
    const std::string units =
        "ENTITY and2\nVHDL PACKAGE pkg\nMODULE mod\nVHDL CONFIGURATION cfg\n"
        "OPTIMIZED DESIGN opt\nPROTECTED DU secret_sh\nVHDL PACKAGE vpk\nVHDL PACKAGE vpk\n"
        "ENTITY feat\n";
    expect_run(f.hdlist({}), 0, kHeader + units, "default");
    expect_run(f.hdlist({"-r"}), 0,
               std::string(kHeader) +
                   "ENTITY and2\n  ARCHITECTURE BODY rtl\n  ARCHITECTURE BODY beh\n"
                   "VHDL PACKAGE pkg\n  PACKAGE BODY pkg\nMODULE mod\n  Optimized module fast__1\n"
                   "VHDL CONFIGURATION cfg\nOPTIMIZED DESIGN opt\nPROTECTED DU secret_sh\n"
                   "VHDL PACKAGE vpk\n  PACKAGE BODY vpk\nVHDL PACKAGE vpk\n  PACKAGE BODY vpk\n"
                   "ENTITY feat\n",
               "-r");
    // The older form changes more than the header: it drops the VHDL prefix and shortens
    // CONFIGURATION to CONFIG.
    expect_run(f.hdlist({"-compat"}), 0,
               std::string(kCompatHeader) +
                   "ENTITY and2\nPACKAGE pkg\nMODULE mod\nCONFIG cfg\nOPTIMIZED DESIGN opt\n"
                   "PROTECTED DU secret_sh\nPACKAGE vpk\nPACKAGE vpk\nENTITY feat\n",
               "-compat");
    // The one-letter -c is taken for -compat. Secondaries have older wording too: ARCH for
    // ARCHITECTURE BODY, and a capital M in "Optimized Module".
    expect_run(f.hdlist({"-c", "-r"}), 0,
               std::string(kCompatHeader) +
                   "ENTITY and2\n  ARCH rtl\n  ARCH beh\nPACKAGE pkg\n  PACKAGE BODY pkg\n"
                   "MODULE mod\n  Optimized Module fast__1\nCONFIG cfg\nOPTIMIZED DESIGN opt\n"
                   "PROTECTED DU secret_sh\nPACKAGE vpk\n  PACKAGE BODY vpk\nPACKAGE vpk\n"
                   "  PACKAGE BODY vpk\nENTITY feat\n",
               "-compat -r");
    // A named unit comes with its secondaries; the suffixed package that
    // stands for vpk is listed as vpk.
    expect_run(f.hdlist({"and2"}), 0,
               std::string(kHeader) +
                   "ENTITY and2\n  ARCHITECTURE BODY rtl\n  ARCHITECTURE BODY beh\n",
               "named");
    // Asking by the full suffixed name selects the X record alone, so vpk is listed once here,
    // with its body although -r is absent.
    expect_run(f.hdlist({"-compat", "vpk__kvo__sv__equiv__implct__pack"}), 0,
               std::string(kCompatHeader) + "PACKAGE vpk\n  PACKAGE BODY vpk\n", "named stand-in");
}

TEST(Hdlist, LibraryHeaderKindsAndLock)
{
    Fixture f;
    // Every optional header record is present. In "1200" the key is 1 and the value 200, hence 200
    // unnamed designs. The !s8c record has an empty value, yet its presence alone is enough to
    // print the lock line.
    f.library("lib2", "m255\nK3\ncacme\ngv2\njdeps\nkmapname\npout\n1200\n!s8c \nEe\n");
    expect_run(f.hdlist({"-lib", "lib2"}), 0,
               "Library vendor : acme\nLibrary version : v2\nExplicit dependencies : deps\n"
               "Mapping name : mapname\nTarget directory : out\nMaximum unnamed designs : 200\n"
               "Library locked/unlocked : \nENTITY e\n",
               "default header");
    // Only the lock line changes in structure here: the older form is a bare "Library Locked"
    // without colon or value.
    expect_run(f.hdlist({"-lib", "lib2", "-compat"}), 0,
               "Library Vendor : acme\nLibrary Version : v2\nExplicit Dependencies : deps\n"
               "Mapping Name : mapname\nTarget Directory : out\nMaximum Unnamed Designs : 200\n"
               "Library Locked\nENTITY e\n",
               "compat header");
}

TEST(Hdlist, LongListingReachesEveryLineForm)
{
    Fixture f;
    // Dependency fields are length-prefixed: "4 work 4 and2 3 rtl 0" yields work, and2, rtl and an
    // empty field. The __vhdl suffix of ent2 is dropped, and a value that doesn't parse, such as
    // "garbage" or "ab", is printed raw. Of the three !i10b records, 1 and 3 give a line and 0
    // gives none.
    expect_run(f.hdlist({"-l", "feat"}), 0,
               std::string(kHeader) +
                   "ENTITY feat\n"
                   "    VHDL language standard: 2 (VHDL-2002)\n"
                   "    VHDL language standard: x (VHDL-<Unknown>)\n"
                   "    Opcode format: 10.1; HDVHD ONDREL Object version obj5\n"
                   "    Opcode format: 6.5; HDVERI KORA Object version <Unknown Version>\n"
                   "    Opcode format: ab\n"
                   "    Depends on: E work and2 rtl\n"
                   "    Depends on: v work ent2\n"
                   "    Depends on: ^# work ctx\n"
                   "    Depends on: P ieee std_logic_1164 abcde\n"
                   "    Depends on: garbage\n"
                   "    Compile defaults: vhdl93=1 explicit=0\n"
                   "    Source modified time: Tue Nov 14 22:13:20 2023\n"
                   "    Generic package\n"
                   "    Instance of a generic package\n"
                   "    BAD GENERIC PACKAGE PROPERTY\n"
                   "    Debug Symbol file exists\n"
                   "    BAD DBGSYM PROPERTY\n",
               "-l feat");
    // The start location of a Verilog unit names the source at its index;
    // secondaries show what they inherit from their primary.
    expect_run(f.hdlist({"-l", "mod"}), 0,
               std::string(kHeader) + "MODULE mod\n"
                                      "    Source file: /src/a.v\n"
                                      "    Source file: /src/mod.v\n"
                                      "    Verilog version: 2001\n"
                                      "    Verilog optimized version: opt1\n"
                                      "    Start location: /src/mod.v:3\n"
                                      "    Preoptimized design unit: yes\n"
                                      "  Optimized module fast__1\n"
                                      "    Source file: /src/a.v\n",
               "-l mod");
}

TEST(Hdlist, VersionFieldIsTheRestOfTheValue)
{
    // The fourth field runs to the end of the value, blanks and ';' kept.
    Fixture f;
    // After "X;O;7;" the remainder "a b;c" is one version, so splitting at every ';' would lose
    // the "c". The second record ends right after its third ';', and that empty version prints as
    // <Unknown Version>.
    f.library("lib3", "m255\nK3\nEe\nOX;O;7;a b;c\nOB;Z;8;\n");
    // A -prop run prints no library header, so the expected text starts directly with the unit
    // line.
    expect_run(
        f.hdlist({"-lib", "lib3", "-prop", "opcode"}), 0,
        "ENTITY e\n"
        "    Opcode format: 7; HDVHD/HDVERI DRAVA Object version a b;c\n"
        "    Opcode format: 8; <Unknown Compiler> QUINDAR Object version <Unknown Version>\n",
        "version fields");
}

// Keywords may be shortened as long as they stay unique: "lr" means lrm and "opc" means opcode.
// Labels are expected in their single-property wording, which can differ from -l, as in "Language
// standard" against "VHDL language standard".
TEST(Hdlist, SinglePropertyKeywords)
{
    Fixture f;
    // The expected text includes units without the property: their name lines are still printed,
    // with nothing beneath them.
    struct Case {
        std::string keyword;
        int status;
        std::string out;
    } cases[] = {
        {"lr", 0,
         "ENTITY and2\n    Language standard: 1 (VHDL-1993)\n  ARCHITECTURE BODY rtl\n"
         "  ARCHITECTURE BODY beh\n"},
        {"opc", 0,
         "ENTITY and2\n  ARCHITECTURE BODY rtl\n"
         "    Opcode format: 10.1; HDVHD ONDREL Object version obj5\n  ARCHITECTURE BODY beh\n"},
        {"options", 0,
         "ENTITY and2\n    Compile options: -93 -work lib1\n  ARCHITECTURE BODY rtl\n"
         "  ARCHITECTURE BODY beh\n"},
        {"hdtunev", 0,
         "MODULE mod\n    Verilog Optimized Version: opt1\n  Optimized module fast__1\n"},
        {"hdveriv", 0, "MODULE mod\n    Verilog Version: 2001\n  Optimized module fast__1\n"},
        {"top", 0, "OPTIMIZED DESIGN opt\n    Top Level model: mod\n"},
    };
    for (const Case &c : cases) {
        // Picks a unit that carries the property. A new keyword outside these patterns runs
        // against and2, so extend this choice when its record sits on another unit.
        std::string unit = c.keyword == "top" ? "opt" : c.keyword[0] == 'h' ? "mod" : "and2";
        expect_run(f.hdlist({"-prop", c.keyword, unit}), c.status, c.out, c.keyword);
    }
    // The old keyword warns and lists the preoptimized units.
    RunResult bb = f.hdlist({"-prop", "bb", "mod"});
    // The deprecated keyword is no failure: the warning goes to the normal output, the status
    // stays 0 and the listing follows. The "7yes" record of mod supplies the value.
    expect_run(bb, 0,
               "** Warning: (hdlist-167) Option '-bbox' is deprecated. Please use '-pdu' instead.\n"
               "MODULE mod\n    Preoptimized design unit: yes\n  Optimized module fast__1\n",
               "bb");
    // No keyword starts with "x", so the run ends before any listing.
    expect_run(f.hdlist({"-prop", "x"}), 1,
               "** Error: Unknown design unit property.\n" + std::string(kUsage), "x");
    // "op" fits both opcode and options. An ambiguous prefix is refused with the same message as
    // an unknown one, which is why "opc" is the shortest form used above.
    expect_run(f.hdlist({"-prop", "op"}), 1,
               "** Error: Unknown design unit property.\n" + std::string(kUsage), "op");
}

TEST(Hdlist, RefusalsAndStatuses)
{
    Fixture f;
    // The wording depends on which option comes second: -lib then -all gives this message, -all
    // then -lib the next one. Merging the two would break a case in the table.
    const std::string both = "** Error: The -all and -lib options cannot both be specified.\n";
    const std::string simul =
        "** Error: The -all and -lib options cannot be used simultaneously.\n";
    // Unlike the pair above, this message is the same in either order.
    const std::string lprop = "** Error: The -l and -prop options cannot be used simultaneously.\n";
    // Status 1 marks a bad command line, 5 a library that can't be accessed and 6 a unit that
    // isn't found. "-li" is refused though "-u" is accepted, so not every option can be shortened.
    // The protected entity asked for as "secret" is answered exactly like a unit that doesn't
    // exist.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    } cases[] = {
        {{"-lib", "lib1", "-all"}, 1, both + kUsage},
        {{"-all", "-lib", "lib1"}, 1, simul + kUsage},
        {{"-l", "-prop", "src"}, 1, lprop + kUsage},
        {{"-prop", "src", "-l"}, 1, lprop + kUsage},
        {{"-all", "and2"},
         1,
         "** Error: Cannot specify a primary design unit with -all.\n" + std::string(kUsage)},
        {{"-x"}, 1, kUsage},
        {{"-li"}, 1, kUsage},
        {{"-lib"}, 1, kUsage},
        {{"-prop"}, 1, kUsage},
        {{"and2", "pkg"}, 1, kUsage},
        {{"-help"}, 0, kUsage},
        {{"-u"}, 0, kUsage},
        {{"-lib", "nosuch"}, 5, ""},
        {{"nosuch"}, 6, "** Error: (hdlist-11) Could not find work.nosuch.\n"},
        {{"secret"}, 6, "** Error: (hdlist-11) Could not find work.secret.\n"},
    };
    for (const Case &c : cases) {
        RunResult r = f.hdlist(c.args);
        // The first argument labels a failure, so each row needs at least one argument.
        EXPECT_EQ(r.status, c.status) << c.args[0];
        // rfind with position 0 tests for a prefix. The output may go on after the quoted path, so
        // only its start is compared, and the empty out in that row is not used.
        if (c.status == 5)
            EXPECT_EQ(
                r.out.rfind(
                    "** Error: (hdlist-19) Failed to access library 'nosuch' at \"nosuch\".", 0),
                0u)
                << r.out;
        else
            EXPECT_EQ(r.out, c.out) << c.args[0];
        EXPECT_EQ(r.err, "") << c.args[0];
    }
}

TEST(Hdlist, AllFollowsTheConfigurationChain)
{
    // The chain mixes a good library, a broken one and a link to a second file, to show that a
    // failure in the middle doesn't stop the run.
    Fixture f("[library]\nwork = ./lib1\nbroken = ./nolib\nothers = ./second.ini\n");
    // An empty mapping falls back to a local directory of the same name. localib has one, ghost
    // has none and ends in a warning.
    write_file(f.d.path("second.ini"), "[library]\nlocalib =\nghost =\n");
    // The directory exists but holds no _info file, so opening the catalogue is what fails, not
    // finding the library.
    fsys::create_directories(f.d.path("nolib"));
    // Without c and g records no vendor or version line is printed, so the unit list follows the
    // library title at once.
    f.library("localib", "m255\nK3\nEonly\nArtl\n");
    RunResult r = f.hdlist({"-all", "-r"});
    // The failure of "broken" decides the final status even though later libraries were listed.
    EXPECT_EQ(r.status, 5);
    const std::string broken =
        "\nhdlist for Library broken\n"
        "** Error: (hdlist-7) Failed to open info file \"./nolib/_info\" in read mode.\n";
    // The output is checked in three pieces: all text before this error, the error itself, and the
    // tail. What stands between the error and the tail is left open.
    size_t at = r.out.find(broken);
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(0, at),
              "Reading " + f.ini + "\n\nhdlist for Library work\n" + kHeader +
                  "ENTITY and2\n  ARCHITECTURE BODY rtl\n  ARCHITECTURE BODY beh\n"
                  "VHDL PACKAGE pkg\n  PACKAGE BODY pkg\nMODULE mod\n  Optimized module fast__1\n"
                  "VHDL CONFIGURATION cfg\nOPTIMIZED DESIGN opt\nPROTECTED DU secret_sh\n"
                  "VHDL PACKAGE vpk\n  PACKAGE BODY vpk\nVHDL PACKAGE vpk\n  PACKAGE BODY vpk\n"
                  "ENTITY feat\n");
    const std::string rest =
        "** Error: (hdlist-19) Failed to access library 'broken' at \"./nolib\".\n"
        "Reading ./second.ini\n\nhdlist for Library localib\nENTITY only\n  ARCHITECTURE BODY rtl\n"
        "\nhdlist for Library ghost\n"
        "** Warning: No mapping and no local directory found for library \"ghost\".\n";
    // Guards the subtraction below: with a shorter output the unsigned difference would wrap
    // around and substr would throw instead of reporting a mismatch.
    ASSERT_GE(r.out.size(), rest.size());
    EXPECT_EQ(r.out.substr(r.out.size() - rest.size()), rest) << r.out;

    // A section without entries is no error: the file is announced and nothing else is printed.
    Fixture empty("[library]\n");
    expect_run(empty.hdlist({"-all"}), 0, "Reading " + empty.ini + "\n", "empty section");
}

TEST(Hdlist, AllStopsAChainThatLoops)
{
    Fixture f;
    // The file names itself as its successor, the shortest possible loop, so the error names the
    // same path on both sides.
    write_file(f.ini, "[library]\nothers = " + f.ini + "\n");
    RunResult r = f.hdlist({"-all"});
    EXPECT_EQ(r.status, 5);
    size_t readings = 0;
    for (size_t at = r.out.find("Reading "); at != std::string::npos;
         at = r.out.find("Reading ", at + 1))
        readings++;
    // Pins how often the file is announced before the chain is given up. A change to the program's
    // nesting limit has to change this number too.
    EXPECT_EQ(readings, 52u);
    EXPECT_NE(r.out.find("** Error: (hdlist-17) Recursive reference in 'others' clause in \"" +
                         f.ini + "\" to \"" + f.ini + "\".\n"),
              std::string::npos)
        << r.out;
}

TEST(Hdlist, AllWithAnUnreadableConfigurationFile)
{
    // Only root can start the program under another uid, and root itself would not be stopped by
    // the file mode, so the test is skipped for ordinary users.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the program as another user";
    Fixture f("[library]\nothers = ./locked.ini\n");
    write_file(f.d.path("locked.ini"), "[library]\n");
    chmod(f.d.path("locked.ini").c_str(), 0);
    // Mode 0 takes effect because this uid neither owns the file nor is root. The first
    // configuration file must remain readable to it, since its "Reading" line is expected before
    // the error.
    RunResult r = f.hdlist({"-all"}, 65534);
    // An unreadable configuration file has its own status, distinct from the 5 of an inaccessible
    // library.
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(r.out.rfind("Reading " + f.ini +
                              "\n** Error: (hdlist-20) Cannot access file "
                              "\"./locked.ini\".",
                          0),
              0u)
        << r.out;
}

TEST(Hdlist, ObjectDirectories)
{
    Fixture f;
    std::string lib = f.d.path("lib1");
    // Directly under _sc each directory counts, but not what is nested in it. Under _dpi only the
    // children of directories named with auto_compile@ and a number count, so plain/ignored must
    // not appear. The last entry lands beside lib1, as a target for links.
    for (const char *dir : {"_sc/linux_gcc", "_sc/win32pe_vc", "_sc/linux_gcc/nested",
                            "_dpi/a b auto_compile@2/sub dir", "_dpi/x_auto_compile@1/linux_x86_64",
                            "_dpi/plain/ignored", "../outside/entered"})
        fsys::create_directories(lib + "/" + dir);
    // A plain file among the directories must be left out of the listing.
    write_file(lib + "/_sc/afile", "");
    // Both links lead to a directory containing "entered". Neither "link" nor "entered" is
    // expected in the output, so links are neither listed nor followed.
    fsys::create_directory_symlink(f.d.path("outside"), lib + "/_sc/link");
    fsys::create_directory_symlink(f.d.path("outside"), lib + "/_dpi/ln_auto_compile@3");
    // The DPI group comes first. "sub dir" precedes linux_x86_64 because its parent "a b
    // auto_compile@2" sorts before "x_auto_compile@1"; the printed names alone would sort the
    // other way.
    const std::string dirs = "DPI OBJECT DIRECTORIES\n    sub dir\n    linux_x86_64\n"
                             "SYSTEMC OBJECT DIRECTORIES\n    linux_gcc\n    win32pe_vc\n";
    expect_run(f.hdlist({"-obj"}), 0, dirs, "-obj");
    // With -obj the unit and the property have no effect: the output equals that of -obj alone.
    expect_run(f.hdlist({"-obj", "-prop", "src", "and2"}), 0, dirs, "-obj with a unit");
    RunResult listing = f.hdlist({"-compat", "pkg"});
    expect_run(listing, 0, std::string(kCompatHeader) + "PACKAGE pkg\n  PACKAGE BODY pkg\n" + dirs,
               "units, then directories");

    // When there are no object directories, the group headings are left out as well.
    Fixture none;
    expect_run(none.hdlist({"-obj"}), 0, "", "no object directories");
}

TEST(HdlistScan, MatchingPatterns)
{
    TempDir d;
    std::string lib = d.path("lib");
    for (const char *dir : {"_sc/win32pe_vc", "_sc/linux_x86_64_gcc", "_sc/linux_gcc",
                            "_sc/gcc-4.5", "_dpi/k_auto_compile@1/win32pe_vc"})
        fsys::create_directories(lib + "/" + dir);
    // A null pattern leaves its tree out of the scan. Result 0 means the pattern was accepted,
    // even when nothing matched, as with "gcc-4"; -1 means it was refused, as with "gcc" and
    // "plain". "linux" must not pick up linux_x86_64_gcc, though that name starts with it.
    struct Case {
        const char *sc, *dpi;
        int result;
        std::vector<std::string> found;
    } cases[] = {
        {"all",
         nullptr,
         0,
         {"_sc/gcc-4.5", "_sc/linux_gcc", "_sc/linux_x86_64_gcc", "_sc/win32pe_vc"}},
        {"win32pe", "win32pe", 0, {"_dpi/k_auto_compile@1/win32pe_vc", "_sc/win32pe_vc"}},
        {"linux_x86_64", nullptr, 0, {"_sc/linux_x86_64_gcc"}},
        {"linux", nullptr, 0, {"_sc/linux_gcc"}},
        {"_gcc", nullptr, 0, {"_sc/linux_gcc", "_sc/linux_x86_64_gcc"}},
        {"gcc-4.5", nullptr, 0, {"_sc/gcc-4.5"}},
        {"gcc-4", nullptr, 0, {}},
        {"gcc", nullptr, -1, {}},
        {nullptr, "plain", -1, {}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> got;
        // Streaming a null char pointer is not allowed, so the label falls back to the dpi
        // pattern; each row must set at least one of the two.
        EXPECT_EQ(hdlist_scan_object_dirs(lib.c_str(), c.sc, c.dpi, &got, HDLIST_SCAN_MATCHING),
                  c.result)
            << (c.sc ? c.sc : c.dpi);
        std::vector<std::string> want;
        for (const std::string &w : c.found)
            want.push_back(lib + "/" + w);
        // Compares order as well as content: paths are expected sorted, with _dpi before _sc, and
        // prefixed with the library path as it was passed in.
        EXPECT_EQ(got, want) << (c.sc ? c.sc : c.dpi);
    }
    // A missing library directory is a failure, not an empty result, even with patterns that
    // accept everything.
    std::vector<std::string> got;
    EXPECT_EQ(
        hdlist_scan_object_dirs(d.path("missing").c_str(), "all", "all", &got, HDLIST_SCAN_ALL),
        -1);
}

// Each special character becomes its decimal code in "${}": a blank is 32, so "a b" turns into
// "a${32}b". The dollar is escaped too, otherwise a literal "${32}" in the input would decode to a
// blank. Codes 0 and 256 are not decoded, being outside one nonzero byte.
TEST(HdlistScan, SpecialCharacterEscapes)
{
    struct Case {
        std::string plain, encoded;
    } cases[] = {
        {"a b", "a${32}b"},
        {"$x(1)\t\n", "${36}x${40}1${41}${9}${10}"},
        {"plain_text", "plain_text"},
        {"", ""},
    };
    for (const Case &c : cases) {
        // Each pair is checked in both directions, so encoding followed by decoding must restore
        // the text, the empty string included.
        EXPECT_EQ(hdlist_encode_specials(c.plain), c.encoded) << c.plain;
        EXPECT_EQ(hdlist_decode_specials(c.encoded), c.plain) << c.encoded;
    }
    // Dollars that start no sequence stay as written.
    for (const char *kept : {"$", "${", "${}", "${12", "${x}", "${0}", "${256}", "${1234}"})
        EXPECT_EQ(hdlist_decode_specials(kept), kept) << kept;
}

} // namespace
