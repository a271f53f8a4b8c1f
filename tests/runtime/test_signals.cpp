// Installing signal handlers: which form and flags reach the system, that the handler really
// runs with its information, and the signal sets.

#include "runtime/signals.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>

namespace {

namespace Sig = IPC::Signal;

// The handlers write only these volatile sig_atomic_t globals, and each test's SetUp resets them.
volatile sig_atomic_t g_plainCalls = 0;
volatile sig_atomic_t g_infoSigno = 0;
volatile sig_atomic_t g_infoCode = 0;

void plainHandler(int)
{
    g_plainCalls = g_plainCalls + 1;
}

void infoHandler(int sig, siginfo_t* info, void* context)
{
    // The signal number is stored only when both info and context arrive; otherwise the value is
    // the negated signal, so a missing info shows up as a mismatch.
    g_infoSigno = (info && context) ? info->si_signo : -sig;
    g_infoCode = info ? info->si_code : 0;
}

// Passing null as the new action reads the installed disposition without changing it.
struct sigaction current(int sig)
{
    struct sigaction a;
    EXPECT_EQ(0, ::sigaction(sig, nullptr, &a));
    return a;
}

// Keeps the dispositions of the signals a test changes and puts them back.
class SignalTest : public ::testing::Test {
protected:
    static constexpr int kSignals[] = {SIGUSR1, SIGUSR2, SIGHUP};
    void SetUp() override
    {
        // Three is the length of kSignals, and it sizes the saved array too.
        for (int i = 0; i < 3; ++i)
            ::sigaction(kSignals[i], nullptr, &saved[i]);
        g_plainCalls = 0;
        g_infoSigno = 0;
        g_infoCode = 0;
    }
    void TearDown() override
    {
        for (int i = 0; i < 3; ++i)
            ::sigaction(kSignals[i], &saved[i], nullptr);
    }
    struct sigaction saved[3];
};

TEST_F(SignalTest, InfoFormAddsSigInfoAndPassesTheSignalInformation)
{
    ASSERT_EQ(0, Sig::handle(SIGUSR1, &infoHandler, SA_RESTART));
    struct sigaction a = current(SIGUSR1);
    // Masking the four flags shows that SA_SIGINFO was added and SA_RESTART kept, while SA_NODEFER
    // and SA_RESETHAND were not set.
    EXPECT_EQ(SA_SIGINFO | SA_RESTART, a.sa_flags & (SA_SIGINFO | SA_RESTART | SA_NODEFER | SA_RESETHAND));
    EXPECT_EQ(&infoHandler, a.sa_sigaction);
    EXPECT_EQ(0, sigismember(&a.sa_mask, SIGUSR2));

    ASSERT_EQ(0, ::raise(SIGUSR1));
    EXPECT_EQ(SIGUSR1, g_infoSigno);
    // raise sends the signal to the calling thread, which the system reports with si_code
    // SI_TKILL.
    EXPECT_EQ(SI_TKILL, g_infoCode);
}

TEST_F(SignalTest, PlainFormRemovesSigInfo)
{
    // SA_SIGINFO is passed in on purpose: the plain form must drop it and still keep SA_RESTART.
    ASSERT_EQ(0, Sig::handle(SIGUSR1, &plainHandler, SA_SIGINFO | SA_RESTART));
    struct sigaction a = current(SIGUSR1);
    EXPECT_EQ(0, a.sa_flags & SA_SIGINFO);
    EXPECT_NE(0, a.sa_flags & SA_RESTART);
    EXPECT_EQ(&plainHandler, a.sa_handler);

    ASSERT_EQ(0, ::raise(SIGUSR1));
    ASSERT_EQ(0, ::raise(SIGUSR1));
    EXPECT_EQ(2, g_plainCalls);
}

TEST_F(SignalTest, MaskIsInstalledAsGiven)
{
    ASSERT_EQ(0, Sig::handle(SIGUSR1, &plainHandler, Sig::Set(SIGUSR2, SIGHUP), 0));
    struct sigaction a = current(SIGUSR1);
    EXPECT_EQ(1, sigismember(&a.sa_mask, SIGUSR2));
    EXPECT_EQ(1, sigismember(&a.sa_mask, SIGHUP));
    EXPECT_EQ(0, sigismember(&a.sa_mask, SIGTERM));
    // Flags of 0 install no SA_RESTART, even though the mask form was used.
    EXPECT_EQ(0, a.sa_flags & SA_RESTART);

    ASSERT_EQ(0, Sig::handle(SIGUSR2, &infoHandler, Sig::Set(SIGUSR1, SIGHUP, SIGTERM), 0));
    a = current(SIGUSR2);
    EXPECT_EQ(1, sigismember(&a.sa_mask, SIGUSR1));
    EXPECT_EQ(1, sigismember(&a.sa_mask, SIGTERM));
    EXPECT_NE(0, a.sa_flags & SA_SIGINFO);
}

TEST_F(SignalTest, IgnoreAndSystemDefault)
{
    ASSERT_EQ(0, Sig::handle(SIGUSR1, &plainHandler, SA_RESTART));
    // Ignoring replaces the handler, so the raise that follows never reaches plainHandler.
    ASSERT_EQ(0, Sig::ignore(SIGUSR1));
    EXPECT_EQ(SIG_IGN, current(SIGUSR1).sa_handler);
    ASSERT_EQ(0, ::raise(SIGUSR1));  // ignored: the test goes on
    EXPECT_EQ(0, g_plainCalls);

    ASSERT_EQ(0, Sig::system(SIGUSR1));
    EXPECT_EQ(SIG_DFL, current(SIGUSR1).sa_handler);
    // Restoring the system default also clears the flags set by the earlier handle call.
    EXPECT_EQ(0, current(SIGUSR1).sa_flags & (SA_RESTART | SA_SIGINFO));
}

TEST_F(SignalTest, InterruptSwitchesToggleRestart)
{
    ASSERT_EQ(0, Sig::handle(SIGHUP, &infoHandler, 0));
    // disable_int sets SA_RESTART and enable_int clears it, leaving the handler in place.
    ASSERT_EQ(0, Sig::disable_int(SIGHUP));
    EXPECT_NE(0, current(SIGHUP).sa_flags & SA_RESTART);
    ASSERT_EQ(0, Sig::enable_int(SIGHUP));
    EXPECT_EQ(0, current(SIGHUP).sa_flags & SA_RESTART);
    EXPECT_EQ(&infoHandler, current(SIGHUP).sa_sigaction);  // the handler stays
}

TEST_F(SignalTest, RefusedSignalsReportMinusOne)
{
    // SIGKILL, SIGSTOP, 0, a negative number and an out-of-range number are all refused with -1;
    // the plain form is also checked for EINVAL.
    for (int sig : {SIGKILL, SIGSTOP, 0, -3, 1000}) {
        errno = 0;
        EXPECT_EQ(-1, Sig::handle(sig, &plainHandler, 0)) << sig;
        EXPECT_EQ(EINVAL, errno) << sig;
        EXPECT_EQ(-1, Sig::handle(sig, &infoHandler, 0)) << sig;
    }
    EXPECT_EQ(-1, Sig::enable_int(1000));
}

TEST(SignalSet, EmptyAddAndCopy)
{
    sigset_t out;
    sigfillset(&out);
    Sig::Set().copy_to(out);
    EXPECT_TRUE(sigisemptyset(&out));

    Sig::Set s;
    EXPECT_EQ(0, s.add(SIGCHLD));
    // Adding 0 fails with -1 and leaves SIGCHLD as the only member.
    EXPECT_EQ(-1, s.add(0));
    s.copy_to(out);
    EXPECT_EQ(1, sigismember(&out, SIGCHLD));
    EXPECT_EQ(0, sigismember(&out, SIGINT));

    Sig::Set three(SIGINT, SIGTERM, SIGPIPE);
    Sig::Set copy(three);
    copy.copy_to(out);
    for (int sig : {SIGINT, SIGTERM, SIGPIPE})
        EXPECT_EQ(1, sigismember(&out, sig)) << sig;
    EXPECT_EQ(0, sigismember(&out, SIGCHLD));
}

TEST(SignalSet, IsSignalTellsValidNumbers)
{
    struct Case {
        int sig;
        bool valid;
    } const cases[] = {{SIGHUP, true}, {SIGKILL, true}, {SIGRTMAX, true}, {0, false}, {-1, false}, {NSIG, false}, {100000, false}};
    for (Case const& c : cases)
        EXPECT_EQ(c.valid, Sig::Set::is_signal(c.sig)) << c.sig;
}

}  // namespace
