// The configuration store: file grammar, writer, sharing between processes,
// refused texts and the sealed password.
#include "zub_configuration.h"

#include "test_files.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <map>

namespace {

using Pairs = std::map<std::string, std::string>;

// Every key/value the store holds, through its public operations.
Pairs contents(ZUB_CONFIGURATION &store, const std::vector<std::string> &keys)
{
    // A key the store does not hold gets no entry in the map, so comparing the result with an
    // expected map also checks that the other asked keys are absent. Keys outside the list go
    // unnoticed.
    Pairs out;
    for (const auto &k : keys)
        if (auto v = store.get_value(k))
            out[k] = *v;
    return out;
}

// Gives each test its own directory and points the key file variable into it, so sealing a
// password in a test neither reads nor creates a key file elsewhere on the machine.
class ScanhostConfigFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so no test goes on without its
        // directory.
        ASSERT_FALSE(dir.path().empty());
        setenv("SCANHOST_KEY_FILE", dir.file("machine.key").c_str(), 1);
    }
    void TearDown() override { unsetenv("SCANHOST_KEY_FILE"); }
    std::string conf() const { return dir.file("scanhost.conf"); }
    ScanhostTempDir dir;
};

} // namespace

TEST_F(ScanhostConfigFile, ReadsEntriesAndEndsAtTheFirstFault)
{
    // The list also names keys that must not appear, such as "C" after an unclosed quote and
    // "Sec\B", under which an entry of the nested section could wrongly end up.
    const std::vector<std::string> keys = {
        "Top", "B", "C", "Device1\\Type", "Device1\\Port", "UserPart#3\\Name", "Sec\\A", "Sec\\B"};
    // Parsing keeps what was complete before the fault and drops the rest. An entry counts only
    // once its ';' is seen: with the ';' missing after Top = "1", even Top is lost. A section need
    // not be closed for its finished entries to count, so Sec\A survives the nested section that
    // follows it. The long section name has 26 + 7 = 33 characters.
    const struct {
        std::string text;
        Pairs expect;
    } cases[] = {
        {"Top = \"1\";\nDevice1 {\n\tType = \"Simulator\";\n\tPort = \"127.0.0.1:5000\";\n}\n",
         {{"Top", "1"}, {"Device1\\Type", "Simulator"}, {"Device1\\Port", "127.0.0.1:5000"}}},
        // words as values, comments where a token may start
        {"# head\nTop = word-1.x; # tail\nB=\"two\";#c\n", {{"Top", "word-1.x"}, {"B", "two"}}},
        // '#' belongs to a word
        {"UserPart#3 { Name = \"X\"; }", {{"UserPart#3\\Name", "X"}}},
        // a quoted value running to the end of the line
        {"Top = \"1\";\nB = \"open\nC = \"3\";\n", {{"Top", "1"}}},
        // a nested section, a long section name, a missing ';', a stray token
        {"Top = \"1\"; Sec { A = \"a\"; Inner { B = \"b\"; } }", {{"Top", "1"}, {"Sec\\A", "a"}}},
        {"Top = \"1\"; ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456 { A = \"a\"; }", {{"Top", "1"}}},
        {"Top = \"1\" B = \"2\";", {}},
        {"Top = \"1\"; = B;", {{"Top", "1"}}},
        // a value of 128 characters
        {("Top = \"1\"; B = \"" + std::string(128, 'v') + "\"; C = \"3\";"), {{"Top", "1"}}},
    };
    for (const auto &c : cases) {
        scanhost_write_file(conf(), c.text);
        // A new store for each text, so nothing cached from the previous case can satisfy the
        // comparison.
        ZUB_CONFIGURATION_FILE store(ConfigRole::SERVER, conf());
        EXPECT_EQ(c.expect, contents(store, keys)) << c.text;
    }
}

