#include "slots/dsp_modem.h"

#include "board/device.h"
#include "board/device_names.h"
#include "board/mctl.h"
#include "runtime/ext.h"

#include "messages/BASE.h"

#include <fcntl.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <iostream>

namespace {

char const* errorText(int error) { return std::strerror(error); }

// Arguments of the controller's own that a fax transfer takes: the vector's room less the
// program, "-m", the modem number and the terminating null.
constexpr std::size_t maxFaxExecargs = ModemSlot::maxArguments - 4;

} // namespace

DspModemSlot::DspModemSlot(TERM::ModemParams const& params) : ModemSlot(params) {}

DspModemSlot::~DspModemSlot()
{
    // The child goes before the modem's descriptor does.
    pppd_kill();
    mModemFd.close();
    // A slot forced out without its release leaves the factory's lists here.
    unbind();
}

char const* DspModemSlot::GetName() const
{
    return "dsp-modem";
}

int DspModemSlot::modem_id() const
{
    return mModemId;
}

void DspModemSlot::unbind()
{
    if (mFactory)
        mFactory->ReleaseModemSlot(this);
}

std::int32_t DspModemSlot::ddmBits(TERM::ModemParams const& params)
{
    std::int32_t bits = 0;
    if (!params.ddm_isPresent())
        return bits;
    for (auto const& mode : params.get_ddm()) {
        switch (static_cast<TERM::DigitalDataModeEnum::NamedNumber>(mode)) {
        case TERM::DigitalDataModeEnum::ddmV110: bits |= Board::MDM_DDM_V110; break;
        case TERM::DigitalDataModeEnum::ddm8BIT: bits |= Board::MDM_DDM_8BIT; break;
        case TERM::DigitalDataModeEnum::ddm7BIT: bits |= Board::MDM_DDM_7BIT; break;
        default: break; // V.120 has no bit of its own
        }
    }
    return bits;
}

void DspModemSlot::abortStart(char const* what)
{
    int const error = errno;
    std::cerr << ext::header(this) << what << errorText(error) << std::endl;
    OnAbort(error);
}

void DspModemSlot::InitModem()
{
    if (mModemId >= 0)
        return;
    // The controller's program runs for a data call and for a fax transfer; a fax the driver
    // originates and the fax receiver never run it, so it cannot refuse their session.
    bool const runsExecfile = !mParams.fax_isPresent() || mParams.execargs_isPresent();
    if (runsExecfile && !CheckExecfile())
        return;
    // A data call hands the controller's arguments to pppd.
    if (!mParams.fax_isPresent() && !CheckPppdArguments())
        return;

    Fd work(Board::open(GetModemDevName(), O_RDONLY | O_CLOEXEC));
    if (!work.is_valid()) {
        abortStart("fail to open device: ");
        return;
    }
    int const fd = work.lowlevel_fd();
    int const modem = Board::ioctlValue(fd, Board::MDM_ALLOCATE, 0);
    if (modem < 0) {
        abortStart("insufficient resources : ");
        return;
    }
    int const timeslot = Board::ioctlValue(fd, Board::MDM_GET_TIMESLOT, 0);
    if (timeslot < 0) {
        abortStart("get timeslot fail : ");
        return;
    }
    if (mParams.ddm_isPresent() && Board::modemRequest(fd, Board::MDM_SET_DDM, modem, ddmBits(mParams)) < 0) {
        abortStart("set DDM failed : ");
        return;
    }
    if (Board::modemRequest(fd, Board::MDM_RESET_DMP, modem, -1) < 0) {
        int const error = errno;
        std::cerr << ext::header(this) << "reset dmp parameters failed : " << errorText(error) << std::endl;
    }
    if (mParams.dmp_isPresent()) {
        for (auto const& param : mParams.get_dmp()) {
            Board::mdm_param p;
            p.modem = modem;
            p.offset = param.get_offset().getValue();
            p.value = param.get_value().getValue();
            std::uint8_t record[Board::mdmParamSize];
            Board::pack(p, record);
            if (Board::ioctl(fd, Board::MDM_SET_DMP, record) < 0) {
                int const error = errno;
                std::cerr << ext::header(this) << "set dmp parameter " << "index=" << static_cast<unsigned>(p.offset)
                          << " value=" << static_cast<unsigned>(p.value) << " failed : " << errorText(error)
                          << std::endl;
            }
        }
    }

    mTimeslot = timeslot;
    mModemId = modem;
    mModemFd = work; // a duplicate: the working descriptor closes on return
    OnChangeOutputStream(true);
    OnChangeInputStream(true);

    if (mParams.fax_isPresent()) {
        if (mParams.execargs_isPresent()) {
            RunFaxTransfer();
        } else if (mParams.originate_isPresent()) {
            if (Board::modemRequest(fd, Board::MDM_FAX_ORIGINATE, modem, -1) < 0)
                abortStart("originate failed : ");
        } else {
            RunFaxReceiver();
        }
        return;
    }

    std::string const device = "/dev/mdm" + std::to_string(modem);
    bool const originate = mParams.originate_isPresent();
    if (Board::modemRequest(fd, originate ? Board::MDM_ORIGINATE : Board::MDM_ANSWER, modem, -1) < 0) {
        abortStart(originate ? "originate failed : " : "answer failed : ");
        return;
    }
    pppd_exec(device.c_str(), originate ? originateOptions : answerOptions);
}

