/*
 * Checks how a compiler installation, its demangler and ZUND homes are located, using throwaway
 * directory trees in place of real toolchains. The fixture points the install directory into a
 * fresh temporary root, and the helpers fill that root with shell scripts posing as compilers and
 * with stub libraries. The code under test keeps its options in process-wide settings, so tests
 * set them, call the lookup, and reset them for whatever runs next. Results and reports come back
 * through string buffers, while numbered messages and printed paths are captured from the output.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include "dstr.h"
#include "ini.h"
#include "msg.h"
#include "tenv.h"
#include "install_dir.h"
#include "sys.h"

#include "env_test_support.h"

namespace {

// Ties a StrBuf's lifetime to a scope: the constructor must run dstr_init before a test passes b
// to a call, and the destructor frees what the calls stored. str() copies up to the first NUL.
struct Buf {
    StrBuf b;
    Buf() { dstr_init(&b, dstr_default_alloc, dstr_default_realloc, dstr_default_free); }
    ~Buf() { dstr_free(&b); }
    std::string str() const { return b.text; }
};

// The install directory is the win32pe child of root, and make_gcc puts compilers beside it,
// because the lookups search the parent of the install directory.
class Tenv : public ::testing::Test {
protected:
    std::string root;
    void SetUp() override
    {
        msg_init(TOOL_HDCXX);
        // mkdtemp overwrites the X characters with the unique name, so the template has to be a
        // writable array rather than a string literal.
        char tmpl[] = "/tmp/tenvtestXXXXXX";
        root = mkdtemp(tmpl);
        mkdir((root + "/win32pe").c_str(), 0755);
        set_install_dir((root + "/win32pe").c_str());
        // Both selections outlive a test because they are process-wide; clearing them here and in
        // TearDown makes each fixture test start from the default compiler.
        tenv_set_cpp_path(nullptr);
        tenv_set_cpp_install(nullptr);
    }
    void TearDown() override
    {
        tenv_set_cpp_path(nullptr);
        tenv_set_cpp_install(nullptr);
        std::string cmd = "rm -rf '" + root + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    // Creates a minimal compiler tree and returns its directory. The g++ script answers any call
    // with its version; the c++filt script turns a name starting with _Z into "f()" and echoes
    // other names unchanged.
    std::string make_gcc(const std::string &version)
    {
        std::string dir = root + "/gcc-" + version + "-mingw32vc9";
        mkdir(dir.c_str(), 0755);
        mkdir((dir + "/bin").c_str(), 0755);
        std::string gxx = dir + "/bin/g++";
        // The temporary stream closes at the end of this statement, so the script is completely
        // written before chmod makes it executable and before anything runs it.
        std::ofstream(gxx) << "#!/bin/sh\necho " << version << "\n";
        chmod(gxx.c_str(), 0755);
        std::string filt = dir + "/bin/c++filt";
        std::ofstream(filt)
            << "#!/bin/sh\ncase \"$1\" in _Z*) echo \"f()\";; *) echo \"$1\";; esac\n";
        chmod(filt.c_str(), 0755);
        return dir;
    }
};

// With no option set the default version is 4.2.1, so the same check fails while root holds no
// compiler and succeeds once make_gcc has created that one.
TEST_F(Tenv, DefaultInstalledCompilerIsIdentified)
{
    Buf report, identity;
    EXPECT_EQ(tenv_check_cpp_compiler(&report.b, &identity.b), -1);
    EXPECT_NE(
        report.str().find(
            "Your installation directory does not contain the appropriate GNU C++ compiler. "
            "Download and install the tarball from the ftp site (gcc-4.2.1-mingw32vc9.tar.gz)."),
        std::string::npos)
        << report.str();
    std::string dir = make_gcc("4.2.1");
    Buf r2, install;
    EXPECT_EQ(tenv_cpp_install_dir(&install.b, 32, &r2.b), 0) << r2.str();
    EXPECT_EQ(install.str(), dir);
    EXPECT_EQ(tenv_check_cpp_compiler(&r2.b, &identity.b), 0) << r2.str();
    EXPECT_EQ(identity.str(), "win32pe_gcc-4.2.1");
}

// Walks through the selection rules in order: a version by -cppinstall, a version that is absent,
// both options together, then -cpppath alone. The order matters, since each step builds on the
// settings left by the one before.
TEST_F(Tenv, SelectionByOptions)
{
    std::string dir = make_gcc("4.5.0");
    Buf report, install;
    tenv_set_cpp_install("4.5.0");
    EXPECT_EQ(tenv_cpp_install_dir(&install.b, 32, &report.b), 0);
    EXPECT_EQ(install.str(), dir);
    tenv_set_cpp_install("9.9");
    EXPECT_EQ(tenv_cpp_install_dir(&install.b, 32, &report.b), -1);
    EXPECT_NE(report.str().find("GNU compiler version \"9.9\" at \"" + root +
                                "/gcc-9.9-mingw32vc9\" is not installed"),
              std::string::npos)
        << report.str();
    tenv_set_cpp_path("/usr/bin/g++");
    Buf r2;
    EXPECT_EQ(tenv_cpp_install_dir(&install.b, 32, &r2.b), -1);
    EXPECT_NE(r2.str().find("hdcxx options -cppinstall and -cpppath are mutually exclusive."),
              std::string::npos);
    // Only the path option remains now. The install directory is the path without its trailing
    // /bin/g++, so /usr/bin/g++ gives /usr; /opt/g++ below has no bin part and is refused.
    tenv_set_cpp_install(nullptr);
    Buf r3;
    EXPECT_EQ(tenv_cpp_install_dir(&install.b, 32, &r3.b), 0);
    EXPECT_EQ(install.str(), "/usr");
    tenv_set_cpp_path("/opt/g++");
    EXPECT_EQ(tenv_cpp_install_dir(&install.b, 32, &r3.b), -1);
    EXPECT_NE(r3.str().find(
                  "Detected improper path passed with the -cpppath option to hdcxx. (/opt/g++)"),
              std::string::npos)
        << r3.str();
}

// tenv_demangle returns 1 when the filter changed the name and 0 when it came back the same.
TEST_F(Tenv, DemanglerRunsAndCaches)
{
    make_gcc("4.2.1");
    Buf out;
    // The cache is shared by the whole process, so it is emptied first; otherwise an earlier entry
    // could answer in place of the script.
    tenv_demangle_cache_clear();
    EXPECT_EQ(tenv_demangle("_Z1fv", &out.b, 0), 1);
    EXPECT_EQ(out.str(), "f()");
    EXPECT_STREQ(tenv_demangle_lookup("_Z1fv"), "f()");
    // The name has not been demangled yet: a lookup that finds no entry hands back the name it was
    // given.
    EXPECT_STREQ(tenv_demangle_lookup("plain"), "plain");
    EXPECT_EQ(tenv_demangle("plain", &out.b, 0), 0);
    EXPECT_EQ(out.str(), "plain");
    // After clearing, the mangled name comes back as it is, which shows that the lookup reads the
    // cache and does not run the filter itself.
    tenv_demangle_cache_clear();
    EXPECT_STREQ(tenv_demangle_lookup("_Z1fv"), "_Z1fv");
}

TEST_F(Tenv, InstalledGccVersions)
{
    make_gcc("4.2.1");
    make_gcc("4.5");
    // Two decoys that must not be counted: one has a version that is not numeric, the other ends
    // in a different platform name.
    mkdir((root + "/gcc-3.x-mingw32vc9").c_str(), 0755);
    mkdir((root + "/gcc-9.1.0-linux").c_str(), 0755);
    Buf list, where, platform;
    EXPECT_EQ(tenv_installed_gcc_versions(&list.b, &where.b, &platform.b), 2);
    // The short version 4.5 is listed as 4.5.0, and each entry is followed by a blank. Either
    // order passes, so callers cannot rely on a sorted list.
    EXPECT_TRUE(list.str() == "4.2.1 4.5.0 " || list.str() == "4.5.0 4.2.1 ") << list.str();
    EXPECT_EQ(where.str(), root);
    EXPECT_EQ(platform.str(), "mingw32vc9");
}

// The extension is what follows the dot in the last path component and must equal an entry in
// full: the dot in "/a.so/lib" belongs to a directory, and "sox" merely begins with "so".
TEST(TenvPaths, ExtensionInList)
{
    const char *list[] = {"so", "dll"};
    EXPECT_TRUE(path_ext_in_list("/a/lib.so", list, 2));
    EXPECT_TRUE(path_ext_in_list("x.dll", list, 2));
    EXPECT_FALSE(path_ext_in_list("/a.so/lib", list, 2));
    EXPECT_FALSE(path_ext_in_list("/a/lib.sox", list, 2));
    // The count is 0 here, so nothing matches even though the array does hold "so".
    EXPECT_FALSE(path_ext_in_list("/a/lib.so", list, 1 - 1));
}

/* A scratch ZUND home: core directories holding the IP's runtime library
 * for core_versions, work directories for work_versions. */
