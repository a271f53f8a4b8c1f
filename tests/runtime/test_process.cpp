// The pid file (written, removed, and never written through a planted link or special
// file; never taken from a running instance of the same program, never removed when it holds
// another pid), process lookup by command name against children started by the test, and the
// fork of a child that runs a program: a signal that reaches it before its exec acts as on the
// program, never through a handler of this process.

#include "runtime/process.h"

#include "tests/support/param_names.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string readFile(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(std::string const& path, std::string const& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

bool exists(std::string const& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// A fresh directory for one test, removed with everything in it afterwards.
class PidFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/gw-pidfile-XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(tmpl));
        dir = std::string(tmpl) + "/";
    }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        EXPECT_FALSE(ec) << ec.message();
    }
    std::string dir;
};

TEST_F(PidFileTest, WritesThePidWhileAliveAndRemovesTheFileAtTheEnd)
{
    std::string const path = dir + "server.pid";
    mode_t const oldMask = ::umask(022);
    {
        Linux::Run run("server", dir);
        ::umask(oldMask);
        EXPECT_EQ(path, run.path());
        ASSERT_GE(run.descriptor(), 0);
        EXPECT_EQ(std::to_string(::getpid()), readFile(path));  // no line end, no terminator

        struct stat st;
        ASSERT_EQ(0, ::stat(path.c_str(), &st));
        EXPECT_EQ(0644u, st.st_mode & 0777);
        // A plain descriptor: programs started with exec inherit it.
        EXPECT_EQ(0, ::fcntl(run.descriptor(), F_GETFD) & FD_CLOEXEC);
    }
    EXPECT_FALSE(exists(path));
}

TEST_F(PidFileTest, FileLeftByAnEarlierRunIsOverwrittenWhole)
{
    std::string const path = dir + "server.pid";
    writeFile(path, "123456789012345678901234567890\n");
    Linux::Run run("server", dir);
    ASSERT_GE(run.descriptor(), 0);
    EXPECT_EQ(std::to_string(::getpid()), readFile(path));
}

TEST_F(PidFileTest, MissingDirectoryIsToldAndRemovesNothing)
{
    std::string const missing = dir + "no/such/dir/";
    {
        ::testing::internal::CaptureStderr();
        ::testing::internal::CaptureStdout();
        Linux::Run run("server", missing);
        EXPECT_EQ(-1, run.descriptor());
        EXPECT_EQ("", ::testing::internal::GetCapturedStdout());
        EXPECT_EQ("pid file " + missing + "server.pid not written: No such file or directory\n",
                  ::testing::internal::GetCapturedStderr());
    }
    // A file that appears later under the name is not the object's to remove.
    std::string const path = dir + "server.pid";
    {
        ::testing::internal::CaptureStderr();
        Linux::Run run("server", dir + "missing/");
        ::testing::internal::GetCapturedStderr();
        writeFile(path, "x");
    }
    EXPECT_TRUE(exists(path));
}

