// The server program: reads its configuration, installs its signal handlers, reads the command
// line, creates the slot factories and the hardware front ends, writes its pid file, binds the
// controller services and runs the loop until SIGTERM or SIGINT. SIGUSR2 asks for a status dump
// and SIGHUP for a resource report; the loop does both.
//
// This is the one place that names every service and every slot factory.

#include "hardware/bus_clock.h"
#include "hardware/bus_test.h"
#include "hardware/e1_ctl.h"
#include "hardware/hw_mux.h"
#include "hardware/hw_mux_switch.h"
#include "hardware/spi_ctrl.h"
#include "monitoring/monitoring_ctl.h"
#include "radio/rtp_ext_factory.h"
#include "server/ctrl_server.h"
#include "server/heartbeat.h"
#include "server/slot_connect.h"
#include "server/slots.h"
#include "signalling/hdlc_slot.h"
#include "signalling/isdn_slot.h"
#include "signalling/pstn_slot.h"
#include "slots/echo.h"
#include "slots/ext.h"
#include "slots/map.h"
#include "slots/mcc.h"
#include "slots/mixer.h"
#include "slots/modem.h"
#include "slots/rtp.h"
#include "slots/t38.h"
#include "slots/trunk.h"
#include "slots/voice.h"

#include "board/board.h"
#include "infra/acceptor_net.h"
#include "infra/daemon.h"
#include "infra/ini_file.h"
#include "infra/traces.h"
#include "infra/version.h"
#include "runtime/child_wait.h"
#include "runtime/dpc.h"
#include "runtime/event.h"
#include "runtime/fd.h"
#include "runtime/inet_addr.h"
#include "runtime/multiplexer.h"
#include "runtime/process.h"
#include "runtime/signals.h"

#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

// The trunk factories, one per E1 trunk and one per BRI port, built during static
// initialisation: so they come last in the factory chain, behind every factory main() creates.
TrunkFactories trunkFactories;

namespace {

char const* const configFile = "/usr/local/etc/server.conf";
char const* const cfgTraces = "traces";
char const* const statusFile = "/var/log/server-status";
char const* const statusBanner = "quendrix gateway server status";
constexpr int defaultPort = 20001;

// Long options without a short form of their own.
enum { optPort = 256, optDisableClock };

int print_version = 0;

option const long_options[] = {
    {"daemon", no_argument, nullptr, 'D'},
    {"port", required_argument, nullptr, optPort},
    {"disable-clock", no_argument, nullptr, optDisableClock},
    {"version", no_argument, &print_version, 1},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

// -p is listed although only --port exists; the text stays as users know it.
char const* const sUsageText =
    "Usage:\n"
    " quendrix -Dh\n"
    "  -D --daemon                      run as daemon\n"
    "  -p --port                        use this port\n"
    "     --disable-clock               disable clock control\n"
    "     --version                     print version\n"
    "  -h --help                        display this information\n";

volatile sig_atomic_t doDumpStatus = 0;
volatile sig_atomic_t updateResources = 0;
// The loop clears its stop flag when it starts, so a stop asked for during start-up is kept here
// as well and asked for again from the loop.
volatile sig_atomic_t stopRequested = 0;

// The write end of the pipe that wakes the loop. A flag set just before poll() is entered
// would otherwise wait for the next event, and with no watchdog and no controller that can be
// never.
int wakeFd = -1;

void Wake()
{
    int const saved = errno;
    ssize_t const written = ::write(wakeFd, "", 1);
    (void)written; // a full pipe wakes the loop all the same
    errno = saved;
}

void SigPipeHandler(int) {}

void SigTermHandler(int)
{
    stopRequested = 1;
    multiplexer.terminate();
    Wake();
}

void SigUsr2Handler(int)
{
    doDumpStatus = 1;
    Wake();
}

void SigHupHandler(int)
{
    updateResources = 1;
    Wake();
}

// The read end of the wake pipe, drained by the loop; the flags are read by CheckSignals.
class SignalWake {
public:
    bool Open()
    {
        int fds[2];
        if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
            return false;
        Fd const readEnd(fds[0]);
        wakeFd = fds[1];
        event.Bind("signal wake", &SignalWake::OnWake, this);
        event.Schedule(readEnd, POLLIN);
        return true;
    }

private:
    void OnWake(int fd, short revents)
    {
        if (!(revents & POLLIN))
            return;
        char drain[64];
        while (::read(fd, drain, sizeof drain) > 0) {
        }
    }

    Event event;
};

// Opens the status file for a fresh dump: never through a symbolic link, never blocking on a
// FIFO planted under its name, and only a plain file with no other name, so that a link cannot
// make the dump overwrite someone else's file. Empty when written, else why not.
std::string WriteStatusFile(char const* path, std::string const& text)
{
    int const fd = ::open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0)
        return Linux::whyNotWritten(path, errno);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        ::close(fd);
        return Linux::whyNotWritten(path, 0);
    }
    bool ok = ::ftruncate(fd, 0) == 0;
    for (size_t done = 0; ok && done < text.size();) {
        ssize_t const n = ::write(fd, text.data() + done, text.size() - done);
        ok = n > 0;
        if (n == 0)
            errno = EIO; // nothing taken, and no reason given
        if (ok)
            done += static_cast<size_t>(n);
    }
    int error = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    return ok ? std::string() : Linux::whyNotWritten(path, error);
}

