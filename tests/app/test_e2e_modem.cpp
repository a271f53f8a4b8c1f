// The server program on the simulated board with the stand-in pppd and fax programs in place in
// the sandbox: a PPP session on a DSP modem (pppd's arguments, the modem answered, the hang-up
// on destroy that the destroy's answer waits for), pppd that ends by itself or ignores the
// hang-up, a PPP session on a digital modem's hdlc interface, a controller's own program, a
// program outside the program folders, a fax received into a fresh image file and a fax
// transfer, both reporting their pages. The children's lines go to the server's standard output.

#include "tests/app/slot_e2e.h"
#include "tests/support/controller_messages.h"
#include "tests/support/modem_params.h"

#include "messages/BASE.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

using namespace slote2e;
using e2e::ServerProcess;

using Modem = testsupport::ModemWords;

// Returns a Build that fills a create-modem command from `w`; the lambda captures `w` by value, so
// the words given to it may go out of scope before the command is built.
Build createModem(Modem const& w)
{
    return [=](LGCP::Command::Ref c) { testsupport::fillModem(c.select_create().select_modem(), w); };
}

// describe(), with the abort's code and the accounting's incoming octets: "signal abort 256",
// "signal modemProceeding acct octetsIn 2/0".
std::string describeModem(LGCP::Message const& m)
{
    // Starts from the plain description. Only signals get more text; every other PDU is returned
    // as describe() gives it.
    std::string text = describe(m);
    if (!m.get_pdu().signal_isSelected())
        return text;
    LGCP::Signal::ConstRef signal = m.get_pdu().get_signal();
    if (signal.abort_isSelected())
        text += " " + std::to_string(signal.get_abort().getValue());
    // The incoming octets are printed as low/high of the 64-bit counter: "acct octetsIn 2/0" is
    // low 2, high 0. The fax tests pair this count with the "pages received" line.
    if (signal.modemProceeding_isSelected() && signal.get_modemProceeding().acct_isSelected()) {
        auto const in = signal.get_modemProceeding().get_acct().get_octetsIn();
        text += " acct octetsIn " + std::to_string(in.get_low().getValue()) + "/" +
                std::to_string(in.get_high().getValue());
    }
    return text;
}

class ModemE2E : public SlotE2E {
protected:
    // Runs the base fixture first. If that failed fatally or skipped the test, it returns before
    // touching the sandbox, so no folder or program is made for a test that will not run.
    void SetUp() override
    {
        SlotE2E::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        // Must create the folder, not find it, so each test starts without options files of its
        // own. aoptions serves answered calls, coptions originated ones and ioptions digital
        // modems, as the "args file" lines of the tests show.
        ASSERT_EQ(0, ::mkdir("/usr/local/etc/ppp", 0755));
        e2e::writeFile("/usr/local/etc/ppp/aoptions", "noauth\n");
        e2e::writeFile("/usr/local/etc/ppp/coptions", "noauth\n");
        e2e::writeFile("/usr/local/etc/ppp/ioptions", "noauth\n");
        ASSERT_TRUE(e2e::installProgram(std::string(e2e::kStandinDir) + "/pppd", "/usr/local/sbin/pppd"));
    }

    std::string Next()
    {
        LGCP::Message m;
        // Returns "nothing" when no signal comes, so an EXPECT_EQ against the expected text fails
        // with a readable value instead of stopping the test.
        return controller.WaitSignal(m) ? describeModem(m) : "nothing";
    }
    static std::string Signal(int slot, std::string const& what)
    {
        // Builds the text describeModem gives an unsolicited signal, e.g. Signal(3, "abort 256")
        // is "no seq, slot 3, signal abort 256".
        return "no seq, slot " + std::to_string(slot) + ", signal " + what;
    }
    static bool Ok(std::string const& answer, int slot)
    {
        return answer.find("slot " + std::to_string(slot) + ", success") != std::string::npos;
    }

