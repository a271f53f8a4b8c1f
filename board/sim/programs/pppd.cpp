// Stand-in for the PPP daemon that a modem slot runs on its device, for the simulated board and
// the end-to-end tests. It takes the arguments the server gives pppd:
//   pppd file OPTIONS DEVICE [remotenumber NUMBER]    or    pppd ARG...   (the controller's own)
// prints them on one line of standard output, reads the options file (a missing one ends it
// with status 2, as pppd's option error does) and then holds the "link" until SIGHUP or
// SIGTERM, on which it prints that it hangs up and exits with status 0.
//
// Two words of its own, in the options file or among the arguments, let tests shape its end:
//   standin-exit N        end at once with status N, as a link that fails would
//   standin-ignore-hup    ignore SIGHUP (only SIGKILL or SIGTERM ends it then)

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

volatile sig_atomic_t hangup = 0;

void onSignal(int)
{
    hangup = 1;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> words(argv + 1, argv + argc);
    std::string line = "pppd: pid " + std::to_string(::getpid()) + " args";
    for (std::string const& w : words)
        line += " " + w;
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);

    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        if (words[i] != "file")
            continue;
        std::ifstream options(words[i + 1]);
        if (!options) {
            std::printf("pppd: can't open options file %s\n", words[i + 1].c_str());
            return 2;
        }
        std::string word;
        while (options >> word)
            words.push_back(word);
        break;
    }

    bool ignoreHup = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] == "standin-exit" && i + 1 < words.size()) {
            int const status = std::atoi(words[i + 1].c_str());
            std::printf("pppd: link failed, exit %d\n", status);
            return status;
        }
        if (words[i] == "standin-ignore-hup")
            ignoreHup = true;
    }

    // The signals stay blocked except inside sigsuspend, so one that comes between the check
    // and the wait is not missed.
    sigset_t blocked, waiting;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGHUP);
    sigprocmask(SIG_BLOCK, &blocked, &waiting);
    sigdelset(&waiting, SIGTERM);
    sigdelset(&waiting, SIGHUP);

    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    if (ignoreHup)
        sa.sa_handler = SIG_IGN;
    sigaction(SIGHUP, &sa, nullptr);

    std::printf("pppd: link up\n");
    std::fflush(stdout);
    while (!hangup)
        ::sigsuspend(&waiting);
    std::printf("pppd: hangup\n");
    return 0;
}