TEST_F(ScanhostConfigFile, RewritesTopLevelFirstThenSectionBlocks)
{
    ZUB_CONFIGURATION_FILE store(ConfigRole::SERVER, conf());
    // The calls are deliberately out of output order: Type is set before Port and ListenAddress
    // comes third, yet the file lists ListenAddress first and Port before Type. The layout follows
    // the sorted keys, not the order of the calls.
    ASSERT_TRUE(store.set_value("Device1\\Type", std::string("Simulator")));
    ASSERT_TRUE(store.set_value("Device1\\Port", std::string("127.0.0.1:5000")));
    ASSERT_TRUE(store.set_value("ListenAddress", std::string("127.0.0.1")));
    ASSERT_TRUE(store.set_value("Device2\\Type", std::string("Lanwick")));
    EXPECT_EQ("# " + conf() +
                  "\n#\n"
                  "# This file is written by the JTAG daemon when its configuration is changed.\n"
                  "# If you edit this file directly then your changes will probably be lost.\n"
                  "\n"
                  "ListenAddress = \"127.0.0.1\";\n"
                  "\nDevice1 {\n\tPort = \"127.0.0.1:5000\";\n\tType = \"Simulator\";\n}\n"
                  "\nDevice2 {\n\tType = \"Lanwick\";\n}\n",
              scanhost_read_file(conf()));
    struct stat st;
    ASSERT_EQ(0, stat(conf().c_str(), &st));
    // The mask drops the file type bits of st_mode. The file can hold a password, so group and
    // others get no access.
    EXPECT_EQ(0600u, st.st_mode & 0777);

    // The role changes the header: a client store names the client as the writer, where a server
    // store names the daemon.
    ZUB_CONFIGURATION_FILE client(ConfigRole::CLIENT, dir.file("client.conf"));
    ASSERT_TRUE(client.set_value("A", std::string("1")));
    EXPECT_NE(std::string::npos,
              scanhost_read_file(dir.file("client.conf")).find("written by the JTAG client when"));
}

TEST_F(ScanhostConfigFile, RemovesCreatesOnlyAndWalksSections)
{
    ZUB_CONFIGURATION_FILE store(ConfigRole::SERVER, conf());
    ASSERT_TRUE(store.set_value("Top", std::string("1")));
    ASSERT_TRUE(store.set_value("Device1\\Type", std::string("a")));
    ASSERT_TRUE(store.set_value("Device1\\Port", std::string("p")));
    // Device10 begins with the text "Device1", so deleting or walking Device1 by a bare prefix
    // match would catch it too. The match has to include the backslash.
    ASSERT_TRUE(store.set_value("Device10\\Type", std::string("b")));
    ASSERT_TRUE(store.set_value("UserPart-1\\Name", std::string("c")));

    // With true as the third argument, set_value only creates: it fails on an existing key and
    // leaves the old value "a", but succeeds below for Device1\Name, which is still missing.
    EXPECT_FALSE(store.set_value("Device1\\Type", std::string("x"), true));
    EXPECT_EQ("a", store.get_value("Device1\\Type").value_or(""));
    EXPECT_TRUE(store.set_value("Device1\\Name", std::string("n"), true));

    // An empty optional removes the entry, and the removal has to reach the file as well as the
    // cache.
    ASSERT_TRUE(store.set_value("Top", std::nullopt));
    EXPECT_FALSE(store.get_value("Top"));
    EXPECT_EQ(std::string::npos, scanhost_read_file(conf()).find("Top"));

    std::vector<std::string> seen;
    // The walk starts with the cursor at 0, and next_section moves it on. When no section is left
    // the call returns false and puts the cursor back to 0, so the same variable can start another
    // walk. Device1 has three entries by now but is reported once, and the top level is not
    // reported as a section.
    unsigned cursor = 0;
    std::string name;
    while (store.next_section(cursor, name))
        seen.push_back(name);
    EXPECT_EQ(0u, cursor);
    // Cache order: '0' sorts before the backslash.
    EXPECT_EQ((std::vector<std::string>{"Device10", "Device1", "UserPart-1"}), seen);

    ASSERT_TRUE(store.delete_section("Device1"));
    EXPECT_FALSE(store.get_value("Device1\\Port"));
    EXPECT_EQ("b", store.get_value("Device10\\Type").value_or(""));
    // A second store has no cache from the first, so it shows that the deletion was written to the
    // file.
    ZUB_CONFIGURATION_FILE again(ConfigRole::SERVER, conf());
    EXPECT_FALSE(again.get_value("Device1\\Name"));
    EXPECT_EQ("c", again.get_value("UserPart-1\\Name").value_or(""));
}

