// Stand-in of the board's t38 daemon, for the simulated board and the end-to-end tests.
//
//   t38 --num-of-instances
//       Prints how many T.38 sessions it could run: the first line of
//       /usr/local/etc/t38-instances when that file exists (an empty file: nothing at all),
//       else "8".
//   t38 --child --remote <host>/<port>/<port> [argument ...]
//       One session, its channel on standard input. It says on standard error what it got and
//       what happens, each line starting "t38 stand-in[<pid>]: ":
//         arg[<i>]=<text>              its command line, one line an entry, at start
//         frame <n>: <text>            a frame read from the channel (non-printing bytes as \xHH)
//         SIGTERM, ending              SIGTERM came: it ends with status 0
//         channel closed, ending       the channel reads end of file: it ends with status 0
//       A frame "exit <n>" makes it end with status n; "signal <n>" ends it by that signal.
//   Anything else: a usage line, status 2.
//
// It never writes to the channel.

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

volatile sig_atomic_t terminated = 0;

void onTerm(int)
{
    terminated = 1;
}

std::string prefix()
{
    return "t38 stand-in[" + std::to_string(::getpid()) + "]: ";
}

void say(std::string const& what)
{
    std::string const line = prefix() + what + "\n";
    // One write a line, so that lines of several sessions never mix.
    ssize_t const n = ::write(STDERR_FILENO, line.data(), line.size());
    (void)n;
}

std::string printable(char const* data, std::size_t size)
{
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        unsigned char const c = static_cast<unsigned char>(data[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

int instances()
{
    std::ifstream file("/usr/local/etc/t38-instances");
    if (!file) {
        std::cout << "8" << std::endl;
        return 0;
    }
    std::string line;
    if (std::getline(file, line))
        std::cout << line << std::endl;
    return 0;
}

// Acts on a frame; false when the session ends with it.
bool command(std::string const& frame)
{
    if (frame.compare(0, 5, "exit ") == 0) {
        say("exit " + frame.substr(5));
        std::exit(std::atoi(frame.c_str() + 5));
    }
    if (frame.compare(0, 7, "signal ") == 0) {
        int const sig = std::atoi(frame.c_str() + 7);
        say("signal " + std::to_string(sig));
        ::signal(sig, SIG_DFL);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, sig);
        ::sigprocmask(SIG_UNBLOCK, &one, nullptr);
        ::raise(sig);
        return false;
    }
    return true;
}

int session(int argc, char** argv)
{
    // The handler first: whoever reads our first line may send SIGTERM at once.
    struct sigaction term {};
    term.sa_handler = onTerm;
    sigemptyset(&term.sa_mask);
    ::sigaction(SIGTERM, &term, nullptr);

    for (int i = 0; i < argc; ++i)
        say("arg[" + std::to_string(i) + "]=" + argv[i]);

    std::vector<char> buffer(65536);
    for (;;) {
        if (terminated) {
            say("SIGTERM, ending");
            return 0;
        }
        pollfd p{STDIN_FILENO, POLLIN, 0};
        int const ready = ::poll(&p, 1, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            say(std::string("poll: ") + std::strerror(errno));
            return 1;
        }
        ssize_t const n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 0) {
            say(std::string("read: ") + std::strerror(errno));
            return 1;
        }
        if (n == 0) {
            say("channel closed, ending");
            return 0;
        }
        say("frame " + std::to_string(n) + ": " + printable(buffer.data(), static_cast<std::size_t>(n)));
        if (!command(std::string(buffer.data(), static_cast<std::size_t>(n))))
            return 1;
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--num-of-instances") == 0)
        return instances();
    if (argc >= 4 && std::strcmp(argv[1], "--child") == 0 && std::strcmp(argv[2], "--remote") == 0)
        return session(argc, argv);
    std::cerr << "usage: t38 --num-of-instances | t38 --child --remote <host>/<port>/<port> [argument ...]"
              << std::endl;
    return 2;
}