struct ZundHome {
    std::string home;
    // Parents are created before children because mkdir makes one level at a time. Core variants
    // lie inside veltrane_zund_core, whereas work variants are directories directly under home.
    ZundHome(const std::string &root, const std::string &name,
             std::initializer_list<const char *> core_versions,
             std::initializer_list<const char *> work_versions)
        : home(root + "/" + name)
    {
        mkdir(home.c_str(), 0755);
        mkdir((home + "/veltrane_zund_core").c_str(), 0755);
        for (const char *v : core_versions) {
            std::string dir = core(v);
            mkdir(dir.c_str(), 0755);
            library(dir + "/libzund.so");
        }
        for (const char *v : work_versions)
            mkdir(work(v).c_str(), 0755);
    }
    std::string core(const std::string &v) const
    {
        return home + "/veltrane_zund_core/win32_gcc-" + v;
    }
    std::string work(const std::string &v) const
    {
        return home + "/veltrane_zund_work.win32_gcc-" + v;
    }
    // Writes just the four ELF magic bytes, enough for a file to be found but not loaded. A caller
    // passes another mode to leave out the execute permission.
    static void library(const std::string &path, mode_t mode = 0755)
    {
        // The literal is split because E is a hex digit: written as one piece, the escape would
        // run on into the letters after 7f.
        std::ofstream(path) << "\x7f"
                               "ELF";
        chmod(path.c_str(), mode);
    }
};

