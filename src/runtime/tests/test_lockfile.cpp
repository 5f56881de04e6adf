// Lock files: the holder line, contention between processes, stale locks.
#include "lockfile.h"

#include <cerrno>
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <algorithm>
#include <functional>
#include <vector>
#include <sys/stat.h>

#include "env_test_support.h"
#include "sysio_faults.h"
#include "msg.h"
#include "sys.h"

using envtest::FdCapture;
using envtest::read_file;
using envtest::ScratchDir;
using envtest::write_file;

namespace {

std::string owner_line()
{
    char buf[256];
    snprintf(buf, sizeof buf, LOCKFILE_OWNER_LINE, sys_user_name(), sys_host_name(), (int)getpid());
    return buf;
}

// Runs body in the first or a later process of a new pid namespace, as
// "unshare --pid --fork" does; with pid set, body runs as that pid there.
// body gets a pipe end to say it is ready on and one to wait for the go
// on.  The status body ends with; 77 when no namespace can be made, 78
// when the namespace's next pid cannot be set.
struct PidNamespace {
    int ready[2], go[2];
    pid_t outer = -1;

    template <typename Body> void start(pid_t pid, Body body)
    {
        if (pipe(ready) != 0 || pipe(go) != 0)
            return;
        fflush(nullptr);
        outer = fork();
        if (outer != 0) {
            close(ready[1]);
            close(go[0]);
            return;
        }
        if (unshare(CLONE_NEWPID) != 0)
            _exit(77);
        pid_t init = fork();
        if (init == 0) {
            if (pid > 1) {
                int last = open("/proc/sys/kernel/ns_last_pid", O_WRONLY);
                std::string text = std::to_string(pid - 1);
                if (last < 0 || write(last, text.data(), text.size()) != (ssize_t)text.size())
                    _exit(78);
                close(last);
                pid_t inner = fork();
                if (inner == 0)
                    _exit(getpid() == pid ? body(ready[1], go[0]) : 79);
                int st = 0;
                waitpid(inner, &st, 0);
                _exit(WIFEXITED(st) ? WEXITSTATUS(st) : 3);
            }
            _exit(body(ready[1], go[0]));
        }
        int st = 0;
        waitpid(init, &st, 0);
        _exit(WIFEXITED(st) ? WEXITSTATUS(st) : 4);
    }
    bool wait_ready()
    {
        char c;
        return read(ready[0], &c, 1) == 1;
    }
    int finish()
    {
        char c = 1;
        (void)!write(go[1], &c, 1);
        close(go[1]);
        close(ready[0]);
        int st = 0;
        waitpid(outer, &st, 0);
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
};

// A pid that runs nowhere here.
pid_t unused_pid()
{
    for (pid_t p = 30000; p > 1000; p -= 7)
        if (kill(p, 0) != 0 && errno == ESRCH && kill(p + 1, 0) != 0 && errno == ESRCH)
            return p;
    return 0;
}

} // namespace

TEST(Lockfile, TakeHoldReleaseTakeAgain)
{
    ScratchDir dir;
    std::string lock = dir / "x_lock";
    EXPECT_EQ(lockfile_acquire(lock.c_str(), nullptr, nullptr, 0), LOCKFILE_TAKEN);
    EXPECT_EQ(read_file(lock), owner_line());
    struct stat st;
    ASSERT_EQ(stat(lock.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0022, 0u);

    // Held: 0, and the file stays as it was.
    EXPECT_EQ(lockfile_acquire(lock.c_str(), nullptr, nullptr, 0), LOCKFILE_BUSY);
    EXPECT_EQ(read_file(lock), owner_line());

    lockfile_release(lock.c_str());
    EXPECT_FALSE(envtest::exists(lock));
    EXPECT_EQ(lockfile_acquire(lock.c_str(), nullptr, nullptr, 0), LOCKFILE_TAKEN);
    lockfile_release(lock.c_str());
}

TEST(Lockfile, ReportNamesTheHolder)
{
    ScratchDir dir;
    std::string lock = dir / "held_lock";
    write_file(lock, "ann@box, pid = 42\n");
    FdCapture out(1);
    EXPECT_EQ(lockfile_acquire(lock.c_str(), nullptr, nullptr, 1), LOCKFILE_BUSY);
    std::string text = out.stop();
    EXPECT_NE(
        text.find("-- Waiting for lock by \"ann@box, pid = 42\". Lockfile is \"" + lock + "\"."),
        std::string::npos)
        << text;
}

TEST(Lockfile, StaleLockIsClearedAndTakenOnTheNextTry)
{
    ScratchDir dir;
    std::string lock = dir / "stale_lock";
    write_file(lock, "lock\n");
    FdCapture out(1);
    EXPECT_EQ(lockfile_acquire(lock.c_str(), nullptr, nullptr, 1), LOCKFILE_BUSY);
    EXPECT_EQ(out.stop(), "");
    EXPECT_FALSE(envtest::exists(lock));
    EXPECT_EQ(lockfile_acquire(lock.c_str(), nullptr, nullptr, 1), LOCKFILE_TAKEN);
    lockfile_release(lock.c_str());
}

// Locks appear whole, so a lock without a readable holder line was left
// by a crash: it is cleared like a stale one, with a line that says so, and
// the next try takes it.  A lock that went away meanwhile is reported with
// the holder "unknown".
TEST(Lockfile, LockWithoutAHolderLineIsClearedAndSaidSo)
{
    struct Case {
        const char *what;
        std::function<void(const std::string &)> make;
    } cases[] = {
        {"empty", [](const std::string &p) { write_file(p, ""); }},
        {"blank line", [](const std::string &p) { write_file(p, "\n"); }},
        {"link to itself",
         [](const std::string &p) { ASSERT_EQ(symlink(p.c_str(), p.c_str()), 0); }},
        {"dangling link",
         [](const std::string &p) { ASSERT_EQ(symlink("nowhere", p.c_str()), 0); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        std::string lock = dir / "x_lock";
        c.make(lock);
        FdCapture out(1);
        EXPECT_EQ(lockfile_acquire(lock.c_str(), nullptr, nullptr, 1), LOCKFILE_BUSY);
        EXPECT_EQ(out.stop(),
                  "-- Clearing lock without a holder line. Lockfile is \"" + lock + "\".\n");
        EXPECT_EQ(lockfile_acquire(lock.c_str(), nullptr, nullptr, 1), LOCKFILE_TAKEN);
        EXPECT_EQ(read_file(lock), owner_line());
        lockfile_release(lock.c_str());
        EXPECT_EQ(envtest::listing(dir.path()), std::set<std::string>{});
    }
    ScratchDir dir;
    FdCapture out(1);
    lockfile_report_owner((dir / "gone_lock").c_str());
    EXPECT_NE(out.stop().find("Waiting for lock by \"unknown\". Lockfile is \"" +
                              dir / "gone_lock" + "\"."),
              std::string::npos);
}

// A writer killed before each call of taking a lock, or failing there as
// on a full disk, leaves no lock or a whole one, and no temporary that
// stays: the next waiter takes the lock at once.  Both with unnamed files
// and with the named temporaries of file systems that have none.
TEST(Lockfile, KilledOrFailedTakerLeavesNoLockWithoutHolder)
{
    for (int unnamed : {1, 0}) {
        int old_unnamed = lockfile_use_unnamed_files(unnamed);
        ScratchDir probe;
        std::string probe_lock = probe / "x_lock";
        sysiotest::arm();
        ASSERT_EQ(lockfile_acquire(probe_lock.c_str(), nullptr, nullptr, 0), LOCKFILE_TAKEN);
        int calls = sysiotest::disarm();
        ASSERT_GE(calls, 2);
        for (int n = 1; n <= calls; n++) {
            SCOPED_TRACE("unnamed " + std::to_string(unnamed) + ", call " + std::to_string(n));
            ScratchDir dir;
            std::string lock = dir / "x_lock";
            int end = sysiotest::in_child([&] {
                sysiotest::arm(n, 0, false, true);
                return lockfile_acquire(lock.c_str(), nullptr, nullptr, 0);
            });
            EXPECT_EQ(end, 128 + SIGKILL);
            int old_wait = lockwait_set_wait_ms(0);
            FdCapture out(1);
            EXPECT_EQ(lockfile_wait(lock.c_str(), 2), LOCKFILE_TAKEN);
            std::string said = out.stop();
            lockwait_set_wait_ms(old_wait);
            EXPECT_EQ(said.find("Waiting"), std::string::npos) << said;
            EXPECT_EQ(envtest::listing(dir.path()), std::set<std::string>{"x_lock"});
            lockfile_release(lock.c_str());

            FdCapture failed(1);
            sysiotest::arm(n, n % 2 ? ENOSPC : EIO);
            EXPECT_EQ(lockfile_acquire(lock.c_str(), nullptr, nullptr, 0), LOCKFILE_FAILED);
            sysiotest::disarm();
            failed.stop();
            EXPECT_EQ(envtest::listing(dir.path()), std::set<std::string>{});
        }
        lockfile_release(probe_lock.c_str());
        lockfile_use_unnamed_files(old_unnamed);
    }
}

TEST(Lockfile, FailuresAreWarnings)
{
    ScratchDir dir;
    std::string missing_dir = dir / "no/such_lock";
    FdCapture out(1);
    int errors = msg_error_count;
    EXPECT_EQ(lockfile_acquire(missing_dir.c_str(), nullptr, nullptr, 0), LOCKFILE_FAILED);
    lockfile_release((dir / "never_lock").c_str());
    std::string text = out.stop();
    EXPECT_NE(text.find("Failed to open lock file \"" + missing_dir + "\" in create mode."),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Unable to unlink file \"" + dir / "never_lock" + "\"."),
              std::string::npos);
    EXPECT_NE(text.find("Warning"), std::string::npos);
    EXPECT_EQ(msg_error_count, errors); // forced warnings count no error
}

TEST(Lockfile, TwoProcessesContendForOneLock)
{
    ScratchDir dir;
    std::string lock = dir / "shared_lock";
    const int kProcs = 8;
    int pipes[kProcs][2];
    pid_t pids[kProcs];
    for (int i = 0; i < kProcs; i++) {
        ASSERT_EQ(pipe(pipes[i]), 0);
        pids[i] = fork();
        ASSERT_GE(pids[i], 0);
        if (pids[i] == 0) {
            char go;
            if (read(pipes[i][0], &go, 1) != 1)
                _exit(90);
            int r = lockfile_acquire(lock.c_str(), nullptr, nullptr, 0);
            _exit(r);
        }
        close(pipes[i][0]);
    }
    for (int i = 0; i < kProcs; i++) {
        ASSERT_EQ(write(pipes[i][1], "g", 1), 1);
        close(pipes[i][1]);
    }
    int taken = 0, busy = 0;
    pid_t winner = -1;
    for (int i = 0; i < kProcs; i++) {
        int status;
        ASSERT_EQ(waitpid(pids[i], &status, 0), pids[i]);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == LOCKFILE_TAKEN) {
            taken++;
            winner = pids[i];
        } else if (WEXITSTATUS(status) == LOCKFILE_BUSY) {
            busy++;
        }
    }
    EXPECT_EQ(taken, 1);
    EXPECT_EQ(busy, kProcs - 1);
    char want[256];
    snprintf(want, sizeof want, LOCKFILE_OWNER_LINE, sys_user_name(), sys_host_name(), (int)winner);
    EXPECT_EQ(read_file(lock), want);
}

// A holder line naming this computer and a process that is gone marks a
// stale lock (its writer was killed); a live process, or another computer,
// is a real holder.
TEST(Lockfile, HolderGoneFromThisComputerIsStale)
{
    pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    struct Case {
        std::string host;
        int pid;
        bool stale;
    } cases[] = {
        {sys_host_name(), (int)child, true},
        {sys_host_name(), (int)getpid(), false},
        {std::string("elsewhere-") + sys_host_name(), (int)child, false},
    };
    for (const Case &c : cases) {
        ScratchDir dir;
        std::string lock = dir / "x_lock";
        write_file(lock, "someone@" + c.host + ", pid = " + std::to_string(c.pid) + "\n");
        FdCapture out(1);
        EXPECT_EQ(lockfile_acquire(lock.c_str(), nullptr, nullptr, 1), LOCKFILE_BUSY);
        std::string text = out.stop();
        EXPECT_EQ(envtest::exists(lock), !c.stale) << c.host << " " << c.pid;
        EXPECT_EQ(text.find("Waiting for lock") != std::string::npos, !c.stale) << text;
        if (c.stale) {
            EXPECT_EQ(lockfile_acquire(lock.c_str(), nullptr, nullptr, 1), LOCKFILE_TAKEN);
            lockfile_release(lock.c_str());
        }
    }
}

// A stale lock is removed under its breaker ("<lock>.break"), which the
// remover reads the holder line again under: while another live process
// holds the breaker the lock stays (that process is removing it), a
// breaker left by a killed process goes, and no breaker is left after.
TEST(Lockfile, StaleLockIsRemovedUnderItsBreaker)
{
    pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    const std::string gone =
        "someone@" + std::string(sys_host_name()) + ", pid = " + std::to_string((int)child) + "\n";
    ScratchDir dir;
    std::string lock = dir / "x_lock";
    write_file(lock, gone);
    write_file(lock + ".break", owner_line());
    EXPECT_EQ(lockfile_acquire(lock.c_str(), nullptr, nullptr, 1), LOCKFILE_BUSY);
    EXPECT_TRUE(envtest::exists(lock));
    write_file(lock + ".break", gone);
    EXPECT_EQ(lockfile_acquire(lock.c_str(), nullptr, nullptr, 1), LOCKFILE_BUSY);
    EXPECT_FALSE(envtest::exists(lock + ".break"));
    EXPECT_TRUE(envtest::exists(lock));
    EXPECT_EQ(lockfile_acquire(lock.c_str(), nullptr, nullptr, 1), LOCKFILE_BUSY);
    EXPECT_FALSE(envtest::exists(lock));
    EXPECT_FALSE(envtest::exists(lock + ".break"));
    EXPECT_EQ(lockfile_acquire(lock.c_str(), nullptr, nullptr, 1), LOCKFILE_TAKEN);
    lockfile_release(lock.c_str());
}

// A live holder in another pid namespace (a container that shares the
// library and the computer's name) carries a pid that runs nowhere here:
// its own lock on the lock file keeps its lock against a waiter.
TEST(Lockfile, LiveHolderInAnotherPidNamespaceKeepsItsLock)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to make a pid namespace";
    pid_t pid = unused_pid();
    ASSERT_NE(pid, 0);
    ScratchDir dir;
    std::string lock = dir / "_lock";
    PidNamespace ns;
    ns.start(pid, [&](int ready, int go) {
        if (lockfile_acquire(lock.c_str(), nullptr, nullptr, 0) != LOCKFILE_TAKEN)
            return 1;
        char c = 1;
        if (write(ready, &c, 1) != 1 || read(go, &c, 1) != 1)
            return 2;
        lockfile_release(lock.c_str());
        return 0;
    });
    ASSERT_GT(ns.outer, 0);
    bool started = ns.wait_ready();
    if (started) {
        EXPECT_NE(read_file(lock).find(", pid = " + std::to_string(pid) + "\n"), std::string::npos);
        FdCapture out(1);
        EXPECT_EQ(lockfile_acquire(lock.c_str(), nullptr, nullptr, 1), LOCKFILE_BUSY);
        int old_wait = lockwait_set_wait_ms(0);
        EXPECT_EQ(lockfile_wait(lock.c_str(), 3), LOCKFILE_BUSY);
        lockwait_set_wait_ms(old_wait);
        std::string said = out.stop();
        EXPECT_TRUE(envtest::exists(lock)) << "the live holder's lock was cleared";
        EXPECT_NE(said.find("Waiting for lock by"), std::string::npos) << said;
    }
    int status = ns.finish();
    if (status == 77 || status == 78)
        GTEST_SKIP() << (status == 77 ? "no pid namespace can be made here"
                                      : "the namespace's next pid cannot be set here");
    EXPECT_TRUE(started);
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(envtest::exists(lock));
}

// A holder that ended without giving its lock back leaves its lock free:
// the lock is cleared, also when its holder line names a process that runs
// here (its pid taken by another since, or one of another pid namespace),
// and when a child the holder started lives on.  A lock file of an older
// build (no lock of its holder on it) naming a live process is waited for,
// as before.
TEST(Lockfile, DeadHolderIsClearedWhateverItsPidNamesNow)
{
    const std::string here = sys_host_name();
    pid_t lives_on = 0; // the holder's child, ended after its row
    struct Row {
        const char *what;
        std::function<int(const std::string &)> make; // 0, or 77 to skip
        bool cleared;
    } rows[] = {
        {"its pid now another's",
         [&](const std::string &lock) {
             int st = sysiotest::in_child(
                 [&] { return lockfile_acquire(lock.c_str(), nullptr, nullptr, 0); });
             if (st != LOCKFILE_TAKEN)
                 return 1;
             // As if its pid had been reused: the line names a live process.
             int fd = open(lock.c_str(), O_WRONLY | O_TRUNC);
             std::string line = "someone@" + here + ", pid = 1\n";
             bool ok = fd >= 0 && write(fd, line.data(), line.size()) == (ssize_t)line.size();
             if (fd >= 0)
                 close(fd);
             return ok ? 0 : 2;
         },
         true},
        {"the first of another pid namespace",
         [&](const std::string &lock) {
             if (geteuid() != 0)
                 return 77;
             PidNamespace ns;
             ns.start(0, [&](int, int) {
                 return lockfile_acquire(lock.c_str(), nullptr, nullptr, 0) == LOCKFILE_TAKEN ? 0
                                                                                              : 1;
             });
             int st = ns.finish();
             if (st == 77)
                 return 77;
             return st == 0 && read_file(lock).find(", pid = 1\n") != std::string::npos ? 0 : 1;
         },
         true},
        {"a child of the holder lives on",
         [&](const std::string &lock) {
             int told[2];
             if (pipe(told) != 0)
                 return 1;
             int st = sysiotest::in_child([&] {
                 if (lockfile_acquire(lock.c_str(), nullptr, nullptr, 0) != LOCKFILE_TAKEN)
                     return 1;
                 // The holder ends only once its child has run exec (the
                 // close-on-exec pipe's end), so that the child no longer
                 // shares the lock file's descriptor however slowly it starts.
                 int execd[2];
                 if (pipe2(execd, O_CLOEXEC) != 0)
                     return 3;
                 pid_t child = fork();
                 if (child == 0) {
                     execl("/bin/sleep", "sleep", "60", (char *)nullptr);
                     _exit(127);
                 }
                 close(execd[1]);
                 char c;
                 while (read(execd[0], &c, 1) < 0 && errno == EINTR) {
                 }
                 close(execd[0]);
                 return write(told[1], &child, sizeof child) == sizeof child ? 0 : 2;
             });
             close(told[1]);
             if (read(told[0], &lives_on, sizeof lives_on) != sizeof lives_on)
                 lives_on = 0;
             close(told[0]);
             return st;
         },
         true},
        {"an older build's",
         [&](const std::string &lock) {
             write_file(lock, "someone@" + here + ", pid = 1\n");
             return 0;
         },
         false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ScratchDir dir;
        std::string lock = dir / "_lock";
        int made = r.make(lock);
        if (made == 77)
            continue;
        ASSERT_EQ(made, 0);
        ASSERT_TRUE(envtest::exists(lock));
        FdCapture out(1);
        int old_wait = lockwait_set_wait_ms(0);
        EXPECT_EQ(lockfile_wait(lock.c_str(), 2), r.cleared ? LOCKFILE_TAKEN : LOCKFILE_BUSY);
        lockwait_set_wait_ms(old_wait);
        out.stop();
        if (r.cleared) {
            EXPECT_EQ(read_file(lock), owner_line());
            lockfile_release(lock.c_str());
        }
        EXPECT_EQ(envtest::exists(lock), !r.cleared);
        if (lives_on > 0)
            kill(lives_on, SIGKILL);
        lives_on = 0;
    }
}

// A lock of this process that another removed and took is the other's: a
// release leaves it, with the warning of a lock already gone.
TEST(Lockfile, ReleaseLeavesALockThatReplacedOurs)
{
    ScratchDir dir;
    std::string lock = dir / "_lock";
    ASSERT_EQ(lockfile_acquire(lock.c_str(), nullptr, nullptr, 0), LOCKFILE_TAKEN);
    ASSERT_EQ(unlink(lock.c_str()), 0);
    write_file(lock, "ann@box, pid = 42\n");
    FdCapture out(1);
    lockfile_release(lock.c_str());
    EXPECT_NE(out.stop().find("Unable to unlink file \"" + lock + "\""), std::string::npos);
    EXPECT_EQ(read_file(lock), "ann@box, pid = 42\n");
}

TEST(Lockfile, WaitReportsEveryFifthTryThenGivesUp)
{
    ScratchDir dir;
    std::string lock = dir / "held_lock";
    write_file(lock, "ann@box, pid = 42\n");
    int old_wait = lockwait_set_wait_ms(0);
    FdCapture out(1);
    EXPECT_EQ(lockfile_wait(lock.c_str(), 11), LOCKFILE_BUSY);
    std::string text = out.stop();
    lockwait_set_wait_ms(old_wait);
    size_t reports = 0;
    for (size_t at = text.find("Waiting for lock"); at != std::string::npos;
         at = text.find("Waiting for lock", at + 1))
        reports++;
    EXPECT_EQ(reports, 3u) << text; // tries 0, 5 and 10
    EXPECT_NE(text.find("-- Giving up waiting on lock. Lockfile is \"" + lock + "\".\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(read_file(lock), "ann@box, pid = 42\n");
}

TEST(Lockfile, WaitTakesTheLockOnceItsHolderGivesItBack)
{
    ScratchDir dir;
    std::string lock = dir / "busy_lock";
    write_file(lock, "ann@box, pid = 42\n");
    pid_t child = fork();
    if (child == 0) {
        usleep(150 * 1000);
        unlink(lock.c_str());
        _exit(0);
    }
    int old_wait = lockwait_set_wait_ms(20);
    FdCapture out(1);
    EXPECT_EQ(lockfile_wait(lock.c_str(), 200), LOCKFILE_TAKEN);
    out.stop();
    lockwait_set_wait_ms(old_wait);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(read_file(lock), owner_line());
    lockfile_release(lock.c_str());
}

// A first line that names no process that could hold the lock (blanks, a
// process id of 0, below it, past the integer range, no number) is no
// holder line: the first look clears the lock, says so, and takes it then
// and there, where it used to be waited on for the whole patience.  A
// holder that could be alive (another computer's), and a line not in the
// holder form at all, are waited for.
TEST(Lockfile, HolderLinesThatNameNoProcessAreCleared)
{
    const struct {
        const char *what, *text;
        bool cleared;
    } cases[] = {
        {"a blank", " ", true},
        {"a tab", "\t", true},
        {"a blank and a line end", " \n", true},
        {"blanks, then a holder on the next line", "  \r\nann@box, pid = 42\n", true},
        {"pid 0", "ann@box, pid = 0\n", true},
        {"pid -1", "ann@box, pid = -1\n", true},
        {"a pid past the integer range", "ann@box, pid = 2147483648\n", true},
        {"a pid past every range", "ann@box, pid = 99999999999999999999999\n", true},
        {"no number", "ann@box, pid = \n", true},
        {"a word for a number", "ann@box, pid = many\n", true},
        {"another computer's holder", "ann@box, pid = 42\n", false},
        {"the largest pid", "ann@box, pid = 2147483647\n", false},
        {"a text of its own", "held by the nightly build\n", false},
    };
    int old_wait = lockwait_set_wait_ms(0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        std::string lock = dir / "_lock";
        write_file(lock, c.text);
        FdCapture out(1);
        int r = lockfile_wait(lock.c_str(), 3);
        std::string said = out.stop();
        if (c.cleared) {
            EXPECT_EQ(r, LOCKFILE_TAKEN);
            EXPECT_EQ(said,
                      "-- Clearing lock without a holder line. Lockfile is \"" + lock + "\".\n");
            EXPECT_EQ(read_file(lock), owner_line());
            lockfile_release(lock.c_str());
        } else {
            EXPECT_EQ(r, LOCKFILE_BUSY);
            EXPECT_NE(said.find("-- Waiting for lock by \""), std::string::npos) << said;
            EXPECT_EQ(read_file(lock), c.text);
        }
    }
    lockwait_set_wait_ms(old_wait);
}

// Something other than a regular file where the lock is (a FIFO, whose
// open for reading used to block for good; a directory, which was "cleared"
// and failed again every five seconds; a link to either) is refused at
// once with a line that names it, and stays as it is.
TEST(Lockfile, ALockThatIsNoRegularFileIsRefusedAtOnce)
{
    const struct {
        const char *what;
        std::function<void(const std::string &)> make;
    } cases[] = {
        {"FIFO", [](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }},
        {"directory", [](const std::string &p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); }},
        {"link to a directory",
         [](const std::string &p) {
             ASSERT_EQ(mkdir((p + ".d").c_str(), 0755), 0);
             ASSERT_EQ(symlink((p + ".d").c_str(), p.c_str()), 0);
         }},
        {"link to a FIFO",
         [](const std::string &p) {
             ASSERT_EQ(mkfifo((p + ".f").c_str(), 0644), 0);
             ASSERT_EQ(symlink((p + ".f").c_str(), p.c_str()), 0);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        std::string lock = dir / "_lock";
        c.make(lock);
        std::set<std::string> before = envtest::listing(dir.path());
        for (bool wait : {false, true}) {
            // In a child, so that an open that blocks ends the test at its alarm.
            int end = sysiotest::in_child([&] {
                alarm(20);
                FdCapture out(1);
                int r = wait ? lockfile_wait(lock.c_str(), LOCKFILE_WAIT_TRIES)
                             : lockfile_acquire(lock.c_str(), nullptr, nullptr, 1);
                std::string said = out.stop();
                bool named = said.find("-- Cannot take a lock that is not a regular file. "
                                       "Lockfile is \"" +
                                       lock + "\".\n") != std::string::npos;
                return r == LOCKFILE_FAILED && named ? 0 : 1;
            });
            EXPECT_EQ(end, 0) << (wait ? "lockfile_wait" : "lockfile_acquire");
        }
        EXPECT_EQ(envtest::listing(dir.path()), before);
    }
}

// A waiter takes a lock within 50 ms of its release, however long it has
// waited (its pauses grow to a second): it is woken when the lock goes.
// A dead holder's lock it takes at once.
// The time between the release and the take is mostly the scheduler's on a
// loaded machine, so the median of five holds of different lengths is held
// to 50 ms and every one to well under the second that a waiter used to
// sleep between two looks.
TEST(Lockfile, ALockIsTakenSoonAfterItsRelease)
{
    auto ms_now = [] {
        struct timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
    };
    std::vector<int64_t> late;
    for (int hold : {30, 150, 400, 1100, 1600}) {
        SCOPED_TRACE("held " + std::to_string(hold) + " ms");
        ScratchDir dir;
        std::string lock = dir / "_lock";
        int released[2];
        ASSERT_EQ(pipe(released), 0);
        ASSERT_EQ(lockfile_acquire(lock.c_str(), nullptr, nullptr, 0), LOCKFILE_TAKEN);
        fflush(nullptr);
        pid_t holder = fork();
        if (holder == 0) {
            usleep(hold * 1000);
            int64_t at = ms_now();
            unlink(lock.c_str());
            _exit(write(released[1], &at, sizeof at) == sizeof at ? 0 : 1);
        }
        FdCapture out(1);
        EXPECT_EQ(lockfile_wait(lock.c_str(), LOCKFILE_WAIT_TRIES), LOCKFILE_TAKEN);
        int64_t taken = ms_now(), at = 0;
        out.stop();
        ASSERT_EQ(read(released[0], &at, sizeof at), (ssize_t)sizeof at);
        waitpid(holder, nullptr, 0);
        late.push_back(taken - at);
        EXPECT_LT(taken - at, 500);
        EXPECT_EQ(read_file(lock), owner_line());
        lockfile_release(lock.c_str());
        close(released[0]);
        close(released[1]);
    }
    // A dead holder's lock is taken at once, not after a silent second.
    ScratchDir dir;
    std::string lock = dir / "_lock";
    pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    waitpid(gone, nullptr, 0);
    write_file(lock, "someone@" + std::string(sys_host_name()) +
                         ", pid = " + std::to_string((int)gone) + "\n");
    int64_t began = ms_now();
    EXPECT_EQ(lockfile_wait(lock.c_str(), LOCKFILE_WAIT_TRIES), LOCKFILE_TAKEN);
    EXPECT_LT(ms_now() - began, 500);
    lockfile_release(lock.c_str());
    std::vector<int64_t> sorted = late;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_LT(sorted[sorted.size() / 2], 50)
        << late[0] << " " << late[1] << " " << late[2] << " " << late[3] << " " << late[4] << " ms";
}

// A dead lock (its holder's marked file, its lock free) beside a breaker
// that no live process holds: the breaker is judged as a lock is, its held
// lock first, and the dead lock is taken at once; a breaker that names a
// holder is reported at once, never waited on in silence.
TEST(Lockfile, ADeadLockBesideADamagedBreakerIsNeverWaitedOnInSilence)
{
    const std::string here = sys_host_name();
    const struct {
        const char *what, *line;
        bool marked, taken;
    } rows[] = {
        {"a marked breaker without a pid", "held by the nightly build\n", true, true},
        {"a marked breaker of pid 0", "ann@box, pid = 0\n", true, true},
        {"a marked, empty breaker", "", true, true},
        {"a marked breaker of a live pid here", "someone@HERE, pid = 1\n", true, true},
        {"a plain breaker of pid 0", "ann@box, pid = 0\n", false, true},
        {"a plain, blank breaker", "  \n", false, true},
        {"a plain breaker without a pid", "held by the nightly build\n", false, false},
    };
    int old_wait = lockwait_set_wait_ms(0);
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        ScratchDir dir;
        std::string lock = dir / "_lock", breaker = lock + ".break";
        write_file(lock, "someone@" + here + ", pid = 1\n");
        ASSERT_EQ(chmod(lock.c_str(), 0644 | S_ISVTX), 0);
        std::string line = r.line;
        if (line.find("HERE") != std::string::npos)
            line.replace(line.find("HERE"), 4, here);
        write_file(breaker, line);
        if (r.marked) {
            ASSERT_EQ(chmod(breaker.c_str(), 0644 | S_ISVTX), 0);
        }
        FdCapture out(1);
        int got = lockfile_wait(lock.c_str(), 3);
        std::string said = out.stop();
        if (r.taken) {
            EXPECT_EQ(got, LOCKFILE_TAKEN) << said;
            EXPECT_FALSE(envtest::exists(breaker));
            lockfile_release(lock.c_str());
        } else {
            EXPECT_EQ(got, LOCKFILE_BUSY) << said;
            EXPECT_EQ(said.rfind("** Warning: (6) -- Waiting for lock by \"held by the nightly "
                                 "build\". Lockfile is \"" +
                                     breaker + "\".\n",
                                 0),
                      0u)
                << said;
        }
    }
    lockwait_set_wait_ms(old_wait);
}

// A dead lock of another user in a sticky folder (a shared /tmp-like one)
// cannot be removed by this user: it is said once, with its holder, and
// the wait gives up at once instead of failing to remove it every second.
TEST(Lockfile, ADeadLockThisUserMayNotRemoveIsSaidOnceAndGivenUp)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to make the locks of two users";
    ScratchDir dir;
    std::string shared = dir / "shared", lock = shared + "/_lock";
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string line = "someone@" + std::string(sys_host_name()) + ", pid = 0\n";
    write_file(lock, line);
    ASSERT_EQ(chown(lock.c_str(), 1, 1), 0);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const time_t began = time(nullptr);
    int status = sysiotest::in_child([&] {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            return 77;
        dup2(out[1], 1);
        int old_wait = lockwait_set_wait_ms(1000);
        int r = lockfile_wait(lock.c_str(), LOCKFILE_WAIT_TRIES);
        lockwait_set_wait_ms(old_wait);
        fflush(nullptr);
        return r;
    });
    close(out[1]);
    std::string said;
    char buf[512];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        said.append(buf, (size_t)n);
    close(out[0]);
    if (status == 77)
        GTEST_SKIP() << "cannot become another user here";
    EXPECT_EQ(status, LOCKFILE_BUSY) << said;
    EXPECT_LT(time(nullptr) - began, 60) << "waited for a lock it could never take";
    EXPECT_EQ(said, "-- Clearing lock without a holder line. Lockfile is \"" + lock + "\".\n" +
                        "-- Lock by \"" + line.substr(0, line.size() - 1) +
                        "\" is dead, and this user may not remove it. Lockfile is \"" + lock +
                        "\".\n-- Giving up waiting on lock. Lockfile is \"" + lock + "\".\n");
    EXPECT_EQ(read_file(lock), line);
    EXPECT_FALSE(envtest::exists(lock + ".break"));
}