    // Creates the modem slot and a map slot receiving on bus 2 (slot+1), then connects the modem
    // to it.
    void Start(int slot, Modem const& w)
    {
        // A failed ASSERT here returns only from Start; the calling test goes on and its later
        // checks fail with it.
        std::string answer = On(slot, createModem(w));
        ASSERT_TRUE(Ok(answer, slot)) << answer;
        // The map slot is slot+1 and receives bus 2, channel `slot`. Its receiver-active signal
        // must be read before the connect, so that Next() in the tests sees the modem's own
        // signals first.
        answer = On(slot + 1, createMap(std::nullopt, Bus{2, static_cast<unsigned>(slot)}));
        ASSERT_TRUE(Ok(answer, slot + 1)) << answer;
        // For slot 3 the expected text is "receiver active 8451" (8192 + 256 + 3).
        EXPECT_EQ(Signal(slot + 1, "receiver active " + std::to_string(8192 + 128 * 2 + slot)), Next());
        // The connect is what starts the session: the modem's transmitter and receiver signals and
        // the program's start follow it.
        answer = On(slot, connectTo(static_cast<unsigned>(slot + 1)));
        ASSERT_TRUE(Ok(answer, slot)) << answer;
    }

    // The board's line of a DSP modem.
    std::string ModemLine(int modem)
    {
        // The trailing space keeps modem 1 from matching the line of modem 10. "none" stands for
        // no such line.
        std::string const key = "modem " + std::to_string(modem) + " ";
        for (std::string const& line : board.Command("inspect /dev/mctl").lines)
            if (line.compare(0, key.size(), key) == 0)
                return line;
        return "none";
    }

    std::string InterfaceLine(std::string const& name)
    {
        // Matches the name followed by a space, so "hdlc0" does not match an interface named
        // "hdlc01".
        for (std::string const& line : board.Command("inspect hdlc").lines)
            if (line.compare(0, name.size() + 1, name + " ") == 0)
                return line;
        return "none";
    }

    // Out waits for the server's standard output, where the children's lines also go; Err waits
    // for its standard error, where the server logs with the two-digit slot prefix such as "03:".
    bool Out(std::string const& what) { return launcher.server.WaitFor(ServerProcess::Out, what); }
    bool Err(std::string const& what) { return launcher.server.WaitFor(ServerProcess::Err, what); }
};

TEST_F(ModemE2E, APppSessionAnswersTheCallRunsPppdOnTheModemAndHangsUpOnDestroy)
{
    Start(3, Modem());
    EXPECT_EQ(Signal(3, "transmitter active 96"), Next());
    EXPECT_EQ(Signal(3, "receiver active 96"), Next());
    // Default words answer a call with caller number 5551234, so pppd gets the answer options
    // file, the modem device and "remotenumber". The next test drops the caller number and the
    // remotenumber pair goes with it.
    EXPECT_TRUE(Out("args file /usr/local/etc/ppp/aoptions /dev/mdm0 remotenumber 5551234"));
    EXPECT_TRUE(Out("pppd: link up"));
    EXPECT_TRUE(Err("03:dsp-modem: pppd executed cid=\"5551234\" pid="));
    EXPECT_NE(std::string::npos, ModemLine(0).find(" call answer")) << ModemLine(0);

    // The destroy is answered once pppd has hung up.
    std::string const answer = On(3, destroy);
    EXPECT_TRUE(Ok(answer, 3)) << answer;
    std::string const& out = launcher.server.Text(ServerProcess::Out);
    EXPECT_NE(std::string::npos, out.find("pppd: hangup")) << out;
    std::string const& err = launcher.server.Text(ServerProcess::Err);
    EXPECT_NE(std::string::npos, err.find("03:dsp-modem: sent HUP to pppd.")) << err;
    EXPECT_NE(std::string::npos, err.find("03:dsp-modem: pppd terminated with code 0")) << err;
    EXPECT_EQ("modem 0 /dev/mdm0 timeslot 96 free", ModemLine(0));
    // Stop must succeed with the slot gone, i.e. no child left blocking the server's exit.
    EXPECT_TRUE(launcher.Stop());
}

