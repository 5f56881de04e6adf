// hdsmw and hdhwm end to end: the VHDL shells they write for the models of
// the test stand-in libraries (libtest_swift.so, libtest_lmc.so), name
// legalisation and extended identifiers, the relay of the libraries'
// messages, the command lines, the failures of configuration and library
// loading, and GHDL analysing what they write.
#include <gtest/gtest.h>

#include <pwd.h>
#include <cstring>

#include "lmc_text.h"
#include "tool_run.h"

using namespace tooltest;

namespace {

const std::string kStandins = KVO_TEST_DIR;

// The library paths go through the location map ($STANDINS from the
// environment); the model directories are written as they stand.
const char kConfig[] = "[lmc]\n"
                       "libswift = $STANDINS/libtest_swift.so\n"
                       "libsm = $SM_HOME/lib\n"
                       "libsfi = ${STANDINS}/libtest_lmc.so\n"
                       "libhm = /opt/hm\n";

// Ports of every direction, names to legalise, the generic "instancename"
// to leave out and a port of an invalid direction.
const char kModels[] = "model mux2\n"
                       "generic instancename mux2_inst\n"
                       "generic DelayRange Max\n"
                       "generic timing_file t.ftf\n"
                       "port in 0\n"
                       "port 1out 1\n"
                       "port a-b 2\n"
                       "port bad 7\n"
                       "port a__b 0\n"
                       "port y_ 1\n"
                       "model gone unavailable\n";

const char kMux2Entity[] = "library ieee;\n"
                           "use ieee.std_logic_1164.all;\n"
                           "entity mux2 is\n"
                           "    generic ( DelayRange : STRING := \"Max\";\n"
                           "              timing_file : STRING := \"t.ftf\" );\n"
                           "    port ( in_PORT : in std_logic;\n"
                           "           PORT_1out : out std_logic;\n"
                           "           axb : inout std_logic;\n"
                           "           ax_b : in std_logic;\n"
                           "           yx : out std_logic );\n"
                           "end;\n\n";

const char kMux2Architecture[] =
    "architecture SmartModel of mux2 is\n"
    "    attribute FOREIGN : STRING;\n"
    "    attribute FOREIGN of SmartModel : architecture is \"sm_init $SM_HOME/lib ; mux2\";\n"
    "begin\n"
    "end SmartModel;\n\n";

struct Fixture {
    TempDir d;
    std::map<std::string, std::string> env{{"CORVEL_OVERRIDE", d.dir()},
                                           {"TARVENIX", d.path("tarvenix.ini")},
                                           {"HOME", d.dir()},
                                           {"STANDINS", kStandins},
                                           {"TEST_SWIFT_MODELS", d.path("models.txt")}};
    explicit Fixture(const std::string &models = kModels, const std::string &config = kConfig)
    {
        write_file(d.path("tarvenix.ini"), config);
        write_file(d.path("models.txt"), models);
    }
    RunResult smw(const std::vector<std::string> &args, const std::string &input = "")
    {
        return run(d.dir(), "hdsmw", args, env, -1, input);
    }
    RunResult hwm(const std::vector<std::string> &args) { return run(d.dir(), "hdhwm", args, env); }
};

void expect_run(const RunResult &r, int status, const std::string &out, const std::string &err,
                const std::string &what)
{
    EXPECT_EQ(r.status, status) << what;
    EXPECT_EQ(r.out, out) << what;
    EXPECT_EQ(r.err, err) << what;
}

// GHDL checks and analyses a written text.  GHDL refuses any architecture
// with a FOREIGN attribute (it takes the name for its own foreign
// interface, whatever the declaration in scope), so the checked copy gives
// that one attribute another name.  A text without an entity is a run of
// component declarations and is analysed inside a package.
void expect_ghdl_accepts(const std::string &text, const std::string &what)
{
    TempDir g;
    std::string vhdl = text;
    if (vhdl.find("entity ") == std::string::npos)
        vhdl = "library ieee;\nuse ieee.std_logic_1164.all;\npackage shells is\n" + vhdl + "end;\n";
    const std::string foreign = "attribute FOREIGN";
    for (size_t at = 0; (at = vhdl.find(foreign, at)) != std::string::npos; at += foreign.size())
        vhdl.replace(at, foreign.size(), "attribute SHELL_FOREIGN");
    write_file(g.path("shell.vhd"), vhdl);
    std::string cmd = "cd '" + g.dir() + "' && ghdl -s --std=93 shell.vhd >ghdl.log 2>&1 && " +
                      "ghdl -a --std=93 shell.vhd >>ghdl.log 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << what << "\n" << read_file(g.path("ghdl.log")) << vhdl;
}

// ---- hdsmw ----

// The component declaration with the generics and ports of an entity.
std::string component_of(const std::string &entity_text)
{
    std::string c = entity_text.substr(entity_text.find("entity "));
    c.replace(0, strlen("entity"), "component");
    c.replace(c.find(" is\n"), 4, "\n");
    c.replace(c.rfind("end;"), 4, "end component;");
    return c;
}

TEST(Hdsmw, EntityArchitectureAndComponent)
{
    Fixture f;
    const std::string component = component_of(kMux2Entity);
    struct Case {
        std::vector<std::string> args;
        std::string out;
        bool analysed; /* a text GHDL can take as a whole */
    } cases[] = {
        {{"mux2"}, std::string(kMux2Entity) + kMux2Architecture, true},
        {{"-c", "mux2"}, std::string(kMux2Entity) + kMux2Architecture + component, false},
        {{"-xe", "-xa", "-c", "mux2"}, component, true},
        {{"-xe", "mux2"}, kMux2Architecture, false},
    };
    for (const Case &c : cases) {
        RunResult r = f.smw(c.args);
        expect_run(r, 0, c.out, "", c.args[0]);
        if (c.analysed)
            expect_ghdl_accepts(r.out, c.args[0]);
    }
}

// Each model name as the entity name is written, plain and with "-93".
TEST(Hdsmw, NamesLegalisedOrExtended)
{
    struct Case {
        const char *name, *plain, *extended;
    } cases[] = {
        {"ok_name", "ok_name", "ok_name"},
        {"in", "in_PORT", "\\in\\"},
        {"Signal", "Signal_PORT", "\\Signal\\"},
        {"74ls00", "PORT_74ls00", "\\74ls00\\"},
        {"_lead", "PORT_lead", "\\_lead\\"},
        {"a-b.c", "axbxc", "\\a-b.c\\"},
        {"a__b", "ax_b", "\\a__b\\"},
        {"a___b", "axx_b", "\\a___b\\"},
        {"tail_", "tailx", "\\tail_\\"},
    };
    std::string models;
    std::vector<std::string> names;
    for (const Case &c : cases) {
        models += std::string("model ") + c.name + "\nport q 1\n";
        names.push_back(c.name);
    }
    Fixture f(models);
    for (bool extended : {false, true}) {
        std::vector<std::string> args = names;
        if (extended)
            args.insert(args.begin(), "-93");
        RunResult r = f.smw(args);
        ASSERT_EQ(r.status, 0) << r.err;
        std::string expected;
        for (const Case &c : cases) {
            std::string entity = extended ? c.extended : c.plain;
            expected +=
                "library ieee;\nuse ieee.std_logic_1164.all;\nentity " + entity +
                " is\n    port ( q : out std_logic );\nend;\n\narchitecture SmartModel of " +
                entity +
                " is\n    attribute FOREIGN : STRING;\n"
                "    attribute FOREIGN of SmartModel : architecture is \"sm_init $SM_HOME/lib ; " +
                c.name + "\";\nbegin\nend SmartModel;\n\n";
        }
        EXPECT_EQ(r.out, expected) << extended;
        expect_ghdl_accepts(r.out, extended ? "-93" : "plain");
    }
}

TEST(Hdsmw, ExtendedPortNamesAnalyse)
{
    Fixture f;
    RunResult r = f.smw({"-93", "mux2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("    port ( \\in\\ : in std_logic;\n"
                         "           \\1out\\ : out std_logic;\n"
                         "           \\a-b\\ : inout std_logic;\n"
                         "           \\a__b\\ : in std_logic;\n"
                         "           \\y_\\ : out std_logic );\n"),
              std::string::npos)
        << r.out;
    expect_ghdl_accepts(r.out, "-93");
}

// Only "instancename" as generic, only ports of invalid directions: no
// empty clause is written.
TEST(Hdsmw, NothingLeftInAClause)
{
    Fixture f("model lone\ngeneric InstanceName u1\nport odd 3\n");
    RunResult r = f.smw({"-xa", "lone"});
    expect_run(r, 0, "library ieee;\nuse ieee.std_logic_1164.all;\nentity lone is\nend;\n\n", "",
               "lone");
    expect_ghdl_accepts(r.out, "lone");
}

TEST(Hdsmw, ModelSources)
{
    Fixture f(std::string(kModels) + "model second\nport q 1\n");
    write_file(f.d.path("names.txt"), "second\n  gone\tmux2\n");
    const std::string mux2 = component_of(kMux2Entity);
    const std::string second =
        "component second\n    port ( q : out std_logic );\nend component;\n\n";
    const std::string unavailable =
        "** Error: Template 'gone' is not available in the LMC SWIFT library.\n";
    struct Case {
        std::vector<std::string> args;
        bool input;
        std::string out, err;
    } cases[] = {
        // A model the library lacks is reported and the next one written.
        {{"gone", "second"}, false, second, unavailable},
        // "-all" takes the library's list (without the unavailable model) in
        // place of the names given and of standard input.
        {{"-all", "ignored"}, false, mux2 + second, ""},
        {{"-all", "-"}, true, mux2 + second, ""},
        // Names of the command line first, then those of standard input.
        {{"-v", "mux2", "-"},
         true,
         mux2 + second + mux2,
         "Generating VHDL for mux2\nGenerating VHDL for second\n" + unavailable +
             "Generating VHDL for mux2\n"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args{"-xe", "-xa", "-c"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        expect_run(f.smw(args, c.input ? f.d.path("names.txt") : ""), 0, c.out, c.err, c.args[0]);
    }
    // Standard input is read 99 characters a name at most.
    write_file(f.d.path("long.txt"), std::string(99, 'n') + "tail\n");
    expect_run(f.smw({"-"}, f.d.path("long.txt")), 0, "",
               "** Error: Template '" + std::string(99, 'n') +
                   "' is not available in the LMC SWIFT library.\n"
                   "** Error: Template 'tail' is not available in the LMC SWIFT library.\n",
               "long name");
}

TEST(Hdsmw, ComponentsAnalyse)
{
    Fixture f(std::string(kModels) + "model second\nport q 1\n");
    RunResult r = f.smw({"-xe", "-xa", "-c", "-93", "-all"});
    ASSERT_EQ(r.status, 0) << r.err;
    expect_ghdl_accepts(r.out, "components");
}

// Failed calls print every queued message with its header, lines, time
// and instance; the run goes on until a Fatal one, which closes the run
// (printing its messages too) and ends the program with status 2.
TEST(Hdsmw, LibraryMessages)
{
    const std::string long_instance(300, 'i');
    Fixture f("fail close\n"
              "message 3 0 - closing the run\n"
              "model good\nport a 0\n"
              "model noisy\nport a 0\nfail ports\n"
              "message 1 6 :top:u1 first line|second line\n"
              "message 2 4 - a timed warning\n"
              "message 3 2 " +
              long_instance +
              " a note\n"
              "message 4 0 - a trace\n"
              "model refused\nport a 0\nfail lookup\nmessage 1 0 - no licence for refused\n"
              "model fatal\nfail lookup\n"
              "message 0 0 - the model is broken\n"
              "message 1 0 - not printed after a Fatal\n");
    // A model whose look-up fails is not written.
    RunResult r = f.smw({"-xe", "-xa", "-c", "good", "noisy", "refused", "fatal", "good"});
    const std::string good = "component good\n    port ( a : in std_logic );\nend component;\n\n";
    const std::string noisy = "component noisy\n    port ( a : in std_logic );\nend component;\n\n";
    expect_run(r, 2, good + noisy,
               "** Error (SmartModel):\n   first line\n   second line\n"
               "   Time: 0 ns  Instance::top:u1\n"
               "** Warning (SmartModel):\n   a timed warning\n   Time: 0 ns  \n"
               "** Note (SmartModel):\n   a note\n   Instance:" +
                   long_instance.substr(0, 243) +
                   "\n"
                   "** Trace (SmartModel):\n   a trace\n"
                   "** Error (SmartModel):\n   no licence for refused\n"
                   "** Fatal (SmartModel):\n   the model is broken\n"
                   "** Note (SmartModel):\n   closing the run\n",
               "messages");
}

// ---- hdhwm ----

const char kDevice[] = "device dev_ok\n"
                       "pin a 9\n"
                       "pin b 10\n"
                       "pin c 11\n"
                       "pin skip 12\n"
                       "pin - 9 alt_name\n"
                       "pin 1bad 10\n";

std::string device_text(const std::string &entity, const std::string &bad_pin)
{
    std::string ports = "    port ( a : in std_logic;\n"
                        "           b : out std_logic;\n"
                        "           c : inout std_logic;\n"
                        "           alt_name : in std_logic;\n"
                        "           " +
                        bad_pin + " : out std_logic );\n";
    const std::string delay = "    generic( DelayRange : STRING := \"Max\" );\n";
    return "library ieee;\nuse ieee.std_logic_1164.all;\nentity " + entity + " is\n" + delay +
           ports +
           "end;\n\n"
           "architecture Hardware of " +
           entity +
           " is\n"
           "    attribute FOREIGN : STRING;\n"
           "    attribute FOREIGN of Hardware : architecture is \"hm_init /opt/hm; dev.ssw\";\n"
           "begin\nend Hardware;\n\n"
           "component " +
           entity + "\n" + delay + ports + "end component;\n\n";
}

TEST(Hdhwm, DeviceShell)
{
    Fixture f;
    write_file(f.d.path("dev.ssw"), kDevice);
    f.env["TEST_LMC_LOG"] = f.d.path("session.log");
    RunResult plain = f.hwm({"-c", "dev.ssw"});
    expect_run(plain, 0, device_text("dev_ok", "1bad"),
               "** Error: Pin name '1bad' is an invalid VHDL identifier.\n", "plain");
    RunResult extended = f.hwm({"-93", "dev.ssw"});
    std::string text = device_text("dev_ok", "\\1bad\\");
    expect_run(extended, 0, text.substr(0, text.find("component")), "", "-93");
    expect_ghdl_accepts(extended.out, "-93");
    expect_run(f.hwm({"-xe", "-xa", "-c", "-93", "dev.ssw"}), 0,
               text.substr(text.find("component")), "", "component");

    // The session is opened with this host's and user's names.
    char host[65] = "";
    gethostname(host, 64);
    struct passwd *pw = getpwuid(getuid());
    EXPECT_EQ(read_file(f.d.path("session.log")),
              std::string("0x9000001 ") + host + " " + (pw ? pw->pw_name : "") + "\n");
}

TEST(Hdhwm, InvalidDeviceName)
{
    Fixture f;
    write_file(f.d.path("dev.ssw"), "device my-dev\npin q 10\n");
    const std::string tail = " is\n    generic( DelayRange : STRING := \"Max\" );\n"
                             "    port ( q : out std_logic );\nend;\n\n";
    const std::string head = "library ieee;\nuse ieee.std_logic_1164.all;\nentity ";
    expect_run(f.hwm({"-xa", "dev.ssw"}), 0, head + "my-dev" + tail,
               "** Error: Device name 'my-dev' is an invalid VHDL identifier.\n", "plain");
    RunResult r = f.hwm({"-93", "dev.ssw"});
    EXPECT_EQ(
        r.out.rfind(head + "\\my-dev\\" + tail + "architecture Hardware of \\my-dev\\ is\n", 0), 0u)
        << r.out;
    expect_ghdl_accepts(r.out, "-93");
}

// An Error among the messages of a failed call ends the modeling session
// (whose own messages are printed as well) and the program with status 2.
TEST(Hdhwm, ErrorEndsTheSession)
{
    Fixture f;
    write_file(f.d.path("dev.ssw"),
               "device dev\npin q 10\n"
               "fail device\nmessage 0 a warning\nmessage 2 a note\nmessage -1 the device is gone\n"
               "fail end\nmessage 2 session ended\n");
    expect_run(f.hwm({"dev.ssw"}), 2, "",
               "** Warning (LMC hardware modeler):\n   a warning\n"
               "** Note (LMC hardware modeler):\n   a note\n"
               "** Error (LMC hardware modeler):\n   the device is gone\n"
               "** Note (LMC hardware modeler):\n   session ended\n",
               "error");
    // Warnings and notes alone let the run go on.
    write_file(f.d.path("dev.ssw"), "device dev\npin q 10\nfail pin_s\nmessage 0 odd name\n");
    RunResult r = f.hwm({"-xa", "dev.ssw"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "** Warning (LMC hardware modeler):\n   odd name\n");
    EXPECT_NE(r.out.find("port ( q : out std_logic );"), std::string::npos) << r.out;
}

// A user the system does not know: "Null_UserName" opens the session.
TEST(Hdhwm, UnknownUser)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to run as a user without a passwd entry";
    const int uid = 54321;
    ASSERT_EQ(getpwuid(uid), nullptr);
    Fixture f;
    // The build folder may be closed to that user: the library and the
    // configuration lie in the scratch directory, and the log in a folder
    // the user may write.
    write_file(f.d.path("libtest_lmc.so"), read_file(kStandins + "/libtest_lmc.so"));
    write_file(f.d.path("tarvenix.ini"),
               "[lmc]\nlibsfi = " + f.d.path("libtest_lmc.so") + "\nlibhm = /hm\n");
    write_file(f.d.path("dev.ssw"), "device dev\npin q 10\n");
    mkdir(f.d.path("log").c_str(), 0777);
    chmod(f.d.path("log").c_str(), 0777);
    f.env["TEST_LMC_LOG"] = f.d.path("log/session.log");
    RunResult r = run(f.d.dir(), "hdhwm", {"-xa", "dev.ssw"}, f.env, uid);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "** Error: Could not read username from system.\n");
    std::string log = read_file(f.d.path("log/session.log"));
    EXPECT_EQ(log.substr(log.rfind(' ')), " Null_UserName\n") << log;
}

// ---- both programs ----

TEST(HdsmwHdhwm, CommandLines)
{
    Fixture f;
    write_file(f.d.path("dev.ssw"), kDevice);
    struct Case {
        const char *program;
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {"hdsmw", {}, 1, hdsmw_usage},
        {"hdsmw", {"-x", "mux2"}, 1, hdsmw_usage},
        {"hdhwm", {}, 1, hdhwm_usage},
        {"hdhwm", {"-x", "dev.ssw"}, 1, hdhwm_usage},
        {"hdhwm",
         {"dev.ssw", "other.ssw"},
         1,
         std::string("** Error: Too many filename arguments.\n") + hdhwm_usage},
        {"hdhwm",
         {"-c"},
         1,
         std::string("** Error: Shell software filename not specified.\n") + hdhwm_usage},
        {"hdsmw",
         {"mux2", "-tarvenixini"},
         1,
         "** Error: (hdsmw-156) Missing argument for the -tarvenixini option.\n"},
        {"hdhwm",
         {"dev.ssw", "-tarvenixini"},
         1,
         "** Error: (hdhwm-156) Missing argument for the -tarvenixini option.\n"},
        {"hdhwm",
         {"-tarvenixini", "nothere.ini", "dev.ssw"},
         1,
         "** Error: (hdhwm-7) Failed to open -tarvenixini file \"nothere.ini\" in read mode.\n"
         "No such file or directory. (errno = ENOENT)\n"},
    };
    for (const Case &c : cases) {
        RunResult r = run(f.d.dir(), c.program, c.args, f.env);
        expect_run(r, c.status, "", c.err,
                   std::string(c.program) + " " + std::to_string(c.args.size()));
    }
}

// "-tarvenixini" is scanned after the first settling of the configuration
// file; the second one makes the named file the one read.
TEST(HdsmwHdhwm, ConfigurationFromTheCommandLine)
{
    Fixture f;
    write_file(f.d.path("dev.ssw"), "device dev\npin q 10\n");
    write_file(f.d.path("other.ini"),
               "[lmc]\nlibswift = $STANDINS/libtest_swift.so\nlibsm = /other/sm\n"
               "libsfi = $STANDINS/libtest_lmc.so\nlibhm = /other/hm\n");
    RunResult smw = f.smw({"-xe", "-tarvenixini", "other.ini", "mux2"});
    EXPECT_NE(smw.out.find("\"sm_init /other/sm ; mux2\""), std::string::npos)
        << smw.out << smw.err;
    RunResult hwm = f.hwm({"-xe", "-tarvenixini", "other.ini", "dev.ssw"});
    EXPECT_NE(hwm.out.find("\"hm_init /other/hm; dev.ssw\""), std::string::npos)
        << hwm.out << hwm.err;
}

// Every failure to find or load the library ends with status 2; a missing
// model directory is reported and leaves the directory empty.
TEST(HdsmwHdhwm, LibraryFailures)
{
    const std::string swift = kStandins + "/libtest_swift.so", lmc = kStandins + "/libtest_lmc.so";
    Fixture f;
    write_file(f.d.path("dev.ssw"), "device dev\npin q 10\n");
    write_file(f.d.path("notelf.so"), "not a shared object\n");
    const std::string ini = f.d.path("tarvenix.ini");
    struct Case {
        const char *program, *config;
        std::string err;
        int status;
        const char *out; /* expected in the text */
    } cases[] = {
        {"hdsmw", "[lmc]\nlibsm = /sm\n",
         "** Error: Failed to find LMC SmartModel libswift entry in project file.\n", 2, ""},
        {"hdhwm", "[lmc]\nlibhm = /hm\n",
         "** Error: Failed to find LMC Hardware Modeler libsfi entry in project file.\n", 2, ""},
        {"hdsmw", "[lmc]\nlibswift = $STANDINS/none.so\n",
         "** Error: Unable to read LMC SmartModel library file \"" + kStandins + "/none.so\".\n", 2,
         ""},
        {"hdhwm", "[lmc]\nlibsfi = $STANDINS/none.so\n",
         "** Error: Unable to read LMC Hardware Modeler library file \"" + kStandins +
             "/none.so\".\n",
         2, ""},
        {"hdsmw", "[lmc]\nlibswift = notelf.so\n",
         "** Error: Code 0.\n** Error: Unable to load LMC library.\n", 2, ""},
        {"hdhwm", "[lmc]\nlibsfi = notelf.so\n",
         "** Error: Code 0.\n** Error: Unable to load LMC library.\n", 2, ""},
        {"hdsmw", "[lmc]\nlibswift = $STANDINS/libtest_lmc.so\n",
         "** Error: Code 0.\n** Error: Failed to resolve LMC symbol '_lsm_SWIFT_EPs' in \"" + lmc +
             "\".\n",
         2, ""},
        {"hdsmw", "[lmc]\nlibswift = $STANDINS/libtest_swift_empty.so\n",
         "** Error: Failed to resolve LMC symbol '_lsm_SWIFT_EPs' in \"" + kStandins +
             "/libtest_swift_empty.so\".\n",
         2, ""},
        {"hdsmw", "[lmc]\nlibswift = $STANDINS/libtest_swift.so\n",
         "** Error: (hdsmw-36) Failed to find LMC SmartModel libsm entry in project file \"" + ini +
             "\".\n",
         0, "\"sm_init  ; mux2\""},
        {"hdhwm", "[lmc]\nlibsfi = $STANDINS/libtest_lmc.so\n",
         "** Error: (hdhwm-37) Failed to find LMC Hardware Modeler libhm entry in project file \"" +
             ini + "\".\n",
         0, "\"hm_init ; dev.ssw\""},
    };
    for (const Case &c : cases) {
        write_file(ini, c.config);
        RunResult r = run(f.d.dir(), c.program,
                          {std::string(c.program) == "hdsmw" ? "mux2" : "dev.ssw"}, f.env);
        EXPECT_EQ(r.status, c.status) << c.config;
        EXPECT_EQ(r.err, c.err) << c.config;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << c.config << r.out;
        if (c.status != 0) {
            EXPECT_EQ(r.out, "") << c.config;
        }
    }
    // A library without the hardware-modeler entries: each is named a failure.
    write_file(ini, "[lmc]\nlibsfi = " + swift + "\n");
    RunResult r = f.hwm({"dev.ssw"});
    EXPECT_EQ(r.status, 2);
    std::string codes;
    for (int i = 0; i < 24; i++)
        codes += "** Error: Code 0.\n";
    EXPECT_EQ(r.err, codes);
}

// No configuration file anywhere: message 20, status 2.
TEST(HdsmwHdhwm, ConfigurationUnreadable)
{
    TempDir d;
    std::map<std::string, std::string> env{{"HOME", d.dir()}, {"CORVEL_OVERRIDE", d.dir()}};
    for (const char *program : {"hdsmw", "hdhwm"}) {
        RunResult r = run(d.dir(), program, {"name"}, env);
        EXPECT_EQ(r.status, 2) << program;
        EXPECT_EQ(r.err, std::string("** Error: (") + program +
                             "-20) Cannot read from file \"tarvenix.ini\".\n")
            << program;
    }
}

} // namespace
