/*
 * Tests Fd, an owning wrapper around a POSIX descriptor, together with the free read, write, close
 * and flag helpers and the Errno snapshot. Pipes serve as probes: once every descriptor for the
 * write end is closed, the read end reports end of file. That shows whether an Fd closed,
 * duplicated or replaced what it held. A process-wide FdWatch installed with setFdWatch is checked
 * for a callback on duplicates and closes an Fd makes. A child shell started with exec checks that
 * descriptors an Fd owns are not inherited.
 */
#include "runtime/fd.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

bool hasCloexec(int fd)
{
    int const flags = ::fcntl(fd, F_GETFD);
    // A failed fcntl, as on a closed number, counts as not close-on-exec.
    return flags >= 0 && (flags & FD_CLOEXEC) != 0;
}

bool isOpen(int fd)
{
    // fcntl fails on a number that is not open.
    return ::fcntl(fd, F_GETFD) >= 0;
}

bool isNonBlocking(int fd)
{
    return (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0;
}

// A pipe made without O_CLOEXEC, so that Fd must set the flag itself.
struct Pipe {
    int r = -1;
    int w = -1;
    Pipe()
    {
        int fds[2];
        // On failure both ends stay -1.
        if (::pipe(fds) == 0) {
            r = fds[0];
            w = fds[1];
        }
    }
};

// True when the read end sees end of file, i.e. every write end has been closed.
bool writersGone(int readFd)
{
    // Non-blocking mode makes read return -1 with EAGAIN while a writer remains, instead of
    // waiting; only end of file returns 0.
    EXPECT_TRUE(NonBlockMode(readFd));
    char c;
    return ::read(readFd, &c, 1) == 0;
}

// Runs "sh -c script" in a child started with exec and returns its exit status.
int runShell(std::string const& script)
{
    pid_t const pid = ::fork();
    // The child replaces itself with sh; _exit(127) runs only if execl fails.
    if (pid == 0) {
        ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    // A failed fork or wait, or a child ended by a signal, gives -1 instead of an exit status.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

std::string text(Errno const& e)
{
    std::ostringstream os;
    os << e;
    return os.str();
}

TEST(FdTest, EmptyFd)
{
    Fd fd;
    EXPECT_FALSE(fd.is_valid());
    EXPECT_FALSE(fd);
    // An empty Fd reports -1, and dup and NonBlock fail on it; a negative number given to the
    // constructor also yields an empty Fd.
    EXPECT_EQ(-1, fd.lowlevel_fd());
    EXPECT_EQ(-1, fd.dup());
    EXPECT_FALSE(fd.NonBlock());

    Fd negative(-5);
    EXPECT_FALSE(negative);
    EXPECT_EQ(-1, negative.lowlevel_fd());
}

TEST(FdTest, TakingADescriptorSetsCloexec)
{
    Pipe p;
    ASSERT_GE(p.r, 0);
    ASSERT_FALSE(hasCloexec(p.r));
    {
        Fd fd(p.r);
        EXPECT_TRUE(fd);
        EXPECT_TRUE(fd.is_valid());
        EXPECT_EQ(p.r, fd.lowlevel_fd());
        // pipe() was called without O_CLOEXEC, so the flag seen here was set when the Fd took the
        // number.
        EXPECT_TRUE(hasCloexec(p.r));
    }
    EXPECT_FALSE(isOpen(p.r));  // the destructor closed it
    ::close(p.w);
}

TEST(FdTest, CopyOfEmptyIsEmpty)
{
    Fd empty;
    Fd copy(empty);
    EXPECT_FALSE(copy);
    EXPECT_EQ(-1, copy.lowlevel_fd());
}

TEST(FdTest, CopyDuplicatesAndOutlivesTheOriginal)
{
    Pipe p;
    Fd reader(p.r);
    Fd original(p.w);
    // Copying an Fd duplicates the descriptor. The copy holds a different, close-on-exec number
    // that stays open after the original is closed.
    Fd copy(original);
    ASSERT_TRUE(copy);
    EXPECT_NE(original.lowlevel_fd(), copy.lowlevel_fd());
    EXPECT_TRUE(hasCloexec(copy.lowlevel_fd()));

    EXPECT_EQ(0, original.close());
    EXPECT_TRUE(isOpen(copy.lowlevel_fd()));
    EXPECT_EQ(1, write(copy, "x", 1));
    char c = 0;
    EXPECT_EQ(1, read(reader, &c, 1));
    EXPECT_EQ('x', c);

    copy.close();
    // With both write descriptors closed, the reader now sees end of file.
    EXPECT_TRUE(writersGone(reader.lowlevel_fd()));
}

TEST(FdTest, AssignmentClosesTheOldAndDuplicatesTheNew)
{
    Pipe first;
    Pipe second;
    Fd firstReader(first.r);
    Fd secondWriter(second.w);
    Fd secondReader(second.r);

    Fd fd(first.w);
    // The assignment closes first.w, which firstReader sees as end of file, and makes fd hold a
    // new duplicate of second.w.
    fd = secondWriter;
    EXPECT_TRUE(writersGone(firstReader.lowlevel_fd()));
    ASSERT_TRUE(fd);
    EXPECT_NE(secondWriter.lowlevel_fd(), fd.lowlevel_fd());
    EXPECT_TRUE(hasCloexec(fd.lowlevel_fd()));

    Fd empty;
    // Assigning an empty Fd closes the duplicate and leaves fd empty, so closing secondWriter
    // removes the last writer.
    fd = empty;
    EXPECT_FALSE(fd);
    secondWriter.close();
    EXPECT_TRUE(writersGone(secondReader.lowlevel_fd()));
}

TEST(FdTest, SelfAssignmentKeepsTheDescriptor)
{
    Pipe p;
    Fd reader(p.r);
    Fd fd(p.w);
    int const before = fd.lowlevel_fd();
    Fd& same = fd;
    // Self-assignment keeps the same number open, and fd stays writable.
    fd = same;
    EXPECT_EQ(before, fd.lowlevel_fd());
    EXPECT_EQ(1, write(fd, "y", 1));
}

TEST(FdTest, CloseTwiceAndCloseEmptyFailWithEbadf)
{
    Pipe p;
    ::close(p.w);
    Fd fd(p.r);
    EXPECT_EQ(0, fd.close());
    EXPECT_FALSE(fd);
    EXPECT_FALSE(isOpen(p.r));

    errno = 0;
    // A second close on an already closed Fd returns -1 with errno EBADF, as does closing an empty
    // Fd through the free close.
    EXPECT_EQ(-1, fd.close());
    EXPECT_EQ(EBADF, errno);

    Fd empty;
    errno = 0;
    EXPECT_EQ(-1, close(empty));
    EXPECT_EQ(EBADF, errno);
}

TEST(FdTest, FreeCloseClosesTheDescriptor)
{
    Pipe p;
    Fd reader(p.r);
    Fd writer(p.w);
    EXPECT_EQ(0, close(writer));
    EXPECT_FALSE(writer);
    EXPECT_TRUE(writersGone(reader.lowlevel_fd()));
}

TEST(FdTest, DestroyingAnEmptyFdKeepsErrno)
{
    // The empty Fd's destructor leaves errno untouched.
    errno = ENOENT;
    { Fd empty; }
    EXPECT_EQ(ENOENT, errno);
}

TEST(FdTest, DupGivesANewCloexecDescriptorTheCallerOwns)
{
    Pipe p;
    Fd reader(p.r);
    Fd writer(p.w);
    // dup hands back a raw number that the Fd does not own; it outlives writer.close(), and the
    // test closes it itself.
    int const copy = writer.dup();
    ASSERT_GE(copy, 0);
    EXPECT_NE(writer.lowlevel_fd(), copy);
    EXPECT_TRUE(hasCloexec(copy));
    writer.close();
    EXPECT_EQ(1, ::write(copy, "z", 1));
    ::close(copy);
}

// Notes what the watch is told, as "dup 5 7" and "close 5".
struct WatchNotes {
    static inline std::vector<std::string> notes;
    static void duplicated(int original, int copy)
    {
        notes.push_back("dup " + std::to_string(original) + " " + std::to_string(copy));
        // Changing errno here lets the test check that the Fd's caller still sees errno as it was
        // before the call.
        errno = EPERM; // the Fd's caller must not see it
    }
    static void closed(int fd)
    {
        notes.push_back("close " + std::to_string(fd));
        errno = EPERM;
    }
};

TEST(FdTest, TheWatchIsToldOfEveryDuplicateAndCloseAnFdMakes)
{
    WatchNotes::notes.clear();
    FdWatch watch;
    watch.duplicated = &WatchNotes::duplicated;
    watch.closed = &WatchNotes::closed;
    // The watch stays installed process-wide until setFdWatch(FdWatch()) below, and the notes are
    // static.
    setFdWatch(watch);
    auto const dup = [](int a, int b) { return "dup " + std::to_string(a) + " " + std::to_string(b); };
    auto const close = [](int a) { return "close " + std::to_string(a); };
    std::vector<std::string> expected;
    Pipe p;
    {
        Fd writer(p.w);
        Fd copy(writer);
        // The copy constructor reports the source number and the new duplicate.
        expected.push_back(dup(p.w, copy.lowlevel_fd()));
        errno = 0;
        writer.close();
        expected.push_back(close(p.w));
        // What the watch does to errno does not reach the Fd's caller.
        EXPECT_EQ(0, errno);
        Fd other;
        other = copy;
        expected.push_back(dup(copy.lowlevel_fd(), other.lowlevel_fd()));
        int const replaced = other.lowlevel_fd();
        ASSERT_TRUE(other.open("/dev/null", O_RDONLY));
        // open closes the number the Fd held before, and the watch hears of that close.
        expected.push_back(close(replaced));
        // Destroyed in reverse order: `other`, then `copy`; `writer` is empty.
        expected.push_back(close(other.lowlevel_fd()));
        expected.push_back(close(copy.lowlevel_fd()));
    }
    // A close that fails (the number was closed behind the Fd's back) is told too.
    Fd stale(p.r);
    ::close(p.r);
    // The number was already closed without the Fd knowing, so its close fails with EBADF, and the
    // watch is still told of it.
    EXPECT_EQ(-1, stale.close());
    EXPECT_EQ(EBADF, errno);
    expected.push_back(close(p.r));
    // With an empty watch installed, the dup and closes below are not reported, so the notes end
    // with the failed close.
    setFdWatch(FdWatch());
    Fd unwatched(::dup(0));
    Fd unwatchedCopy(unwatched);
    unwatched.close();
    EXPECT_EQ(expected, WatchNotes::notes);
}

TEST(FdTest, OpenSetsCloexecAndReplacesTheOldDescriptor)
{
    Pipe p;
    Fd reader(p.r);
    Fd fd(p.w);
    // open replaces the pipe's write end, so the reader sees end of file, and the new descriptor
    // is close-on-exec.
    ASSERT_TRUE(fd.open("/dev/null", O_RDWR));
    EXPECT_TRUE(fd);
    EXPECT_TRUE(hasCloexec(fd.lowlevel_fd()));
    EXPECT_TRUE(writersGone(reader.lowlevel_fd()));
    EXPECT_EQ(3, write(fd, "abc", 3));
}

TEST(FdTest, FailedOpenLeavesTheFdEmptyAndTheErrorInErrno)
{
    Pipe p;
    Fd reader(p.r);
    Fd fd(p.w);
    // A failed open still closes the old descriptor, empties the Fd and leaves the reason in
    // errno, which Errno captures right after.
    bool const opened = fd.open("/nonexistent-dir/missing-file", O_RDONLY);
    Errno const e;
    EXPECT_FALSE(opened);
    EXPECT_EQ(ENOENT, e.value());
    EXPECT_FALSE(fd);
    EXPECT_EQ(-1, fd.lowlevel_fd());
    EXPECT_TRUE(writersGone(reader.lowlevel_fd()));
}

TEST(FdTest, OpenCreatingAFileGivesItOrdinaryPermissions)
{
    char dir[] = "/tmp/fdtest-XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(dir));
    std::string const path = std::string(dir) + "/created";
    // Fixing the umask at 022 around the open keeps the 0644 checked below independent of the
    // process's own umask.
    mode_t const saved = ::umask(022);
    Fd fd;
    bool const opened = fd.open(path.c_str(), O_CREAT | O_WRONLY);
    ::umask(saved);
    ASSERT_TRUE(opened);
    struct stat st;
    ASSERT_EQ(0, ::stat(path.c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 0777u);
    fd.close();
    ::unlink(path.c_str());
    ::rmdir(dir);
}

TEST(FdTest, ReadAndWriteReturnTheSystemResults)
{
    Pipe p;
    Fd reader(p.r);
    Fd writer(p.w);
    EXPECT_EQ(5, write(writer, "hello", 5));
    char buf[16] = {};
    EXPECT_EQ(5, read(reader, buf, sizeof buf));
    EXPECT_STREQ("hello", buf);

    // Once the pipe is empty, a non-blocking read fails with EAGAIN instead of waiting.
    ASSERT_TRUE(reader.NonBlock());
    errno = 0;
    EXPECT_EQ(-1, read(reader, buf, sizeof buf));
    EXPECT_EQ(EAGAIN, errno);

    Fd empty;
    errno = 0;
    // write on an empty Fd fails with EBADF.
    EXPECT_EQ(-1, write(empty, "x", 1));
    EXPECT_EQ(EBADF, errno);
}

TEST(FdTest, DescriptorFlagSwitches)
{
    Pipe p;
    Fd reader(p.r);
    Fd writer(p.w);
    int const fd = reader.lowlevel_fd();

    // The free helpers return true when fcntl succeeds, and each returns false once the number is
    // closed.
    EXPECT_TRUE(NonBlockMode(fd));
    EXPECT_TRUE(isNonBlocking(fd));
    EXPECT_TRUE(BlockMode(fd));
    EXPECT_FALSE(isNonBlocking(fd));
    EXPECT_TRUE(reader.NonBlock());
    EXPECT_TRUE(isNonBlocking(fd));

    EXPECT_TRUE(SetCloexec(fd, false));
    EXPECT_FALSE(hasCloexec(fd));
    EXPECT_TRUE(SetCloexec(fd, true));
    EXPECT_TRUE(hasCloexec(fd));

    reader.close();
    EXPECT_FALSE(NonBlockMode(fd));
    EXPECT_FALSE(BlockMode(fd));
    EXPECT_FALSE(SetCloexec(fd, true));
}

TEST(FdTest, DescriptorIsNotInheritedAcrossExec)
{
    Pipe p;
    Fd reader(p.r);
    Fd writer(p.w);
    Fd copy(writer);
    std::string const probe = "test -e /dev/fd/";

    // test -e on /dev/fd/N exits 1 when descriptor N was closed by exec in the child, for both the
    // taken and the copied descriptor.
    EXPECT_EQ(1, runShell(probe + std::to_string(reader.lowlevel_fd())));
    EXPECT_EQ(1, runShell(probe + std::to_string(copy.lowlevel_fd())));

    // The same probe does see a descriptor that is allowed through.
    SetCloexec(writer.lowlevel_fd(), false);
    // SetCloexec(..., false) on the writer is what lets its number survive exec, so the probe
    // exits 0.
    EXPECT_EQ(0, runShell(probe + std::to_string(writer.lowlevel_fd())));
}

TEST(ErrnoTest, WritesOnlyTheSystemText)
{
    Fd fd;
    ASSERT_FALSE(fd.open("/nonexistent-dir/missing-file", O_RDONLY));
    Errno const e;
    EXPECT_EQ(ENOENT, e.value());
    EXPECT_EQ(std::string(std::strerror(ENOENT)), text(e));
    EXPECT_EQ("No such file or directory", text(e));

    std::ostringstream os;
    // Put writes the same text as operator<<, and neither adds a prefix or number, so callers
    // compose their own message around it.
    e.Put(os);
    EXPECT_EQ(text(e), os.str());

    std::ostringstream line;
    line << "Mux: open failed: " << e;
    EXPECT_EQ("Mux: open failed: No such file or directory", line.str());
}

TEST(ErrnoTest, CapturesAtConstruction)
{
    errno = EBADF;
    // Errno copies errno when it is constructed, and later changes to errno do not affect it.
    Errno const e;
    errno = EINTR;
    EXPECT_EQ(EBADF, e.value());
    EXPECT_EQ(std::string(std::strerror(EBADF)), text(e));
}

TEST(ErrnoTest, UnknownNumberGivesTheSystemText)
{
    errno = 100000;
    Errno const e;
    // For a number with no known meaning, the text is still whatever strerror returns.
    EXPECT_EQ(std::string(std::strerror(100000)), text(e));
}

}  // namespace