// The versions are listed in ascending order and count limits how many are considered. With 3,
// core skips 9.9.9 (no library) and 4.5.0 (work only) and settles on 4.2.1; with 4, it reaches
// 10.1.0. A core result is the bare variant, while a work result keeps the whole directory name.
TEST_F(Tenv, ZundVariantsTakeTheNewestVersionPresent)
{
    ZundHome z(root, "zund", {"4.2.1", "10.1.0"}, {"4.5.0"});
    mkdir(z.core("9.9.9").c_str(), 0755); // a core directory without the library
    const char *versions[] = {"4.2.1", "4.5.0", "9.9.9", "10.1.0"};
    struct Case {
        int core, count;
        const char *variant;
    } cases[] = {{1, 4, "win32_gcc-10.1.0"},
                 {1, 3, "win32_gcc-4.2.1"},
                 {1, 1, "win32_gcc-4.2.1"},
                 {0, 4, "veltrane_zund_work.win32_gcc-4.5.0"},
                 {0, 1, nullptr}};
    for (const Case &c : cases) {
        Buf result;
        int found = c.core ? tenv_zund_core_variant(z.home.c_str(), &result.b, versions, c.count)
                           : tenv_zund_work_variant(z.home.c_str(), &result.b, versions, c.count);
        EXPECT_EQ(found, c.variant != nullptr) << c.core << " " << c.count;
        EXPECT_EQ(result.str(), c.variant ? c.variant : "") << c.core << " " << c.count;
    }
}