void CheckDumpStatus()
{
    if (!doDumpStatus)
        return;
    doDumpStatus = 0;
    std::ostringstream text;
    text << statusBanner << std::endl;
    text << "version : " << Version::current << std::endl;
    multiplexer.dump(text);
    std::string const why = WriteStatusFile(statusFile, text.str());
    if (!why.empty())
        std::cerr << "dump status error: " << statusFile << ": " << why << std::endl;
}

void CheckUpdateResources()
{
    if (!updateResources)
        return;
    updateResources = 0;
    std::clog << "update hardware resources" << std::endl;
    Slots::instance()->UpdateHardwareResources();
}

void CheckSignals()
{
    if (stopRequested)
        multiplexer.terminate();
    CheckDumpStatus();
    CheckUpdateResources();
}

void ReadConfiguration(IniFile::File& file)
{
    if (!file.Open(configFile)) {
        // No file at all is the usual case, with every default; anything else in its place is
        // used the same way, but not without a word.
        if (file.OpenError() != ENOENT)
            std::cerr << "configuration file " << configFile << " not read: " << std::strerror(file.OpenError())
                      << "; every setting keeps its default" << std::endl;
        return;
    }
    traces = TraceCtl();
    traces.Configure(file[cfgTraces]);
}

void InstallSignalHandlers()
{
    IPC::Signal::handle(SIGPIPE, SigPipeHandler, SA_RESTART);
    IPC::Signal::handle(SIGTERM, SigTermHandler, 0);
    IPC::Signal::handle(SIGINT, SigTermHandler, 0);
    IPC::Signal::handle(SIGUSR2, SigUsr2Handler, SA_RESTART);
    IPC::Signal::handle(SIGHUP, SigHupHandler, SA_RESTART);
}

[[noreturn]] void Usage(int status)
{
    std::cout << sUsageText << std::endl;
    std::exit(status);
}

struct Options {
    bool daemon = false;
    int port = defaultPort;
};

// Exits for --help (0), --version (2) and anything it does not accept (2).
Options ParseCommandLine(int argc, char** argv)
{
    Options options;
    int c;
    while ((c = getopt_long(argc, argv, "Dh", long_options, nullptr)) != -1) {
        switch (c) {
        case 0: // --version, through its flag
            break;
        case 'D':
            options.daemon = true;
            break;
        case optPort: {
            unsigned short port = 0;
            if (!INet4::parsePort(optarg, port)) {
                // Before the usage text, as the library says which option it does not know.
                std::cerr << argv[0] << ": --port \"" << optarg << "\": " << INet4::portError(optarg) << std::endl;
                Usage(2);
            }
            options.port = port;
            break;
        }
        case optDisableClock:
            BusCtl::instance()->DisableControl();
            break;
        case 'h':
            Usage(0);
        default:
            Usage(2);
        }
    }
    if (print_version) {
        std::cout << "server version: " << Version::current << std::endl;
        std::exit(2);
    }
    return options;
}

void RunDaemon()
{
    Daemon::Params params;
    params.name = std::string("qdr-") + Version::current.tag();
    Daemon::Init(params);
}

// The slot factories, each at the head of the chain as it is made: so a create asks them in
// the reverse of this order (HdlcSlot, RtpED137, RtpVORN, Isdn, T38Soft, Voice, Echo, Mcc, Ext,
// Mixer, Modem, Rtp, Pstn, Map), before the trunk factories.
void CreateFactories()
{
    MapFactory::instance();
    PstnFactory::instance();
    RtpFactory::instance();
    ModemFactory::instance();
    Mixer::MixerFactory::instance();
    ExtFactory::instance();
    MccFactory::instance();
    EchoFactory::instance();
    VoiceFactory::instance();
    T38SoftFactory::instance();
    IsdnFactory::instance();
    RtpVORNFactory::instance();
    RtpED137Factory::instance();
    HdlcSlotFactory::instance();
}

// The hardware front ends: the TDM switch (which opens its device now), made the switch of the
// connect rules.
void CreateHardware()
{
    HwMux::instance();
    TdmSwitch::Install(HwMuxSwitch::instance());
}

// The services in bind order, which is the order every command is offered in.
void BindServices()
{
    ctrlServer.Bind(HeartBeatCtl::instance());
    ctrlServer.Bind(Slots::instance());
    ctrlServer.Bind(HwTests::instance());
    ctrlServer.Bind(BusCtl::instance());
    ctrlServer.Bind(E1Ctl::instance());
    ctrlServer.Bind(spiCtrl::instance());
    ctrlServer.Bind(MonitoringCtl::instance());
}

} // namespace

int main(int argc, char** argv)
{
    IniFile::File file;
    ReadConfiguration(file);

    SignalWake wake;
    if (!wake.Open())
        std::cerr << "signal wake pipe fail" << std::endl;
    InstallSignalHandlers();

    Options const options = ParseCommandLine(argc, argv);

    CreateFactories();
    CreateHardware();
    MonitoringCtl::instance()->Configure(file);

    if (options.daemon)
        RunDaemon();

    Linux::Run const pidFile("server");
    std::cout << "Starting server [" << Version::current << "], port=" << options.port << std::endl;

    BindServices();

    ChildWait::Activate();
    // The T.38 instance count runs as a child: from here on its end can be waited for.
    T38SoftFactory::instance()->StartCounting();
    Dpc signalCheck;
    signalCheck.Bind(&CheckSignals);
    signalCheck.Activate();

    ctrlServer.Activate(std::make_unique<Control::AcceptorNetCheckConnection>(options.port));

    // The watchdog's calls go through the board's device seam from here on.
    Board::start();
    multiplexer.run(true, true);

    ctrlServer.Deactivate();
    Board::stop();
    return 0;
}
