// Files and paths, the POSIX layer, MD5 and the system utilities, on real
// files in a temporary directory.
#include "fs.h"
#include "md5.h"
#include "msg.h"
#include "pool.h"
#include "posix.h"
#include "rbtree.h"
#include "sys.h"
#include "text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fsys = std::filesystem;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Checks the file, path, POSIX, MD5 and system helpers against real files and published digests.
// The file tests share a fixture that gives each its own temporary directory; they build a small
// layout there, call the helper, then read the disk back through std::filesystem and streams,
// independently of the code under test. Messages that the helpers print are captured from stdout
// and compared as text. Strings and list nodes that the helpers allocate are released by the tests
// through pool_function_table.
std::string slurp(const fsys::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream is a temporary, so the file is flushed and closed by the end of the statement and can
// be read or copied on the next line.
void spit(const fsys::path &p, const std::string &text)
{
    std::ofstream(p, std::ios::binary) << text;
}

// The working directory belongs to the whole process, so it is saved and restored around each test
// as well as the files.
class Fs : public testing::Test {
protected:
    void SetUp() override
    {
        msg_init(TOOL_NONE);
        // The name must be a writable array: the call replaces the X characters in place, and the
        // result is kept only afterwards.
        char name[] = "/tmp/kvo_fs_XXXXXX";
        ASSERT_NE(fs_make_temp_dir(name), nullptr);
        dir = name;
        old_cwd = fsys::current_path();
    }
    void TearDown() override
    {
        // Leave the temporary directory before deleting it, or the process would be left in a
        // working directory that no longer exists.
        fsys::current_path(old_cwd);
        fsys::remove_all(dir);
    }
    fsys::path dir;
    fsys::path old_cwd;
};

// The work is done on the text alone: none of the named components exist under w. For "a/./b/../c"
// the "." disappears and ".." takes b with it, leaving a/c below the working directory. A ".."
// with nothing left to remove fails with ENOTDIR, and a drive letter counts as absolute.
TEST_F(Fs, AbsolutePaths)
{
    fsys::create_directories(dir / "w");
    fsys::current_path(dir / "w");
    // Read back from the system instead of built from dir, since the two differ when a parent such
    // as /tmp is a symbolic link.
    std::string cwd = fsys::current_path().string();
    struct {
        const char *path;
        std::string result;
        int error;
    } cases[] = {
        {"a/./b/../c", cwd + "/a/c", 0},
        {"/x/./y", "/x/y", 0},
        {"/x/y/../../z", "/z", 0},
        {"a\\b", cwd + "/a/b", 0},
        {".hidden/..", cwd + "/.hidden/..", 0},
        {"a//b", cwd + "/a//b", 0},
        {"/../x", "", ENOTDIR},
        {"C:/w/../v", "C:/v", 0},
    };
    for (const auto &c : cases) {
        char buffer[4096];
        // Library calls leave errno alone on success, so it is cleared before each case to keep an
        // older error from being taken for this one.
        errno = 0;
        char *r = fs_abspath(c.path, buffer, sizeof buffer);
        if (c.error) {
            EXPECT_EQ(r, nullptr) << c.path;
            EXPECT_EQ(errno, c.error) << c.path;
        } else {
            ASSERT_NE(r, nullptr) << c.path;
            EXPECT_EQ(std::string(r), c.result) << c.path;
        }
    }
    std::string want = cwd + "/a/c";
    // The first buffer has room for the result and its terminator, the second lacks the one byte
    // for the terminator.
    std::vector<char> exact(want.size() + 1), short_by_one(want.size());
    EXPECT_NE(fs_abspath("a/./c", exact.data(), exact.size()), nullptr);
    // What ".." removes still had to fit on its way in.
    errno = 0;
    EXPECT_EQ(fs_abspath("a/./b/../c", short_by_one.data(), short_by_one.size()), nullptr);
    EXPECT_EQ(errno, ERANGE);
    const char *same = "rel";
    // With no buffer the argument itself comes back, compared here by address.
    EXPECT_EQ(fs_abspath(same, nullptr, 0), same);
}

TEST_F(Fs, PathTexts)
{
    struct {
        const char *path;
        const char *base;
        // Null means that the path has no separator; an empty string means that nothing stands
        // before it.
        const char *dir;
    } cases[] = {
        {"a/b/c.vhd", "c.vhd", "a/b"}, {"a\\b/c", "c", "a"}, {"name", "name", nullptr},
        {"/top", "/top", ""},          {"x/", "", "x"},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(fs_basename(c.path), c.base) << c.path;
        char *d = fs_dirname(c.path);
        if (c.dir)
            EXPECT_STREQ(d, c.dir) << c.path;
        else
            EXPECT_EQ(d, nullptr) << c.path;
        // The directory text is allocated for the caller. For "name" this passes null, which the
        // pool's free therefore has to accept.
        pool_function_table.free(d);
    }
    EXPECT_EQ(fs_basename(nullptr), nullptr);
    char p[] = "a\\b\\c";
    fs_to_forward_slashes(p);
    EXPECT_STREQ(p, "a/b/c");
    EXPECT_TRUE(fs_has_drive_letter("c:/x"));
    EXPECT_FALSE(fs_has_drive_letter("1:/x"));
    spit(dir / "f", "12345");
    EXPECT_TRUE(fs_is_file((dir / "f").c_str()));
    EXPECT_FALSE(fs_is_dir((dir / "f").c_str()));
    EXPECT_TRUE(fs_dir_exists(dir.c_str()));
    EXPECT_EQ(fs_file_size((dir / "f").c_str()), 5);
    // A missing file reports size 0, just like an empty one, so the size cannot tell whether a
    // file exists.
    EXPECT_EQ(fs_file_size((dir / "missing").c_str()), 0);
    EXPECT_GT(fs_modtime((dir / "f").c_str()), 0);
    EXPECT_NE(fs_volume_type(dir.c_str(), 0), nullptr);
    EXPECT_EQ(fs_volume_type((dir / "missing").c_str(), 1), nullptr);
    // Several "=" signs may occur; the one wanted stands directly before the path: offset 1 in
    // "x=/tmp/...=y", offset 3 in "a=b=/tmp/...".
    std::string two = "x=" + (dir / "f").string() + "=y";
    EXPECT_EQ(text_find_path_assignment(two.c_str()), two.c_str() + 1);
    std::string three = "a=b=" + (dir / "f").string();
    EXPECT_EQ(text_find_path_assignment(three.c_str()), three.c_str() + 3);
    EXPECT_EQ(text_find_path_assignment("none"), nullptr);
}

// The result doubles as the message number: 7 when a file cannot be opened, 8 when reading fails
// later. A directory reaches the second stage because Linux lets it be opened for reading and
// fails the read. The rows run in order on the same files, and "old" is the destination of two
// failing copies.
TEST_F(Fs, CopyTable)
{
    spit(dir / "src", std::string(20000, 'q'));
    spit(dir / "old", "keep me");
    struct {
        const char *what;
        fsys::path destination;
        fsys::path source;
        int result;
        std::string text; /* start of the handed-back message */
    } cases[] = {
        {"plain copy", dir / "dst", dir / "src", 0, ""},
        {"missing directory", dir / "no" / "dst", dir / "src", 7,
         "** Error: (7) Failed to open compiler data file \"" + (dir / "no" / "dst").string() +
             "\" in write mode.\nNo such file or directory. (errno = ENOENT)\n"},
        {"missing source", dir / "old", dir / "nothing", 7,
         "** Error: (7) Failed to open compiler data file \"" + (dir / "nothing").string() +
             "\" in read mode.\n"},
        {"onto itself", dir / "src", dir / "src", 7,
         "** Error: (7) Failed to open compiler data file \"" + (dir / "src").string() +
             "\" in write mode.\n"},
        {"directory as source", dir / "old", dir, 8,
         "** Fatal: (8) Problem while reading compiler data file"},
    };
    for (const auto &c : cases) {
        // Starts as a non-null dummy to show that a successful copy sets the pointer to null
        // itself. After a failure it holds a message the caller must free.
        char *text = reinterpret_cast<char *>(1);
        int r = fs_copy_file(c.destination.c_str(), c.source.c_str(), &text, "compiler data");
        EXPECT_EQ(r, c.result) << c.what;
        if (c.result == 0) {
            EXPECT_EQ(text, nullptr) << c.what;
        } else {
            ASSERT_NE(text, nullptr) << c.what;
            // Only the beginning is compared, so a row may leave out the part of the message that
            // follows.
            EXPECT_EQ(std::string(text).substr(0, c.text.size()), c.text) << c.what;
            pool_function_table.free(text);
        }
    }
    EXPECT_EQ(slurp(dir / "dst"), std::string(20000, 'q'));
    // Copying a file onto itself must be refused before the destination is truncated, otherwise
    // the source would be lost.
    EXPECT_EQ(slurp(dir / "src"), std::string(20000, 'q'));
    EXPECT_EQ(slurp(dir / "old"), "keep me"); // failed copies leave it whole
    // No temporary file is left behind.
    int entries = 0;
    // The iterator leaves out "." and "..", and the test creates no hidden files, so a name
    // starting with a dot can only be a leftover of a copy.
    for (const auto &e : fsys::directory_iterator(dir))
        entries += e.path().filename().string()[0] == '.';
    EXPECT_EQ(entries, 0);
    // Without a text pointer the message is printed.
    CaptureStdout();
    // The last argument names the kind of file inside the message; the 31 characters compared
    // reach two letters into "SDF".
    EXPECT_EQ(fs_copy_file((dir / "x").c_str(), (dir / "nothing").c_str(), nullptr, "SDF"), 7);
    EXPECT_EQ(GetCapturedStdout().substr(0, 31), "** Error: (7) Failed to open SD");
    // Copying through a link replaces the link's target, not the link.
    fsys::create_symlink(dir / "old", dir / "link");
    // This overwrites "old" through the link, so it has to follow the check that the failed copies
    // left "keep me" in it.
    EXPECT_EQ(fs_copy_file((dir / "link").c_str(), (dir / "dst").c_str(), nullptr, ""), 0);
    EXPECT_TRUE(fsys::is_symlink(dir / "link"));
    EXPECT_EQ(slurp(dir / "old"), std::string(20000, 'q'));
    EXPECT_TRUE(fs_same_file((dir / "link").c_str(), (dir / "old").c_str()));
}

// Orders the exclusion tree by path text. Key and item are the same string there.
int compare_texts(const void *key, const void *item)
{
    return strcmp(static_cast<const char *>(key), static_cast<const char *>(item));
}

// Two links lead out of the library, one to a directory and one to a file. Both must be unlinked
// themselves, while the file they lead to keeps its content.
TEST_F(Fs, RemoveTreeNeverFollowsLinks)
{
    fsys::path outside = dir / "outside";
    fsys::create_directories(outside / "deep");
    spit(outside / "deep" / "precious", "data");
    fsys::path lib = dir / "lib";
    fsys::create_directories(lib / "unit" / "sub");
    spit(lib / "_info", "info");
    spit(lib / "_lock", "lock");
    spit(lib / "unit" / "_lock", "inner lock");
    spit(lib / "unit" / "sub" / "f", "f");
    spit(lib / "keep", "kept");
    fsys::create_directory_symlink(outside, lib / "unit" / "dirlink");
    fsys::create_symlink(outside / "deep" / "precious", lib / "filelink");

    RBTree *excluded = RBcreate(compare_texts, nullptr, nullptr);
    std::string keep = (lib / "keep").string();
    // The tree is given the address of the text, so keep has to stay alive and unchanged until
    // RBdestroy. The entry is the full path, not the bare file name.
    RBinsert(excluded, keep.c_str(), const_cast<char *>(keep.c_str()));
    CaptureStdout();
    // Empties the library but leaves the directory itself, its top-level _lock and the excluded
    // path.
    fs_remove_tree(lib.c_str(), 0, 1, excluded);
    // One line for the whole tree: the subdirectories unit and sub are not announced.
    EXPECT_EQ(GetCapturedStdout(), "Deleting directory " + lib.string() + "...\n");
    RBdestroy(excluded);

    EXPECT_TRUE(fsys::exists(lib / "_lock"));
    EXPECT_TRUE(fsys::exists(lib / "keep"));
    EXPECT_FALSE(fsys::exists(lib / "_info"));
    EXPECT_FALSE(fsys::exists(lib / "unit")); // its own _lock went with it
    EXPECT_FALSE(fsys::is_symlink(lib / "filelink"));
    EXPECT_EQ(slurp(outside / "deep" / "precious"), "data");

    // The quiet form takes no exclusions, so it also removes _lock, keep and the directory itself.
    // It returns 1 for a tree that is already gone as well, so 1 means absent afterwards, not
    // deleted by this call.
    EXPECT_EQ(fs_remove_tree_quiet(lib.c_str()), 1);
    EXPECT_FALSE(fsys::exists(lib));
    EXPECT_EQ(fs_remove_tree_quiet(lib.c_str()), 1); // already gone
    // A link named as the tree: the link goes, its target stays.
    fsys::create_directory_symlink(outside, dir / "tree");
    fs_remove_tree((dir / "tree").c_str(), 1, 0, nullptr);
    EXPECT_FALSE(fsys::is_symlink(dir / "tree"));
    EXPECT_EQ(slurp(outside / "deep" / "precious"), "data");
}

TEST_F(Fs, ListAndDelete)
{
    fsys::create_directories(dir / "d" / "sub");
    spit(dir / "d" / "a", "");
    fsys::create_directory_symlink(dir / "d" / "sub", dir / "d" / "ln");
    std::map<std::string, int> seen;
    // The map reaches the callback through the user pointer, since a lambda with captures could
    // not be passed as a plain function pointer.
    fs_list_dir((dir / "d").c_str(),
                [](const char *, const char *name, int is_dir, void *user) {
                    (*static_cast<std::map<std::string, int> *>(user))[name] = is_dir;
                },
                &seen);
    // A link to a directory is reported as 0, not as a directory, so a caller that descends by
    // this flag does not follow links. The exact map also shows that "." and ".." are left out.
    EXPECT_EQ(seen, (std::map<std::string, int>{{"a", 0}, {"ln", 0}, {"sub", 1}}));
    // A missing directory produces no callback at all, so the failure inside the lambda must not
    // be reached.
    fs_list_dir((dir / "missing").c_str(), [](const char *, const char *, int, void *) { FAIL(); },
                nullptr);
    CaptureStdout();
    // The flag 1 prints the line before the file goes; the second call, with 0, finds nothing and
    // stays silent.
    fs_delete_file((dir / "d" / "a").c_str(), 1);
    fs_delete_file((dir / "d" / "a").c_str(), 0); // absent: no message
    EXPECT_EQ(GetCapturedStdout(), "  Unlinking file " + (dir / "d" / "a").string() + "\n");
    EXPECT_EQ(fs_delete_file_quiet((dir / "d" / "a").c_str()), 1);
    CaptureStdout();
    // sub and ln are still inside, so the removal is refused and the reason appears as a warning.
    fs_remove_dir((dir / "d").c_str()); // not empty
    std::string out = GetCapturedStdout();
    EXPECT_EQ(out.substr(0, 43), "** Warning: (133) Unable to remove director");
    // ENOTEMPTY is not among the names of msg_errno_name.
    EXPECT_NE(out.find("Directory not empty. (errno = 39)"), std::string::npos) << out;
}

TEST_F(Fs, TemporaryNames)
{
    // The name is the directory, a slash, the prefix and six generated characters: 1 + 3 + 6 = 10
    // more than the directory. The file exists on return, with the requested mode instead of the
    // 0600 usual for mkstemp.
    char *made = fs_make_temp_in(dir.c_str(), "pre", 0640);
    ASSERT_NE(made, nullptr);
    std::string name = made;
    EXPECT_EQ(name.substr(0, dir.string().size() + 4), dir.string() + "/pre");
    EXPECT_EQ(name.size(), dir.string().size() + 10);
    struct stat st;
    ASSERT_EQ(stat(made, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    pool_function_table.free(made);
    // Five X characters where mkstemp needs six: the template is rejected and no file is created.
    char bad[] = "/tmp/noXXXXX";
    EXPECT_EQ(posix_mkstemp(bad), -1);
    EXPECT_EQ(errno, EINVAL);
    char a[] = "/tmp/kvo_nameXXXXXX", b[] = "/tmp/kvo_nameXXXXXX";
    // Both names come from the same template, so the calls must fill it differently.
    posix_temp_name(a);
    posix_temp_name(b);
    EXPECT_STRNE(a, b);
    // Points to a directory that was not created, which forces the warning and a fallback to
    // another place.
    setenv("TMPDIR", (dir / "gone").c_str(), 1);
    CaptureStdout();
    char *fallback = fs_make_temp_file("t");
    std::string out = GetCapturedStdout();
    // The environment is shared by the whole process, so the variable is removed before the first
    // assertion that could leave the test early.
    unsetenv("TMPDIR");
    ASSERT_NE(fallback, nullptr);
    EXPECT_EQ(out, "** Warning: (164) Directory '" + (dir / "gone").string() +
                       "' specified with envrionment variable $TMPDIR does not exist.\n");
    // The fallback lies outside the fixture's directory, so TearDown would not remove it.
    unlink(fallback);
    pool_function_table.free(fallback);
    FILE *t = posix_tmpfile();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(fputs("x", t) >= 0, true);
    fclose(t);
}

TEST_F(Fs, PosixTruncateAndSeek)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    errno = 0;
    // A pipe has no file position, which gives ESPIPE. The same number after close gives EBADF;
    // that holds only because nothing is opened in between that could reuse it.
    EXPECT_EQ(posix_ftruncate64(fds[0], 0), -1);
    EXPECT_EQ(errno, ESPIPE);
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(posix_ftruncate64(fds[0], 0), -1);
    EXPECT_EQ(errno, EBADF);
    int fd = open((dir / "t").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "0123456789", 10), 10);
    ASSERT_EQ(lseek(fd, 3, SEEK_SET), 3);
    // Cutting the file from 10 bytes to 6 must leave the position at 3, as the query on the
    // following line confirms.
    EXPECT_EQ(posix_ftruncate64(fd, 6), 0);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 3);
    // The arguments are in an unusual order: the origin first, then the descriptor and the offset.
    // Origin 2 is SEEK_END, so the result is the new size, 6.
    EXPECT_EQ(posix_seek(2, fd, 0), 6);
    close(fd);
    FILE *f = fopen((dir / "t").c_str(), "rb");
    EXPECT_EQ(posix_fseek64(f, 2, SEEK_SET), 0);
    EXPECT_EQ(posix_ftell64(f), 2);
    // 7 is no valid origin: the call fails with EINVAL.
    EXPECT_EQ(posix_fseek64(f, 0, 7), -1);
    EXPECT_EQ(errno, EINVAL);
    fclose(f);
    EXPECT_EQ(posix_errno_from_win(131), EINVAL);
    EXPECT_EQ(posix_errno_from_win(42), EIO);
}