TEST_F(ScanhostConfigFile, ProcessesShareTheFile)
{
    ZUB_CONFIGURATION_FILE mine(ConfigRole::SERVER, conf());
    ASSERT_TRUE(mine.set_value("A", std::string("1")));
    // Taken after the store's own write, as the baseline for the two read count checks below.
    unsigned reads = mine.read_count();
    EXPECT_EQ("1", mine.get_value("A").value_or(""));
    EXPECT_EQ(reads, mine.read_count()); // unchanged file: nothing read

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child opens its own store instead of using the inherited one, so the file is the
        // only thing the two processes share.
        ZUB_CONFIGURATION_FILE theirs(ConfigRole::SERVER, conf());
        // The outcome is gathered in a bool because a failing ASSERT would only return from the
        // test body and leave the child running the rest of the test program.
        bool ok =
            theirs.get_value("A") == std::string("1") && theirs.set_value("B", std::string("2"));
        // _exit ends the child without running exit handlers or flushing stdio buffers copied from
        // the parent. The result travels back as the exit status.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    // Waiting first guarantees that the child's write is finished before the parent looks for B.
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // This store has never seen B, so it must notice that the file changed and read it again,
    // which costs exactly one more read.
    EXPECT_EQ("2", mine.get_value("B").value_or(""));
    EXPECT_EQ(reads + 1, mine.read_count());
    // A change of ours keeps the other process's entry.
    ASSERT_TRUE(mine.set_value("C", std::string("3")));
    ZUB_CONFIGURATION_FILE check(ConfigRole::SERVER, conf());
    EXPECT_EQ((Pairs{{"A", "1"}, {"B", "2"}, {"C", "3"}}), contents(check, {"A", "B", "C"}));
}

TEST_F(ScanhostConfigFile, StoppedRewriteLeavesTheOldFile)
{
    ZUB_CONFIGURATION_FILE store(ConfigRole::SERVER, conf());
    ASSERT_TRUE(store.set_value("A", std::string("1")));
    std::string before = scanhost_read_file(conf());
    // Makes the rewrite give up just before the new file would take the old one's place. set_value
    // must then report failure, and the refused "2" must not linger in the cache.
    store.test_stop_before_rename = true;
    EXPECT_FALSE(store.set_value("A", std::string("2")));
    EXPECT_EQ(before, scanhost_read_file(conf()));
    EXPECT_EQ("1", store.get_value("A").value_or("")); // read back from the file
    // No temporary file stays behind.
    EXPECT_EQ(std::vector<std::string>{"scanhost.conf"}, scanhost_dir_entries(dir.path()));
}

TEST_F(ScanhostConfigFile, RefusesTextsTheFileCannotCarry)
{
    ZUB_CONFIGURATION_FILE file(ConfigRole::SERVER, conf());
    // The memory store has no file to damage but must refuse the same texts, so both kinds of
    // store follow one set of rules.
    ZUB_CONFIGURATION_MEMORY memory(ConfigRole::SERVER);
    ASSERT_TRUE(file.set_value("Device1\\Name", std::string("chain")));
    std::string before = scanhost_read_file(conf());
    // The first value would close its own quote and section and open a new one if written as it
    // stands. The others break a limit or the key's form: 8 + 56 = 64 characters of key, 128 of
    // value, 33 of section name, 64 of password, a second backslash, an empty section name. The
    // "\x80" literal is split because a following b would be taken as another hex digit.
    const struct {
        std::string key, value;
    } cases[] = {
        {"Device1\\Name", "x\";}Hardware-a{ImagePath=\"/t/e"},
        {"Device1\\Name", "a\nb"},
        {"Device1\\Name", "a\tb"},
        {"Device1\\Name", "a\x80"
                          "b"},
        {"Device1\\Name", std::string(128, 'v')},
        {"Device1\\" + std::string(56, 'k'), "v"}, // 64 characters
        {"Dev ice1\\Name", "v"},
        {"Device1\\Na\\me", "v"},
        {"\\Name", "v"},
        {std::string(33, 's') + "\\N", "v"},
        {CONFIG_PASSWORD_KEY, std::string(64, 'p')},
    };
    for (const auto &c : cases) {
        EXPECT_FALSE(file.set_value(c.key, c.value)) << c.key << " = " << c.value;
        EXPECT_FALSE(memory.set_value(c.key, c.value)) << c.key << " = " << c.value;
    }
    // Byte for byte equal: a refused call must not touch the file, not even to rewrite the same
    // entries.
    EXPECT_EQ(before, scanhost_read_file(conf()));
    // The limits themselves are fine.
    EXPECT_TRUE(file.set_value("Device1\\" + std::string(55, 'k'), std::string(127, 'v')));
}