TEST_F(ModemE2E, AnOriginatedCallWithoutCallerNumberUsesTheOriginateOptions)
{
    Modem w;
    w.cid = "";
    w.originate = true;
    Start(3, w);
    // An originated call uses coptions. With an empty caller number the argument list ends at the
    // device.
    EXPECT_TRUE(Out("args file /usr/local/etc/ppp/coptions /dev/mdm0"));
    std::string const& out = launcher.server.Text(ServerProcess::Out);
    EXPECT_EQ(std::string::npos, out.find("remotenumber")) << out;
    EXPECT_NE(std::string::npos, ModemLine(0).find(" call originate")) << ModemLine(0);
    EXPECT_TRUE(Ok(On(3, destroy), 3));
}

TEST_F(ModemE2E, PppdEndingByItselfAbortsTheSlotWhichStaysUntilDestroyed)
{
    e2e::writeFile("/usr/local/etc/ppp/aoptions", "standin-exit 1\n");
    Start(3, Modem());
    EXPECT_EQ(Signal(3, "transmitter active 96"), Next());
    EXPECT_EQ(Signal(3, "receiver active 96"), Next());
    EXPECT_EQ(Signal(3, "abort 256"), Next());
    EXPECT_TRUE(Err("03:dsp-modem: pppd terminated with code 256"));
    // No child: the destroy completes at once.
    EXPECT_TRUE(Ok(On(3, destroy), 3));
    std::string const& err = launcher.server.Text(ServerProcess::Err);
    EXPECT_EQ(std::string::npos, err.find("sent HUP")) << err;
}

TEST_F(ModemE2E, PppdIgnoringTheHangUpIsKilledAfterFiveSeconds)
{
    e2e::writeFile("/usr/local/etc/ppp/aoptions", "standin-ignore-hup\n");
    Start(3, Modem());
    ASSERT_TRUE(Out("pppd: link up"));
    std::string const answer = On(3, destroy);
    EXPECT_TRUE(Ok(answer, 3)) << answer;
    std::string const& err = launcher.server.Text(ServerProcess::Err);
    EXPECT_NE(std::string::npos, err.find("03:dsp-modem: pppd terminate timeout!")) << err;
    EXPECT_NE(std::string::npos, err.find("03:dsp-modem: pppd isn't terminated, killing ...")) << err;
    EXPECT_EQ("modem 0 /dev/mdm0 timeslot 96 free", ModemLine(0));
}

TEST_F(ModemE2E, LosingTheControllerWhilePppdIgnoresTheHangUpKillsItAndFreesTheModem)
{
    e2e::writeFile("/usr/local/etc/ppp/aoptions", "standin-ignore-hup\n");
    Start(3, Modem());
    ASSERT_TRUE(Out("pppd: link up"));

    // The release still waits for pppd when the connection goes: the slot is forced out, and
    // pppd goes with it.
    controller.Close();
    ASSERT_TRUE(Err("03:dsp-modem: pppd isn't terminated, killing ..."));
    ASSERT_TRUE(Err("control connection 127.0.0.1:"));
    EXPECT_EQ("modem 0 /dev/mdm0 timeslot 96 free", ModemLine(0));

    // The next controller's modem slot gets the same modem and runs its own pppd.
    e2e::ControllerClient next;
    ASSERT_TRUE(next.Connect());
    // Restores the plain options, so this pppd obeys the hang-up and the last destroy answers
    // without the kill timeout.
    e2e::writeFile("/usr/local/etc/ppp/aoptions", "noauth\n");
    std::string answer = next.Command(createModem(Modem()), 7);
    ASSERT_TRUE(Ok(answer, 7)) << answer;
    answer = next.Command(createMap(std::nullopt, Bus{2, 7}), 8);
    ASSERT_TRUE(Ok(answer, 8)) << answer;
    answer = next.Command(connectTo(8), 7);
    ASSERT_TRUE(Ok(answer, 7)) << answer;
    EXPECT_TRUE(Err("07:dsp-modem: pppd executed"));
    EXPECT_NE(std::string::npos, ModemLine(0).find(" call answer")) << ModemLine(0);
    answer = next.Command(destroy, 7);
    EXPECT_TRUE(Ok(answer, 7)) << answer;
    EXPECT_TRUE(launcher.Stop());
}

