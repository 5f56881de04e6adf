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

namespace {

struct Buf {
    StrBuf b;
    Buf() { dstr_init(&b, dstr_default_alloc, dstr_default_realloc, dstr_default_free); }
    ~Buf() { dstr_free(&b); }
    std::string str() const { return b.text; }
};

class Tenv : public ::testing::Test {
protected:
    std::string root;
    void SetUp() override
    {
        msg_init(TOOL_HDCXX);
        char tmpl[] = "/tmp/tenvtestXXXXXX";
        root = mkdtemp(tmpl);
        mkdir((root + "/win32pe").c_str(), 0755);
        set_install_dir((root + "/win32pe").c_str());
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
    std::string make_gcc(const std::string &version)
    {
        std::string dir = root + "/gcc-" + version + "-mingw32vc9";
        mkdir(dir.c_str(), 0755);
        mkdir((dir + "/bin").c_str(), 0755);
        std::string gxx = dir + "/bin/g++";
        std::ofstream(gxx) << "#!/bin/sh\necho " << version << "\n";
        chmod(gxx.c_str(), 0755);
        std::string filt = dir + "/bin/c++filt";
        std::ofstream(filt)
            << "#!/bin/sh\ncase \"$1\" in _Z*) echo \"f()\";; *) echo \"$1\";; esac\n";
        chmod(filt.c_str(), 0755);
        return dir;
    }
};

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

TEST_F(Tenv, DemanglerRunsAndCaches)
{
    make_gcc("4.2.1");
    Buf out;
    tenv_demangle_cache_clear();
    EXPECT_EQ(tenv_demangle("_Z1fv", &out.b, 0), 1);
    EXPECT_EQ(out.str(), "f()");
    EXPECT_STREQ(tenv_demangle_lookup("_Z1fv"), "f()");
    EXPECT_STREQ(tenv_demangle_lookup("plain"), "plain");
    EXPECT_EQ(tenv_demangle("plain", &out.b, 0), 0);
    EXPECT_EQ(out.str(), "plain");
    tenv_demangle_cache_clear();
    EXPECT_STREQ(tenv_demangle_lookup("_Z1fv"), "_Z1fv");
}

TEST_F(Tenv, InstalledGccVersions)
{
    make_gcc("4.2.1");
    make_gcc("4.5");
    mkdir((root + "/gcc-3.x-mingw32vc9").c_str(), 0755);
    mkdir((root + "/gcc-9.1.0-linux").c_str(), 0755);
    Buf list, where, platform;
    EXPECT_EQ(tenv_installed_gcc_versions(&list.b, &where.b, &platform.b), 2);
    EXPECT_TRUE(list.str() == "4.2.1 4.5.0 " || list.str() == "4.5.0 4.2.1 ") << list.str();
    EXPECT_EQ(where.str(), root);
    EXPECT_EQ(platform.str(), "mingw32vc9");
}

TEST(TenvPaths, ExtensionInList)
{
    const char *list[] = {"so", "dll"};
    EXPECT_TRUE(path_ext_in_list("/a/lib.so", list, 2));
    EXPECT_TRUE(path_ext_in_list("x.dll", list, 2));
    EXPECT_FALSE(path_ext_in_list("/a.so/lib", list, 2));
    EXPECT_FALSE(path_ext_in_list("/a/lib.sox", list, 2));
    EXPECT_FALSE(path_ext_in_list("/a/lib.so", list, 1 - 1));
}

} // namespace