// Follows one lookup from no configuration, through a missing compiler, to found, refused and not
// found. The steps share the report buffer and the growing directory tree, so they cannot be
// reordered freely.
TEST_F(Tenv, ZundLibraryLookupAndReports)
{
    Buf result, report;
    tenv_set_zund_home(nullptr);
    // The named file does not exist, so with the option cleared too, no home can come from
    // anywhere.
    SetIniFilePath((root + "/none.ini").c_str());
    EXPECT_EQ(tenv_zund_library("mylib", &result.b, &report.b), 0);
    EXPECT_EQ(report.str(),
              "ZundHome not specified.  Please specify in tarvenix.ini or on command line "
              "(-zundhome).\n");

    ZundHome a(root, "a", {"4.2.1"}, {"4.2.1"});
    ZundHome b(root, "b", {"4.5.0"}, {});
    std::ofstream(root + "/tarvenix.ini")
        << "[hdrun]\nZundHome = " << a.home << ":" << b.home << "\n";
    SetIniFilePath((root + "/tarvenix.ini").c_str());
    // Reports are compared in full, so text left by the previous step has to be emptied first.
    dstr_set(&report.b, "");
    EXPECT_EQ(tenv_zund_library("mylib", &result.b, &report.b), 0);
    EXPECT_EQ(report.str(), "GCC not found in installation directory (" + root +
                                ") for platform \"mingw32vc9\".\n  Please install GCC version "
                                "\"4.2.1\".\n");

    make_gcc("4.2.1");
    make_gcc("4.5.0");
    /* The work directories come first, then the core directories. */
    mkdir((a.work("4.2.1") + "/sub").c_str(), 0755);
    // The library exists only in the last place searched, the second home's core directory. Adding
    // a copy under the first home's work directory below then changes the answer, which proves the
    // order and that subdirectories are searched.
    ZundHome::library(b.core("4.5.0") + "/mylib.so");
    dstr_set(&report.b, "");
    EXPECT_EQ(tenv_zund_library("mylib", &result.b, &report.b), 1) << report.str();
    EXPECT_EQ(result.str(), b.core("4.5.0") + "/mylib.so");
    ZundHome::library(a.work("4.2.1") + "/sub/mylib.so");
    EXPECT_EQ(tenv_zund_library("mylib", &result.b, &report.b), 1);
    EXPECT_EQ(result.str(), a.work("4.2.1") + "/sub/mylib.so");
    EXPECT_EQ(report.str(), "");

    // Mode 0644 makes the file findable but not executable, so the lookup reports it by path and
    // returns 0.
    ZundHome::library(a.work("4.2.1") + "/sub/noexec.so", 0644);
    EXPECT_EQ(tenv_zund_library("noexec", &result.b, &report.b), 0);
    EXPECT_EQ(report.str(), a.work("4.2.1") + "/sub/noexec.so does not have execute permissions\n");

    /* The option wins over the configuration; a home with no variant for
     * the installed compilers is named. */
    ZundHome c(root, "c", {"3.4.0"}, {});
    // Home c holds only a 3.4.0 variant, which is not among the installed 4.5.0 and 4.2.1. It gets
    // its own complaint, yet the search goes on, and the final line names both c and b.
    tenv_set_zund_home((c.home + ":" + b.home).c_str());
    dstr_set(&report.b, "");
    EXPECT_EQ(tenv_zund_library("other", &result.b, &report.b), 0);
    EXPECT_EQ(
        report.str(),
        "ZundHome directory '" + c.home +
            "' is not a valid ZUND installation for an available mingw32vc9 "
            "GCC version in " +
            root +
            " (available versions: 4.5.0 4.2.1).  Please check ZundHome setting in tarvenix.ini or on "
            "command line (-zundhome).\nother.so not found in ZundHome (" +
            c.home + ", " + b.home + ")\n");
    // The fixture resets only the two compiler options, so a test that sets the ZUND home has to
    // clear it itself.
    tenv_set_zund_home(nullptr);
}