TEST_F(ModemE2E, ADigitalModemRunsPppdOnItsInterfaceSwitchedToPpp)
{
    Modem w;
    // A digital data mode turns the session into a digital modem. pppd then runs on an hdlc
    // interface with ioptions, and only the transmitter-active signal on 120 is read.
    w.ddm = {TERM::DigitalDataModeEnum::ddm8BIT};
    w.ddmPresent = true;
    Start(3, w);
    EXPECT_EQ(Signal(3, "transmitter active 120"), Next());
    EXPECT_TRUE(Out("args file /usr/local/etc/ppp/ioptions hdlc0 remotenumber 5551234"));
    // While pppd runs the interface's protocol is ppp. After the destroy it goes back to hdlc,
    // with the rest of the line unchanged.
    EXPECT_EQ("hdlc0 index 100 flags 0x10 down point-to-point protocol ppp channel 120", InterfaceLine("hdlc0"));
    EXPECT_TRUE(Ok(On(3, destroy), 3));
    EXPECT_EQ("hdlc0 index 100 flags 0x10 down point-to-point protocol hdlc channel 120", InterfaceLine("hdlc0"));
}

TEST_F(ModemE2E, TheControllersOwnProgramInAProgramFolderRunsWithItsOwnArguments)
{
    // The controller's own program must sit in one of the program folders; /usr/local/bin is one,
    // as the refusal text in a later test names it.
    ASSERT_TRUE(e2e::installProgram(std::string(e2e::kStandinDir) + "/pppd", "/usr/local/bin/mypppd"));
    Modem w;
    w.execfile = "/usr/local/bin/mypppd";
    w.execargsPresent = true;
    w.execargs = {"nodetach", "debug", "/dev/mdm0", "115200", "10.0.0.1:10.0.0.2"};
    Start(3, w);
    EXPECT_EQ(Signal(3, "transmitter active 96"), Next());
    EXPECT_EQ(Signal(3, "receiver active 96"), Next());
    EXPECT_TRUE(Out("args nodetach debug /dev/mdm0 115200 10.0.0.1:10.0.0.2"));
    EXPECT_TRUE(Ok(On(3, destroy), 3));
    EXPECT_TRUE(Out("pppd: hangup"));
}

// pppd arguments of the controller's own that could make pppd run or load something stop the
// session before the modem is claimed, with one line naming the argument.
TEST_F(ModemE2E, APppdArgumentThatCouldRunAProgramIsRefusedBeforeAnythingIsClaimed)
{
    Modem w;
    w.execargsPresent = true;
    // "connect" is the second argument. The log counts from 1, so it is named "argument 2".
    w.execargs = {"noauth", "connect", "/bin/sh -c 'echo ran > /var/ran'"};
    std::string answer = On(3, createModem(w));
    ASSERT_TRUE(Ok(answer, 3)) << answer;
    // The map's answer is not checked. Next() only consumes its receiver-active signal, so the
    // following Next() sees the modem's abort.
    answer = On(4, createMap(std::nullopt, Bus{2, 3}));
    Next();
    On(3, connectTo(4));
    // The session is refused with abort EPERM after the connect. The modem line below stays free,
    // showing it was never claimed.
    EXPECT_EQ(Signal(3, "abort " + std::to_string(EPERM)), Next());
    EXPECT_TRUE(Err("03:dsp-modem: refused pppd argument 2 \"connect\": not an option pppd may take from the "
                    "controller; session aborted"));
    EXPECT_EQ(std::string::npos, launcher.server.Text(ServerProcess::Out).find("pppd: pid")) << "pppd ran";
    EXPECT_EQ("modem 0 /dev/mdm0 timeslot 96 free", ModemLine(0));
    EXPECT_TRUE(Ok(On(3, destroy), 3));
}