// The lengths matter: 62 characters leave no room in their 64-byte block for the padding and
// length, which spill into a second one, and 80 characters fill a block by themselves.
TEST(Md5, Rfc1321Vectors)
{
    struct {
        const char *input;
        const char *hex;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
         "0",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto &c : cases) {
        Md5Context context;
        md5_init(&context);
        // Fed in two pieces so that the buffering across updates counts.
        size_t n = strlen(c.input);
        // A third goes in first. For 80 characters that is 26, so the second piece must top up the
        // buffered block with 38 bytes and leave 16 over. For inputs below three characters the
        // first update is empty.
        md5_update(&context, c.input, n / 3);
        md5_update(&context, c.input + n / 3, n - n / 3);
        unsigned char digest[16];
        md5_final(&context, digest);
        // 16 bytes give 32 hex digits plus the terminator; the size 3 in snprintf leaves room for
        // two digits and the zero that the next round overwrites.
        char hex[33];
        for (int i = 0; i < 16; i++)
            snprintf(hex + 2 * i, 3, "%02x", digest[i]);
        EXPECT_STREQ(hex, c.hex) << c.input;
        // The context is cleared once the digest is out.
        for (unsigned char byte : context.state)
            EXPECT_EQ(byte, 0);
    }
}

TEST(Md5, TextForms)
{
    struct {
        const char *input;
        const char *text;
        const char *alnum;
    } cases[] = {
        {"", "Dg1SIo80bB@j0V0VzS_@n1", "Kt1ZP-80oIGw0c0ciZlG_1"},
        {"abc", "@60DHbSd?1[eFnCOX4nOb1", "G60KOoZqF1hrM_JVe4_Vo1"},
        {"1", "4[z@h0J^S8H3<3UV_E7QK2", nullptr}, // a 44 written as 'z', not '\'
    };
    for (const auto &c : cases) {
        // 128 bits at six per character need 22 characters, the last carrying the remaining two
        // bits, and one byte for the terminator.
        char out[23];
        Md5Context context;
        md5_init(&context);
        md5_update(&context, c.input, strlen(c.input));
        md5_to_text(&context, out);
        EXPECT_STREQ(out, c.text) << c.input;
        EXPECT_EQ(strchr(out, '\\'), nullptr);
        if (c.alnum) {
            // Writing the text form finishes the digest, so the context has to be initialised and
            // fed again for the other alphabet. Despite its name that form also contains "-" and
            // "_".
            md5_init(&context);
            md5_update(&context, c.input, strlen(c.input));
            md5_to_text_alnum(&context, out);
            EXPECT_STREQ(out, c.alnum) << c.input;
        }
    }
}

