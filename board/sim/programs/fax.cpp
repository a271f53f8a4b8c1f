// Stand-in for the fax program that a DSP modem slot runs, for the simulated board and the
// end-to-end tests. Its exit code is the number of pages, as the server takes it:
//   fax -m MODEM receive FILE    receives one page into FILE (a small image), exit 1
//   fax -m MODEM send FILE...    sends each FILE that can be read as one page, exit = pages
//   fax -m MODEM wait            holds the call until a signal ends it (SIGHUP, SIGKILL ...)
// Each run prints what it does on one line of standard output. Arguments it does not know end
// it with 0 pages.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 4 || std::string(argv[1]) != "-m") {
        std::printf("fax: bad arguments\n");
        return 0;
    }
    std::string const modem = argv[2];
    std::string const what = argv[3];
    if (what == "receive" && argc == 5) {
        std::ofstream image(argv[4], std::ios::binary);
        image << "G3 page 1 from modem " << modem << "\n";
        if (!image) {
            std::printf("fax: cannot write %s\n", argv[4]);
            return 0;
        }
        std::printf("fax: modem %s received 1 page into %s\n", modem.c_str(), argv[4]);
        return 1;
    }
    if (what == "send") {
        int pages = 0;
        for (int i = 4; i < argc; ++i)
            if (std::ifstream(argv[i]))
                ++pages;
        std::printf("fax: modem %s sent %d pages\n", modem.c_str(), pages);
        return pages;
    }
    if (what == "wait" && argc == 4) {
        std::printf("fax: modem %s waiting\n", modem.c_str());
        std::fflush(stdout);
        for (;;)
            ::pause();
    }
    std::printf("fax: bad arguments\n");
    return 0;
}