TEST_F(ModemE2E, AProgramOutsideTheProgramFoldersIsNotRun)
{
    Modem w;
    // The path begins with a program folder, but its ".." parts lead out of it, and the server
    // refuses it with abort 1.
    w.execfile = "/usr/local/sbin/../../../bin/sh";
    w.execargsPresent = true;
    w.execargs = {"-c", "echo ran"};
    std::string answer = On(3, createModem(w));
    ASSERT_TRUE(Ok(answer, 3)) << answer;
    answer = On(4, createMap(std::nullopt, Bus{2, 3}));
    Next();
    On(3, connectTo(4));
    EXPECT_EQ(Signal(3, "abort 1"), Next());
    EXPECT_TRUE(Err("03:dsp-modem: refused to run \"/usr/local/sbin/../../../bin/sh\": not a program of "
                    "/usr/local/sbin/ or /usr/local/bin/; session aborted"));
    std::string const& out = launcher.server.Text(ServerProcess::Out);
    EXPECT_EQ(std::string::npos, out.find("ran")) << out;
    EXPECT_EQ("modem 0 /dev/mdm0 timeslot 96 free", ModemLine(0));
}

TEST_F(ModemE2E, AReceivedFaxIsWrittenToAFreshImageAndItsPagesAreReported)
{
    ASSERT_TRUE(e2e::installProgram(std::string(e2e::kStandinDir) + "/fax", "/usr/local/bin/fax"));
    Modem w;
    w.fax = true;
    Start(3, w);
    EXPECT_EQ(Signal(3, "transmitter active 96"), Next());
    EXPECT_EQ(Signal(3, "receiver active 96"), Next());
    EXPECT_TRUE(Err("03:dsp-modem: fax receiver executed modem=0 ts=96"));
    // The pages received come as incoming octets: one page gives 1/0. The abort follows with the
    // program's end, and the modem is freed.
    EXPECT_EQ(Signal(3, "modemProceeding acct octetsIn 1/0"), Next());
    EXPECT_EQ(Signal(3, "abort 256"), Next());
    EXPECT_TRUE(Out("executing"));
    EXPECT_TRUE(Out("fax: modem 0 received 1 page into /var/fax-"));
    EXPECT_TRUE(Err("03:dsp-modem: pages received: 1"));
    EXPECT_EQ("modem 0 /dev/mdm0 timeslot 96 free", ModemLine(0));

    // Collects the names "fax-" + eight characters + ".g3", 15 characters in all. Exactly one must
    // exist, the image this receive wrote.
    std::vector<std::string> images;
    if (DIR* dir = ::opendir("/var")) {
        while (dirent* e = ::readdir(dir)) {
            std::string const name = e->d_name;
            if (name.compare(0, 4, "fax-") == 0 && name.size() == 15 && name.compare(12, 3, ".g3") == 0)
                images.push_back(name);
        }
        ::closedir(dir);
    }
    ASSERT_EQ(1u, images.size());
    std::string image;
    ASSERT_TRUE(e2e::readFile("/var/" + images[0], image));
    EXPECT_EQ("G3 page 1 from modem 0\n", image);
    EXPECT_TRUE(Ok(On(3, destroy), 3));
}