TEST_F(Tenv, ZundGccMismatchIsMessage6665)
{
    // Returns the text logged during the call and passes the call's own result out through the
    // pointer, so both can be checked.
    auto check = [](const char *dir, int *result) {
        return envtest::logged([&] { *result = tenv_check_zund_gcc(dir); });
    };
    int result = -1;
    EXPECT_EQ(check("win32_gcc-4.2.1", &result), "");
    EXPECT_EQ(result, 0);
    std::string out = check("veltrane_zund_work.win32_gcc-4.5.0", &result);
    EXPECT_EQ(result, 1);
    EXPECT_NE(out.find("** Error: (hdcxx-6665) Veltrane default GNU compiler 'gcc-4.2.1' does not "
                       "match the ZUND libraries distributed built with 'gcc-4.5.0'."),
              std::string::npos)
        << out;
    // Severity decides the result: as an error the mismatch returns 1, as a warning it is still
    // printed but returns 0, and suppressed it prints nothing and returns 0.
    msg_set_severity(MSGNO_GCC_MISMATCH, MSG_WARNING, 1);
    out = check("win32_gcc-4.5.0", &result);
    EXPECT_EQ(result, 0);
    EXPECT_NE(out.find("** Warning: (hdcxx-6665)"), std::string::npos) << out;
    msg_suppress(MSGNO_GCC_MISMATCH, 1);
    EXPECT_EQ(check("win32_gcc-4.5.0", &result), "");
    EXPECT_EQ(result, 0);
    // Suppression and severity are message state beyond this test's own objects, so both are put
    // back to an error that shows.
    msg_unsuppress(MSGNO_GCC_MISMATCH);
    msg_set_severity(MSGNO_GCC_MISMATCH, MSG_ERROR, 1);
    // A directory name without a gcc version offers nothing to compare, so it passes silently.
    EXPECT_EQ(check("no variant", &result), "");
    EXPECT_EQ(result, 0);
}

TEST_F(Tenv, ZundPathsAndTheLibrarySearchPath)
{
    std::string gcc = make_gcc("4.2.1");
    make_gcc("4.5.0");
    ZundHome z(root, "zund", {"4.5.0"}, {"4.2.1"});
    tenv_set_zund_home(z.home.c_str());
    Buf path, library;
    int mismatch = -1;
    tenv_zund_paths(1, &mismatch, &path.b, &library.b);
    // Each directory is preceded by a colon, so the string can be appended directly to another
    // path. Core comes before work here, the reverse of the order in which a single library is
    // looked up.
    std::string dirs = ":" + z.core("4.5.0") + ":" + z.work("4.2.1");
    EXPECT_EQ(path.str(), dirs);
    EXPECT_EQ(library.str(), dirs);
    EXPECT_EQ(mismatch, 0);
    std::string log = envtest::logged([] { EXPECT_EQ(tenv_zund_gcc_mismatch_found(), 1); });
    EXPECT_NE(log.find("(hdcxx-6665)"), std::string::npos);

    /* The search paths, with the old values after ours. */
    std::string saved_path = getenv("PATH") ? getenv("PATH") : "";
    // getenv returns null for an unset variable, which must not reach a std::string; an empty
    // string stands in for it.
    std::string saved_ld = getenv("LD_LIBRARY_PATH") ? getenv("LD_LIBRARY_PATH") : "";
    sys_putenv(("CORVEL=" + root + "/win32pe").c_str());
    sys_putenv("LD_LIBRARY_PATH=/old/lib");
    // With this variable set, the call also prints the new PATH, so standard output is captured
    // around it.
    sys_putenv("KVO_DISPLAY_INTERNAL_PATH=1");
    envtest::FdCapture out(1);
    EXPECT_EQ(tenv_setup_library_path(32), 0);
    std::string printed = out.stop();
    std::string head = gcc + "/lib:" + root + "/win32pe" + dirs;
    // The values are copied before the old environment is restored, since a pointer from getenv
    // may not survive a later change to the variable.
    std::string ld = getenv("LD_LIBRARY_PATH"), now_path = getenv("PATH");
    sys_putenv(("PATH=" + saved_path).c_str());
    sys_putenv(("LD_LIBRARY_PATH=" + saved_ld).c_str());
    unsetenv("KVO_DISPLAY_INTERNAL_PATH");
    EXPECT_EQ(ld, head + ":/old/lib");
    EXPECT_EQ(now_path, head + ":" + saved_path);
    EXPECT_EQ(printed, "PATH=" + head + ":" + saved_path + "\n");

    /* Without a compiler installation nothing is set. */
    tenv_set_cpp_install("9.9");
    // Held as a copy, so that the comparison after the failed call is against the earlier text and
    // not the same storage.
    std::string before = getenv("PATH");
    EXPECT_EQ(tenv_setup_library_path(32), -1);
    EXPECT_EQ(before, getenv("PATH"));
    tenv_set_zund_home(nullptr);
}

} // namespace