std::vector<std::string> DspModemSlot::faxTransferArguments(int modem) const
{
    std::vector<std::string> argv;
    argv.push_back(mParams.execfile_isPresent() ? std::string(mParams.get_execfile())
                                                : std::string(faxTransferProgram));
    argv.push_back("-m");
    argv.push_back(std::to_string(modem));
    if (mParams.execargs_isPresent()) {
        auto const args = mParams.get_execargs();
        for (unsigned i = 0; i < args.size() && i < maxFaxExecargs; ++i)
            argv.push_back(args[i]);
    }
    return argv;
}

void DspModemSlot::RunFax(std::vector<std::string> const& argv, unsigned pauseSeconds, char const* banner,
                          char const* what)
{
    // The modem's descriptor stays open while the program runs, so that the driver does not
    // hand the modem to another open under it; it is closed when the program has ended.
    ChildStart how;
    how.pause = true;
    how.pauseSeconds = pauseSeconds;
    how.banner = banner;
    how.failText = "fail to exec!\n";
    how.failStatus = execFailedStatus;
    mWait.Bind(this, &DspModemSlot::on_fax_terminate);
    if (StartChild(argv, how) < 0)
        return;
    std::clog << ext::header(this) << what << " modem=" << mModemId << " ts=" << mTimeslot << std::endl;
}

void DspModemSlot::RunFaxTransfer()
{
    RunFax(faxTransferArguments(mModemId), 0, "executing fax transfer\n", "fax transfer executed");
}

void DspModemSlot::RunFaxReceiver()
{
    // The image's name takes the time of the start.
    char image[64];
    std::time_t const now = std::time(nullptr);
    std::tm local;
    if (!::localtime_r(&now, &local) || std::strftime(image, sizeof image, faxImageForm, &local) == 0)
        std::strcpy(image, "/var/fax.g3");
    RunFax({faxReceiverProgram, "-m", std::to_string(mModemId), "receive", image}, 1, "executing\n",
           "fax receiver executed");
}

void DspModemSlot::on_fax_terminate(int status)
{
    std::clog << ext::header(this) << "fax terminated with code " << status << std::endl;
    mPid = -1;
    mTerminateTimer.reset();
    mModemFd.close();
    if (WIFEXITED(status) && WEXITSTATUS(status) == execFailedStatus) {
        // Not a fax that ended: the program never ran, and no page was received.
        std::clog << ext::header(this) << "fax program could not be executed" << std::endl;
    } else {
        if (status & 0xFF)
            std::clog << ext::header(this) << "fax transfer failed" << std::endl;
        int const pages = (status >> 8) & 0xFF;
        std::clog << ext::header(this) << "pages received: " << pages << std::endl;
        TERM::ModemProceeding proceeding;
        TERM::view::MdmAccounting::Ref acct = proceeding.select_acct();
        acct.set_octetsIn().set_low(pages);
        OnModem(proceeding);
    }
    if (finishRelease())
        return;
    OnAbort(status);
}