// The fax receiver's child waits a second before it runs its program, and a destroy right after
// the start hangs it up within that second. The hang-up must end the child at once, as it would
// end the program: not be taken by the server's own handler, after which the program would run
// on unhung until the kill five seconds later.
TEST_F(ModemE2E, AHangUpBeforeTheChildRunsItsProgramEndsItAtOnce)
{
    ASSERT_TRUE(e2e::installProgram(std::string(e2e::kStandinDir) + "/fax", "/usr/local/bin/fax"));
    Modem w;
    w.fax = true;
    Start(3, w);
    std::string const answer = On(3, destroy);
    EXPECT_TRUE(Ok(answer, 3)) << answer;
    EXPECT_TRUE(Err("03:dsp-modem: fax terminated with code " + std::to_string(SIGHUP)));
    std::string const& err = launcher.server.Text(ServerProcess::Err);
    EXPECT_EQ(std::string::npos, err.find("terminate timeout")) << err;
    EXPECT_EQ(std::string::npos, launcher.server.Text(ServerProcess::Out).find("fax: modem 0 received"));
    EXPECT_EQ("modem 0 /dev/mdm0 timeslot 96 free", ModemLine(0));
}

TEST_F(ModemE2E, AFaxTransferRunsTheFaxProgramForTheModemAndReportsItsPages)
{
    // A transfer runs the fax program from /usr/local/sbin. Of the three pages named, the missing
    // one is not sent, so two pages are reported.
    ASSERT_TRUE(e2e::installProgram(std::string(e2e::kStandinDir) + "/fax", "/usr/local/sbin/fax"));
    e2e::writeFile("/var/page1.g3", "one");
    e2e::writeFile("/var/page2.g3", "two");
    Modem w;
    w.fax = true;
    w.execargsPresent = true;
    w.execargs = {"send", "/var/page1.g3", "/var/page2.g3", "/var/missing.g3"};
    Start(3, w);
    EXPECT_EQ(Signal(3, "transmitter active 96"), Next());
    EXPECT_EQ(Signal(3, "receiver active 96"), Next());
    EXPECT_EQ(Signal(3, "modemProceeding acct octetsIn 2/0"), Next());
    // With two pages the code is 512; with three, in the last test, it is 768.
    EXPECT_EQ(Signal(3, "abort 512"), Next());
    EXPECT_TRUE(Out("executing fax transfer"));
    EXPECT_TRUE(Out("fax: modem 0 sent 2 pages"));
    EXPECT_TRUE(Err("03:dsp-modem: fax transfer executed modem=0 ts=96"));
    EXPECT_TRUE(Err("03:dsp-modem: fax terminated with code 512"));
    EXPECT_TRUE(Err("03:dsp-modem: pages received: 2"));
    EXPECT_TRUE(Ok(On(3, destroy), 3));
}

TEST_F(ModemE2E, DestroyingARunningFaxTransferHangsItUp)
{
    ASSERT_TRUE(e2e::installProgram(std::string(e2e::kStandinDir) + "/fax", "/usr/local/sbin/fax"));
    Modem w;
    w.fax = true;
    w.execargsPresent = true;
    w.execargs = {"wait"};
    Start(3, w);
    ASSERT_TRUE(Out("fax: modem 0 waiting"));
    // The modem stays the slot's while the program runs.
    EXPECT_NE(std::string::npos, ModemLine(0).find(" open ")) << ModemLine(0);
    std::string const answer = On(3, destroy);
    EXPECT_TRUE(Ok(answer, 3)) << answer;
    std::string const& err = launcher.server.Text(ServerProcess::Err);
    EXPECT_NE(std::string::npos, err.find("03:dsp-modem: fax transfer failed")) << err;
    // A transfer hung up before it sent anything logs "transfer failed" and reports 0 pages, and
    // its modem is still freed.
    EXPECT_NE(std::string::npos, err.find("03:dsp-modem: pages received: 0")) << err;
    EXPECT_EQ("modem 0 /dev/mdm0 timeslot 96 free", ModemLine(0));
}