// A folder the process may not write in: as root too, whose capabilities would override its
// mode, the pid file is made in a child that has given up those capabilities.
TEST_F(PidFileTest, FolderWithoutWritePermissionIsTold)
{
    std::string const locked = dir + "locked/";
    ASSERT_EQ(0, ::mkdir(locked.c_str(), 0555));
    int out[2];
    ASSERT_EQ(0, ::pipe(out));
    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(out[0]);
        ::dup2(out[1], STDERR_FILENO);
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct caps[2] = {};
        if (::syscall(SYS_capget, &header, caps) != 0)
            ::_exit(100);
        caps[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        if (::syscall(SYS_capset, &header, caps) != 0)
            ::_exit(101);
        {
            Linux::Run run("server", locked);
            if (run.descriptor() != -1)
                ::_exit(102);
        }
        std::cerr.flush();
        ::_exit(0);
    }
    ::close(out[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ("pid file " + locked + "server.pid not written: Permission denied\n", text);
    EXPECT_FALSE(exists(locked + "server.pid"));
}

// Something planted under the pid file's name before start-up: the file must not be
// written through it, the victim keeps its content, and nothing is removed at the end.
enum class Plant { Symlink, DanglingSymlink, HardLink, Fifo, Directory };

void PrintTo(Plant plant, std::ostream* os)
{
    char const* const names[] = {"Symlink", "DanglingSymlink", "HardLink", "Fifo", "Directory"};
    *os << names[static_cast<int>(plant)];
}

class PlantedPidFileTest : public PidFileTest, public ::testing::WithParamInterface<Plant> {};

TEST_P(PlantedPidFileTest, IsNeitherFollowedNorReplaced)
{
    std::string const path = dir + "server.pid";
    std::string const victim = dir + "victim";
    writeFile(victim, "precious");
    switch (GetParam()) {
    case Plant::Symlink:
        ASSERT_EQ(0, ::symlink(victim.c_str(), path.c_str()));
        break;
    case Plant::DanglingSymlink:
        ASSERT_EQ(0, ::unlink(victim.c_str()));
        ASSERT_EQ(0, ::symlink(victim.c_str(), path.c_str()));
        break;
    case Plant::HardLink:
        ASSERT_EQ(0, ::link(victim.c_str(), path.c_str()));
        break;
    case Plant::Fifo:  // opening it for writing would block start-up
        ASSERT_EQ(0, ::mkfifo(path.c_str(), 0644));
        break;
    case Plant::Directory:
        ASSERT_EQ(0, ::mkdir(path.c_str(), 0755));
        break;
    }
    {
        ::testing::internal::CaptureStderr();
        Linux::Run run("server", dir);
        EXPECT_EQ(-1, run.descriptor());
        char const* const reasons[] = {"a symbolic link", "a symbolic link", "a file with another name (a hard link)",
                                       "a FIFO", "a directory"};
        EXPECT_EQ("pid file " + path + " not written: " + reasons[static_cast<int>(GetParam())] + " is in its place\n",
                  ::testing::internal::GetCapturedStderr());
    }
    EXPECT_TRUE(exists(path));
    if (GetParam() == Plant::DanglingSymlink)
        EXPECT_FALSE(exists(victim));  // nothing created at the link's target
    else
        EXPECT_EQ("precious", readFile(victim));
}

INSTANTIATE_TEST_SUITE_P(Plants, PlantedPidFileTest,
                         ::testing::Values(Plant::Symlink, Plant::DanglingSymlink, Plant::HardLink, Plant::Fifo,
                                           Plant::Directory),
                         testsupport::PrintedName());

// A child that renames itself and waits until the test lets it go.
class NamedChild {
public:
    explicit NamedChild(std::string const& name)
    {
        int ready[2];
        int hold[2];
        if (::pipe(ready) != 0 || ::pipe(hold) != 0) {
            ADD_FAILURE() << "pipe failed";
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(hold[1]);
            ::prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);
            char c = 'r';
            if (::write(ready[1], &c, 1) != 1)
                ::_exit(2);
            while (::read(hold[0], &c, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        holdFd = hold[1];
        char c;
        if (pid_ < 0 || ::read(ready[0], &c, 1) != 1)
            ADD_FAILURE() << "child did not start";
        ::close(ready[0]);
    }
    NamedChild(NamedChild const&) = delete;
    NamedChild& operator=(NamedChild const&) = delete;
    ~NamedChild()
    {
        ::close(holdFd);
        if (pid_ > 0)
            ::waitpid(pid_, nullptr, 0);
    }
    int pid() const { return pid_; }

private:
    int pid_ = -1;
    int holdFd = -1;
};

// Names unique to this run, so that other processes on the machine cannot match.
std::string uniqueName(char const* stem)
{
    return stem + std::to_string(::getpid() % 100000);
}

// The test program's own command name, as the kernel keeps it.
std::string ownCommandName()
{
    std::string const stat = readFile("/proc/self/stat");
    size_t const open = stat.find('(');
    size_t const close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return "";
    return stat.substr(open + 1, close - open - 1);
}

// The pid of a child that has ended and been reaped: no process has it now (the kernel hands
// pids out in turn, so it is not given again while the test runs).
int deadPid()
{
    pid_t const pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    EXPECT_EQ(pid, ::waitpid(pid, nullptr, 0));
    return pid;
}

std::string capturedRun(std::string const& dir, int& descriptor)
{
    ::testing::internal::CaptureStderr();
    {
        Linux::Run run("server", dir);
        descriptor = run.descriptor();
    }
    return ::testing::internal::GetCapturedStderr();
}

struct HolderCase {
    char const* what;
    std::function<std::string()> contents;  // made when the case runs
};

void PrintTo(HolderCase const& c, std::ostream* os)
{
    *os << c.what;
}

class PidFileHolderTest : public PidFileTest, public ::testing::WithParamInterface<HolderCase> {};

// What the file holds is not a running instance of this program: it is taken over, silently,
// and removed at the end.
TEST_P(PidFileHolderTest, FileOfNoRunningInstanceIsTakenOver)
{
    std::string const path = dir + "server.pid";
    std::unique_ptr<NamedChild> other;
    std::string contents = GetParam().contents();
    if (contents == "<other program>") {
        other = std::make_unique<NamedChild>(uniqueName("gwother"));
        contents = std::to_string(other->pid());
    }
    writeFile(path, contents);
    ::testing::internal::CaptureStderr();
    {
        Linux::Run run("server", dir);
        EXPECT_GE(run.descriptor(), 0);
        EXPECT_EQ(std::to_string(::getpid()), readFile(path));
    }
    EXPECT_EQ("", ::testing::internal::GetCapturedStderr());
    EXPECT_FALSE(exists(path));
}

INSTANTIATE_TEST_SUITE_P(
    Holders, PidFileHolderTest,
    ::testing::Values(HolderCase{"empty", [] { return std::string(); }},
                      HolderCase{"garbage", [] { return std::string("not a pid\n"); }},
                      HolderCase{"digits then garbage", [] { return std::string("12ab"); }},
                      HolderCase{"negative", [] { return std::string("-1"); }},
                      HolderCase{"zero", [] { return std::string("0"); }},
                      HolderCase{"too large", [] { return std::string("99999999999999999999"); }},
                      HolderCase{"dead process", [] { return std::to_string(deadPid()); }},
                      HolderCase{"dead process, with a line end", [] { return std::to_string(deadPid()) + "\n"; }},
                      HolderCase{"another program", [] { return std::string("<other program>"); }},
                      // A pid file from before a restart may hold the pid this process has now.
                      HolderCase{"this process", [] { return std::to_string(::getpid()); }}),
    testsupport::PrintedName());

TEST_F(PidFileTest, FileOfARunningInstanceIsLeftAloneWithALogLine)
{
    std::string const comm = ownCommandName();
    ASSERT_FALSE(comm.empty());
    // A second process of this very program, which holds the file; a line end after the pid
    // is read as well.
    NamedChild first(comm);
    for (std::string const end : {"", "\n"}) {
        for (std::string const& name : {comm, std::string("server")}) {
            SCOPED_TRACE(name + (end.empty() ? "" : " with a line end"));
            std::string const path = dir + name + ".pid";
            std::string const held = std::to_string(first.pid()) + end;
            writeFile(path, held);
            ::testing::internal::CaptureStderr();
            {
                Linux::Run run(name.c_str(), dir);
                EXPECT_EQ(-1, run.descriptor());
                EXPECT_EQ(held, readFile(path));
            }
            std::string const log = ::testing::internal::GetCapturedStderr();
            EXPECT_EQ("pid file " + path + " belongs to running process " + std::to_string(first.pid()) +
                          ": left alone, and this process writes none\n",
                      log);
            EXPECT_EQ(held, readFile(path));
            ::unlink(path.c_str());
        }
    }
}

TEST_F(PidFileTest, FileOfAnInstanceThatHasEndedIsTakenOver)
{
    std::string const comm = ownCommandName();
    ASSERT_FALSE(comm.empty());
    // Ended but not yet reaped: a zombie is no running instance.
    pid_t const pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    ASSERT_GT(pid, 0);
    siginfo_t info{};
    ASSERT_EQ(0, ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT));
    std::string const path = dir + "server.pid";
    writeFile(path, std::to_string(pid));
    int descriptor = -1;
    EXPECT_EQ("", capturedRun(dir, descriptor));
    EXPECT_GE(descriptor, 0);
    EXPECT_FALSE(exists(path));
    EXPECT_EQ(pid, ::waitpid(pid, nullptr, 0));
}

TEST_F(PidFileTest, FileThatNoLongerHoldsOurPidIsNotRemoved)
{
    std::string const path = dir + "server.pid";
    struct Case {
        char const* what;
        std::function<void()> change;
        bool remains;
    };
    std::string const other = std::to_string(deadPid());
    std::vector<Case> const cases = {
        {"rewritten in place", [&] { writeFile(path, other); }, true},
        {"replaced by another file", [&] { ::unlink(path.c_str()); writeFile(path, other); }, true},
        {"emptied", [&] { writeFile(path, ""); }, true},
        {"removed", [&] { ::unlink(path.c_str()); }, false},
        {"replaced by a link to our own pid",
         [&] {
             std::string const elsewhere = dir + "elsewhere";
             writeFile(elsewhere, std::to_string(::getpid()));
             ::unlink(path.c_str());
             ASSERT_EQ(0, ::symlink(elsewhere.c_str(), path.c_str()));
         },
         true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        {
            Linux::Run run("server", dir);
            ASSERT_GE(run.descriptor(), 0);
            c.change();
        }
        EXPECT_EQ(c.remains, exists(path));
        ::unlink(path.c_str());
    }
}

TEST(FindProcByName, FindsAChildByItsCommandNameWithOrWithoutAHint)
{
    std::string const name = uniqueName("gwfind");
    NamedChild child(name);
    EXPECT_EQ(child.pid(), find_proc_by_name(name.c_str(), 0));
    EXPECT_EQ(child.pid(), find_proc_by_name(name.c_str(), child.pid()));
    // A stale hint (a live process of another name, or none at all) falls back to the scan.
    EXPECT_EQ(child.pid(), find_proc_by_name(name.c_str(), ::getpid()));
    EXPECT_EQ(child.pid(), find_proc_by_name(name.c_str(), 0x3fffffff));
    EXPECT_EQ(child.pid(), find_proc_by_name(name.c_str(), -5));
}

TEST(FindProcByName, AMatchingHintWinsOverTheScan)
{
    std::string const name = uniqueName("gwtwin");
    NamedChild first(name);
    NamedChild second(name);
    int const scanned = find_proc_by_name(name.c_str(), 0);
    EXPECT_TRUE(scanned == first.pid() || scanned == second.pid()) << scanned;
    EXPECT_EQ(first.pid(), find_proc_by_name(name.c_str(), first.pid()));
    EXPECT_EQ(second.pid(), find_proc_by_name(name.c_str(), second.pid()));
}

TEST(FindProcByName, NamesAreComparedExactlyAsTheKernelKeepsThem)
{
    std::string const odd = "a) b (" + uniqueName("c");  // parentheses inside the name
    NamedChild parens(odd);
    EXPECT_EQ(parens.pid(), find_proc_by_name(odd.c_str(), 0));

    // The kernel keeps 15 characters; the full longer name never matches.
    std::string const longName = uniqueName("gwlongnamexx") + "-and-more-text";
    NamedChild longer(longName);
    EXPECT_EQ(-1, find_proc_by_name(longName.c_str(), longer.pid()));
    EXPECT_EQ(-1, find_proc_by_name(longName.c_str(), 0));
    EXPECT_EQ(longer.pid(), find_proc_by_name(longName.substr(0, 15).c_str(), 0));

    std::string upper = uniqueName("GWFIND");
    std::string const lower = uniqueName("gwfind");
    NamedChild child(lower);
    EXPECT_EQ(-1, find_proc_by_name(upper.c_str(), child.pid()));  // case matters
    EXPECT_EQ(-1, find_proc_by_name(lower.substr(0, lower.size() - 1).c_str(), 0));
    EXPECT_EQ(-1, find_proc_by_name("", 0));
}

// ---------------------------------------------------------------- forkChild

struct EarlySignal {
    char const* name;
    int sig;
    bool blocked; // blocked in the parent when it forks, as around a wait for a child
};

std::ostream& operator<<(std::ostream& os, EarlySignal const& c)
{
    return os << c.name;
}

class ForkChildTest : public ::testing::TestWithParam<EarlySignal> {};

volatile sig_atomic_t swallowed = 0;

void swallow(int)
{
    swallowed = 1;
}

// The parent catches the signal with a handler that takes it and goes on, as the server's own
// handlers do; the child is hit before it could exec anything. It must end by that signal, not
// go on under the parent's handler or with the signal held back.
TEST_P(ForkChildTest, ASignalBeforeTheExecActsAsOnTheProgram)
{
    EarlySignal const c = GetParam();
    struct sigaction catcher = {}, before;
    catcher.sa_handler = swallow;
    sigemptyset(&catcher.sa_mask);
    ASSERT_EQ(0, ::sigaction(c.sig, &catcher, &before));
    sigset_t one, saved;
    sigemptyset(&one);
    sigaddset(&one, c.sig);
    ::sigprocmask(c.blocked ? SIG_BLOCK : SIG_UNBLOCK, &one, &saved);

    pid_t const pid = Linux::forkChild();
    if (pid == 0) {
        ::kill(::getpid(), c.sig);
        // Still here: the signal was taken by the parent's handler or held back.
        ::_exit(swallowed ? 3 : 4);
    }
    ASSERT_GT(pid, 0);
    // The parent's mask is as it was before the fork.
    sigset_t now;
    ::sigprocmask(SIG_SETMASK, nullptr, &now);
    EXPECT_EQ(c.blocked ? 1 : 0, sigismember(&now, c.sig));

    int status = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    ::sigprocmask(SIG_SETMASK, &saved, nullptr);
    ::sigaction(c.sig, &before, nullptr);
    EXPECT_TRUE(WIFSIGNALED(status)) << "exit code " << WEXITSTATUS(status);
    if (WIFSIGNALED(status)) {
        EXPECT_EQ(c.sig, WTERMSIG(status));
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, ForkChildTest,
                         ::testing::Values(EarlySignal{"Term", SIGTERM, false}, EarlySignal{"TermBlocked", SIGTERM, true},
                                           EarlySignal{"Hangup", SIGHUP, false},
                                           EarlySignal{"HangupBlocked", SIGHUP, true},
                                           // Caught by some other part of the process.
                                           EarlySignal{"User1", SIGUSR1, false},
                                           EarlySignal{"Alarm", SIGALRM, false}),
                         [](::testing::TestParamInfo<EarlySignal> const& info) { return std::string(info.param.name); });

TEST(ForkChild, ASignalTheParentIgnoresOfItsOwnAccordStaysIgnored)
{
    // Only what the process catches goes back to the default: an ignored signal is the caller's
    // choice for its children too.
    struct sigaction ignore = {}, before;
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(0, ::sigaction(SIGUSR1, &ignore, &before));
    pid_t const pid = Linux::forkChild();
    if (pid == 0) {
        ::kill(::getpid(), SIGUSR1);
        ::_exit(5);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    ::sigaction(SIGUSR1, &before, nullptr);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(5, WEXITSTATUS(status));
}

}  // namespace