TEST_F(ScanhostConfigFile, PasswordIsSealedAtRest)
{
    ZUB_CONFIGURATION_FILE store(ConfigRole::SERVER, conf());
    ASSERT_TRUE(store.set_value(CONFIG_PASSWORD_KEY, std::string("s3cret-pw")));
    std::string text = scanhost_read_file(conf());
    // The file holds only the sealed form, marked by "@E1:", while get_value hands back the plain
    // text. A second store can unseal it too, since both use the same key file.
    EXPECT_EQ(std::string::npos, text.find("s3cret-pw"));
    EXPECT_NE(std::string::npos, text.find("Password = \"@E1:"));
    EXPECT_EQ("s3cret-pw", store.get_value(CONFIG_PASSWORD_KEY).value_or(""));
    ZUB_CONFIGURATION_FILE other(ConfigRole::SERVER, conf());
    EXPECT_EQ("s3cret-pw", other.get_value(CONFIG_PASSWORD_KEY).value_or(""));

    struct stat st;
    // The test never makes this file itself; sealing the first password created it, readable by
    // the owner only.
    ASSERT_EQ(0, stat(dir.file("machine.key").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_EQ("", store.exposure_warning());
    // Opening the file to group and others turns the empty warning into one that names the file.
    chmod(conf().c_str(), 0644);
    EXPECT_NE(std::string::npos, store.exposure_warning().find(conf()));

    // The longest password still fits a value once sealed.
    ASSERT_TRUE(store.set_value(CONFIG_PASSWORD_KEY, std::string(63, 'p')));
    EXPECT_EQ(std::string(63, 'p'), store.get_value(CONFIG_PASSWORD_KEY).value_or(""));

    // A value written by hand as plain text is accepted; a sealed one under
    // another key file is not readable.
    scanhost_write_file(conf(), "Password = \"plain\";\n");
    EXPECT_EQ("plain", store.get_value(CONFIG_PASSWORD_KEY).value_or(""));
    ASSERT_TRUE(store.set_value(CONFIG_PASSWORD_KEY, std::string("pw")));
    // This store last read the file before the latest changes, so it has to read it again and
    // unseal with the key file the variable names now. The password was sealed under machine.key,
    // so the result is no value rather than the sealed text.
    setenv("SCANHOST_KEY_FILE", dir.file("other.key").c_str(), 1);
    EXPECT_FALSE(other.get_value(CONFIG_PASSWORD_KEY));
}

TEST(ScanhostConfigStores, DefaultPathsAndProcessStores)
{
    const char *vars[] = {"HALVERN_JTAG_SERVER_CONFIG", "HALVERN_JTAG_CLIENT_CONFIG", "HOME"};
    // The values are copied into strings because a pointer from getenv may not survive later
    // setenv or unsetenv calls. Variables that were not set get no entry and so stay unset at the
    // end.
    std::map<std::string, std::string> saved;
    for (const char *v : vars)
        if (const char *s = getenv(v))
            saved[v] = s;
    for (const char *v : vars)
        unsetenv(v);

    // A null pointer means the variable is unset, an empty string that it is set but empty; for
    // HOME both give the client no path. A trailing slash in HOME must not double: "/home/u/"
    // still gives "/home/u/.jtag.conf".
    const struct {
        const char *server_env, *client_env, *home, *server, *client;
    } cases[] = {
        {nullptr, nullptr, "/home/u", "/etc/scanhostd/scanhostd.conf", "/home/u/.jtag.conf"},
        {nullptr, nullptr, "/home/u/", "/etc/scanhostd/scanhostd.conf", "/home/u/.jtag.conf"},
        {nullptr, nullptr, "", "/etc/scanhostd/scanhostd.conf", ""},
        {nullptr, nullptr, nullptr, "/etc/scanhostd/scanhostd.conf", ""},
        {"/s.conf", "/c.conf", nullptr, "/s.conf", "/c.conf"},
    };
    for (const auto &c : cases) {
        // Clears what the previous case set, since a null field below leaves its variable alone.
        for (const char *v : vars)
            unsetenv(v);
        if (c.server_env)
            setenv(vars[0], c.server_env, 1);
        if (c.client_env)
            setenv(vars[1], c.client_env, 1);
        if (c.home)
            setenv("HOME", c.home, 1);
        EXPECT_EQ(c.server, ZUB_CONFIGURATION_FILE::default_path(ConfigRole::SERVER));
        EXPECT_EQ(c.client, ZUB_CONFIGURATION_FILE::default_path(ConfigRole::CLIENT));
    }
    // No path: every operation fails.
    for (const char *v : vars)
        unsetenv(v);
    ZUB_CONFIGURATION_FILE none(ConfigRole::CLIENT);
    EXPECT_FALSE(none.set_value("A", std::string("1")));
    EXPECT_FALSE(none.get_value("A"));

    ScanhostTempDir dir;
    setenv(vars[0], dir.file("server.conf").c_str(), 1);
    setenv("SCANHOST_KEY_FILE", dir.file("k").c_str(), 1);
    // The reset comes after the variables are set, so that the process-wide store used next starts
    // from them.
    reset_configurations();
    ASSERT_TRUE(server_configuration().set_value("Device1\\Port", std::string("x")));
    EXPECT_NE(std::string::npos, scanhost_read_file(dir.file("server.conf")).find("Port"));
    std::string out;
    // The limit has to exceed the length of the value: the one character "x" passes with 2 and
    // fails with 1. A missing key fails however large the limit is.
    EXPECT_TRUE(read_config_text(ConfigRole::SERVER, "Device1\\Port", out, 2));
    EXPECT_EQ("x", out);
    EXPECT_FALSE(read_config_text(ConfigRole::SERVER, "Device1\\Port", out, 1));
    EXPECT_FALSE(read_config_text(ConfigRole::SERVER, "Device1\\Type", out, 100));

    // From here server_configuration() gives a store that starts empty and leaves server.conf
    // alone: the port written above is not visible, and the password set below never shows up in
    // the file.
    use_memory_configuration(ConfigRole::SERVER);
    EXPECT_FALSE(server_configuration().get_value("Device1\\Port"));
    ASSERT_TRUE(server_configuration().set_value(CONFIG_PASSWORD_KEY, std::string("pw")));
    EXPECT_FALSE(server_configuration().set_value(CONFIG_PASSWORD_KEY, std::string("x"), true));
    EXPECT_EQ("pw", server_configuration().get_value(CONFIG_PASSWORD_KEY).value_or(""));
    EXPECT_EQ(std::string::npos, scanhost_read_file(dir.file("server.conf")).find("Password"));
    // Drops the memory store, so that later tests in this process do not get it.
    reset_configurations();

    unsetenv("SCANHOST_KEY_FILE");
    for (const char *v : vars)
        unsetenv(v);
    for (const auto &kv : saved)
        setenv(kv.first.c_str(), kv.second.c_str(), 1);
}

// A store named through a dangling link makes the link's target, as a
// shell redirection does, and the link stays (the link was replaced by a
// regular file, and an empty file made at its target); a store that reads
// endlessly (a device) is refused at a bound, not read for ever.
TEST_F(ScanhostConfigFile, ADanglingLinkGetsItsTargetAndAnEndlessFileIsRefused)
{
    // A relative target is resolved from the link's own directory, so this names real.conf beside
    // the link. symlink succeeds although that file does not exist yet.
    ASSERT_EQ(0, symlink("real.conf", conf().c_str()));
    ZUB_CONFIGURATION_FILE store(ConfigRole::SERVER, conf());
    ASSERT_TRUE(store.set_value("A", std::string("1")));
    struct stat st;
    // lstat looks at the link itself, whereas stat would follow it and report the regular file
    // behind it.
    ASSERT_EQ(0, lstat(conf().c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_NE(std::string::npos, scanhost_read_file(dir.file("real.conf")).find("A = \"1\";"));
    ZUB_CONFIGURATION_FILE again(ConfigRole::SERVER, conf());
    EXPECT_EQ("1", again.get_value("A").value_or(""));

    ZUB_CONFIGURATION_FILE endless(ConfigRole::SERVER, "/dev/zero");
    EXPECT_FALSE(endless.get_value("A"));
    // Writing fails as well as reading, and last_error then gives EFBIG as the reason.
    EXPECT_FALSE(endless.set_value("A", std::string("1")));
    EXPECT_EQ(EFBIG, endless.last_error());
}