TEST_F(ModemE2E, TheReportCountsTheModemsAndTheFreeInterfaces)
{
    // A query with no slot before it answers success and then sends the report as a signal; the
    // next signal is expected to be that report.
    EXPECT_NE(std::string::npos, controller.Command(query).find("success"));
    LGCP::Message report;
    ASSERT_TRUE(controller.WaitSignal(report));
    ASSERT_TRUE(report.get_pdu().get_signal().query_isSelected());
    LGCP::view::Resources::ConstRef r = report.get_pdu().get_signal().get_query();
    // The report counts 4 DSP modems and 2 digital modems; the log line lists the two hdlc
    // interfaces the server found.
    EXPECT_EQ(4, r.get_modem().getValue());
    EXPECT_EQ(2, r.get_digital_modems().getValue());
    EXPECT_TRUE(Err("found point-o-point devices: hdlc0 hdlc1"));
}

// How often `what` stands in `text`.
std::size_t Count(std::string const& text, std::string const& what)
{
    std::size_t n = 0;
    // Each search resumes after the last match, so matches do not overlap: Count("aaaa", "aa") is
    // 2.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

TEST_F(ModemE2E, ADigitalModemKeepsPppdWhenDisconnectedAndAStreamRequestWhileItRunsStartsNothing)
{
    Modem w;
    w.ddm = {TERM::DigitalDataModeEnum::ddm8BIT};
    w.ddmPresent = true;
    Start(3, w);
    EXPECT_EQ(Signal(3, "transmitter active 120"), Next());
    ASSERT_TRUE(Out("pppd: link up"));

    // Parting from its peer does not end the session.
    std::string answer = On(4, disconnect);
    EXPECT_TRUE(Ok(answer, 4)) << answer;
    // A new peer asks the modem for its stream again, while pppd runs.
    answer = On(3, connectTo(4));
    EXPECT_TRUE(Ok(answer, 3)) << answer;
    std::string const& err = launcher.server.Text(ServerProcess::Err);
    // Exactly one start and one link-up after the reconnect show that pppd, still running, was
    // neither restarted nor hung up.
    EXPECT_EQ(1u, Count(err, "03:digital-modem: pppd executed")) << err;
    EXPECT_EQ(std::string::npos, err.find("sent HUP")) << err;
    EXPECT_EQ(std::string::npos, err.find("pppd terminated")) << err;
    std::string const& out = launcher.server.Text(ServerProcess::Out);
    EXPECT_EQ(1u, Count(out, "pppd: link up")) << out;
    EXPECT_EQ(std::string::npos, out.find("pppd: hangup")) << out;
    // None of the signals received so far is an abort.
    for (LGCP::Message const& m : controller.Signals())
        EXPECT_EQ(std::string::npos, describeModem(m).find("abort")) << describeModem(m);

    EXPECT_TRUE(Ok(On(3, destroy), 3));
    EXPECT_TRUE(Out("pppd: hangup"));
}

TEST_F(ModemE2E, ADigitalModemWhosePppdEndedStartsAgainOnTheNextStreamRequest)
{
    e2e::writeFile("/usr/local/etc/ppp/ioptions", "standin-exit 1\n");
    Modem w;
    w.ddm = {TERM::DigitalDataModeEnum::ddm8BIT};
    w.ddmPresent = true;
    Start(3, w);
    EXPECT_EQ(Signal(3, "transmitter active 120"), Next());
    EXPECT_EQ(Signal(3, "abort 256"), Next());

    std::string answer = On(4, disconnect);
    EXPECT_TRUE(Ok(answer, 4)) << answer;
    answer = On(3, connectTo(4));
    EXPECT_TRUE(Ok(answer, 3)) << answer;
    std::string next = Next();
    // Other signals may come before the second abort; they are skipped. The loop stops at the
    // first abort, or at "nothing" when the signals run out.
    while (next != "nothing" && next.find("abort") == std::string::npos)
        next = Next();
    EXPECT_EQ(Signal(3, "abort 256"), next);
    std::string const& err = launcher.server.Text(ServerProcess::Err);
    // Two starts and two "args" lines show that the reconnect ran pppd again once the first had
    // ended.
    EXPECT_EQ(2u, Count(err, "03:digital-modem: pppd executed")) << err;
    EXPECT_EQ(2u, Count(launcher.server.Text(ServerProcess::Out), "args file /usr/local/etc/ppp/ioptions hdlc0"));
    // After pppd's end the interface is still on ppp; only the destroy returns it to hdlc, as the
    // earlier digital test shows.
    EXPECT_EQ("hdlc0 index 100 flags 0x10 down point-to-point protocol ppp channel 120", InterfaceLine("hdlc0"));
    EXPECT_TRUE(Ok(On(3, destroy), 3));
}

TEST_F(ModemE2E, TheFaxReceiverRunsTheBoardsProgramWhateverTheControllerNamed)
{
    // The receiver is always the board's own program: a program named beside it is not run and
    // does not refuse the session.
    ASSERT_TRUE(e2e::installProgram(std::string(e2e::kStandinDir) + "/fax", "/usr/local/bin/fax"));
    Modem w;
    w.fax = true;
    // The named program is not run and draws no refusal; the sequence of signals is the same as
    // for a receiver started without one.
    w.execfile = "/bin/sh";
    Start(3, w);
    EXPECT_EQ(Signal(3, "transmitter active 96"), Next());
    EXPECT_EQ(Signal(3, "receiver active 96"), Next());
    EXPECT_EQ(Signal(3, "modemProceeding acct octetsIn 1/0"), Next());
    EXPECT_EQ(Signal(3, "abort 256"), Next());
    std::string const& err = launcher.server.Text(ServerProcess::Err);
    EXPECT_EQ(std::string::npos, err.find("refused to run")) << err;
    EXPECT_TRUE(Ok(On(3, destroy), 3));
}

TEST_F(ModemE2E, AFaxTransferOfThreePagesReportsThemAsIncomingOctetsWithEveryOtherCounterZero)
{
    ASSERT_TRUE(e2e::installProgram(std::string(e2e::kStandinDir) + "/fax", "/usr/local/sbin/fax"));
    e2e::writeFile("/var/p1.g3", "1");
    e2e::writeFile("/var/p2.g3", "2");
    e2e::writeFile("/var/p3.g3", "3");
    Modem w;
    w.fax = true;
    w.execargsPresent = true;
    w.execargs = {"send", "/var/p1.g3", "/var/p2.g3", "/var/p3.g3"};
    Start(3, w);
    EXPECT_EQ(Signal(3, "transmitter active 96"), Next());
    EXPECT_EQ(Signal(3, "receiver active 96"), Next());
    LGCP::Message m;
    // The accounting signal is read here directly instead of through Next(), so every counter can
    // be checked, not only the incoming octets.
    ASSERT_TRUE(controller.WaitSignal(m));
    LGCP::Signal::ConstRef signal = m.get_pdu().get_signal();
    ASSERT_TRUE(signal.modemProceeding_isSelected()) << describe(m);
    ASSERT_TRUE(signal.get_modemProceeding().acct_isSelected()) << describe(m);
    auto const a = signal.get_modemProceeding().get_acct();
    // Turns a 64-bit counter into (low, high). Three pages give (3, 0) for octetsIn, and every
    // other counter is (0, 0).
    auto pair = [](BASE::view::INTEGER64Bits::ConstRef v) {
        return std::make_pair(v.get_low().getValue(), v.get_high().getValue());
    };
    EXPECT_EQ(std::make_pair(3, 0), pair(a.get_octetsIn()));
    EXPECT_EQ(std::make_pair(0, 0), pair(a.get_octetsOut()));
    EXPECT_EQ(std::make_pair(0, 0), pair(a.get_packetsIn()));
    EXPECT_EQ(std::make_pair(0, 0), pair(a.get_packetsOut()));
    EXPECT_EQ(std::make_pair(0, 0), pair(a.get_time()));
    EXPECT_EQ(Signal(3, "abort 768"), Next());
    EXPECT_TRUE(Err("03:dsp-modem: pages received: 3"));
    EXPECT_TRUE(Ok(On(3, destroy), 3));
}

} // namespace