// The end offset counts skipped blanks and the sign: "  42x" stops at 4. Without digits the end
// stays at the start and errno is EINVAL. A number too large is still read to its last digit but
// clamped to INT64_MAX, with ERANGE.
TEST(Sys, NumbersAndNames)
{
    struct {
        const char *text;
        int64_t value;
        size_t end;
        int error;
    } cases[] = {
        {"  42x", 42, 4, 0},   {"-9223372036854775808", INT64_MIN, 20, 0},      {"+7", 7, 2, 0},
        {"abc", 0, 0, EINVAL}, {"99999999999999999999", INT64_MAX, 20, ERANGE},
    };
    for (const auto &c : cases) {
        char *end = nullptr;
        errno = 0;
        EXPECT_EQ(rt_strtoll_dec(c.text, &end), c.value) << c.text;
        EXPECT_EQ(static_cast<size_t>(end - c.text), c.end) << c.text;
        EXPECT_EQ(errno, c.error) << c.text;
    }
    for (int i = 0; i < 1000; i++) {
        int r = sys_rand15();
        ASSERT_GE(r, 0);
        ASSERT_LE(r, 0x7fff);
        ASSERT_LT(sys_rand30(), 1 << 30);
    }
    EXPECT_GT(strlen(sys_host_name()), 0u);
    EXPECT_GT(strlen(sys_user_name()), 0u);
    EXPECT_GT(sys_physical_mb(), 0ul);
    EXPECT_GE(sys_cpu_count(), 1);
    // Seconds since the Unix epoch exceed 1e9, whereas a clock counting from system start would
    // fall far short of it.
    EXPECT_GT(sys_time_seconds(), 1e9);
    TextListNode *list = nullptr;
    // The address of the head is passed so that the first addition can set it. Repeated texts are
    // dropped and the order of first appearance is kept, hence "abc".
    for (const char *t : {"a", "b", "a", "c", "b"})
        text_list_add_unique(&list, t);
    std::string joined;
    while (list) {
        joined += list->text.text;
        // The link has to be read before its node is freed, and the text's own memory released
        // before the node that contains it.
        TextListNode *next = list->next;
        dstr_free(&list->text);
        pool_function_table.free(list);
        list = next;
    }
    EXPECT_EQ(joined, "abc");
    CaptureStdout();
    // A line feed is added only where the text lacks one: "ab" gains it, "cd\n" is written as it
    // is.
    log_write_line("ab", 2);
    log_write_line("cd\n", 3);
    log_printf("%d\n", 5);
    EXPECT_EQ(GetCapturedStdout(), "ab\ncd\n5\n");
}

} // namespace
