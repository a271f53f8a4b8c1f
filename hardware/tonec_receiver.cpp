// The tone receiver service: the "/dev/dtmf" device, its detector and echo canceller requests,
// and the delivery of detector events to the receivers; with the receivers' detector side.

#include "hardware/tonec_receiver.h"

#include "board/device.h"
#include "board/device_names.h"
#include "board/dtmf.h"
#include "board/record.h"

#include <fcntl.h>
#include <poll.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <ostream>

namespace Hardware {

namespace {

namespace dtmf = Board::Dtmf;

// Every tone receiver, oldest first: the first of a timeslot is the one its events go to.
// Built on first use, so that a receiver made during static initialisation finds it.
Containers::CyclicList& receivers()
{
    static Containers::CyclicList ring;
    return ring;
}

std::unique_ptr<TonecReceiverService>& current()
{
    static std::unique_ptr<TonecReceiverService> service;
    return service;
}

// ` errno="Input/output error"`, as every failed request ends.
struct ErrnoText {
    int error;
};

std::ostream& operator<<(std::ostream& out, ErrnoText e)
{
    return out << " errno=\"" << std::strerror(e.error) << "\"";
}

// The four fields every event line shows.
struct EventFields {
    std::uint32_t code, timeslot, timestamp, id;
};

std::ostream& operator<<(std::ostream& out, EventFields const& e)
{
    return out << " timestamp=" << e.timestamp << " timeslot=" << e.timeslot << " code=" << e.code << " id=" << e.id;
}

} // namespace

// ---------------------------------------------------------------- the service

TonecReceiverService& TonecReceiverService::instance()
{
    std::unique_ptr<TonecReceiverService>& service = current();
    if (!service)
        service.reset(new TonecReceiverService());
    return *service;
}

void TonecReceiverService::restart()
{
    current().reset();
}

TonecReceiverService::TonecReceiverService()
{
    init();
}

TonecReceiverService::~TonecReceiverService() = default;

void TonecReceiverService::init()
{
    int const raw = Board::open(GetDTMFDevName(), O_RDONLY | O_NONBLOCK);
    if (raw < 0) {
        int const error = errno;
        std::cerr << "open tonec fail, DTMF proceeding disabled: " << std::strerror(error) << std::endl;
        return;
    }
    deviceEvent.Bind("TonecReceiverService::OnEvent", &TonecReceiverService::OnEvent, this);
    deviceEvent.Schedule(Fd(raw), POLLIN);
}

bool TonecReceiverService::reopened(char const* operation, unsigned ts)
{
    if (!isOpen())
        init();
    if (isOpen())
        return true;
    std::cerr << operation << " fail: (interface not opened)" << " timeslot=" << ts << std::endl;
    return false;
}

bool TonecReceiverService::configureDTMF(unsigned ts, LGCP::DTMFParams const& params)
{
    if (!reopened("configure DTMF", ts))
        return false;
    std::uint32_t const twist = params.get_threshold().get_twist().getValue();
    std::uint32_t const ratio = params.get_threshold().get_ratio().getValue();
    std::uint32_t const noise = params.get_threshold().get_noise().getValue();
    std::uint32_t const silence = params.get_level().get_silence().getValue();
    std::uint8_t record[dtmf::detectorRecordSize] = {};
    Board::RecordWriter(record, sizeof record).u32(ts).u32(twist).u32(ratio).u32(silence).u32(noise);
    if (Board::ioctl(fd(), dtmf::configureDetector, record) < 0) {
        int const error = errno;
        std::cerr << "DTMF_CONFIGURE_DETECTOR fail:" << " timeslot=" << ts << ErrnoText{error} << std::endl;
        return false;
    }
    std::clog << "DTMF_CONFIGURE_DETECTOR" << " ts=" << ts << " twist=" << twist << " ratio=" << ratio
              << " noise=" << noise << " silence=" << silence << std::endl;
    return true;
}

bool TonecReceiverService::configureIVA(TonecReceiver& receiver, LGCP::IVAParams const& params)
{
    unsigned const ts = static_cast<unsigned>(receiver.tonec_timeslot());
    if (!reopened("configure IVA", ts))
        return false;
    std::int32_t const level = params.get_det_lvl_dB().getValue();
    std::uint8_t record[dtmf::ivaRecordSize] = {};
    Board::RecordWriter(record, sizeof record).u32(ts).i32(level);
    if (Board::ioctl(fd(), dtmf::ivaConfigure, record) < 0) {
        int const error = errno;
        std::cerr << "IVA_CONFIGURE_DETECTOR fail:" << " timeslot=" << ts << ErrnoText{error} << std::endl;
        return false;
    }
    std::clog << "IVA_CONFIGURE_DETECTOR" << " ts=" << ts << " det_lvl_dB=" << level << std::endl;
    return true;
}

bool TonecReceiverService::enableDTMF(TonecReceiver& receiver, bool on)
{
    if ((receiver.detectorOn != 0) == on)
        return true;
    unsigned const ts = static_cast<unsigned>(receiver.tonec_timeslot());
    if (!on) {
        if (Board::ioctlValue(fd(), dtmf::disableDetector, static_cast<long>(ts)) < 0) {
            int const error = errno;
            std::cerr << "DTMF_DISABLE_DETECTOR fail:" << " timeslot=" << ts << ErrnoText{error} << std::endl;
            return false;
        }
        receiver.detectorOn = 0;
        std::cerr << "DTMF_DISABLE_DETECTOR done:" << " timeslot=" << ts << std::endl;
        return true;
    }
    // Id 0 is never handed out; an id is used up even when the enable then fails.
    if (++idCounter == 0)
        idCounter = 1;
    std::uint32_t const id = idCounter;
    std::uint8_t record[dtmf::enableRecordSize] = {};
    Board::RecordWriter(record, sizeof record).u32(ts).u32(id);
    if (Board::ioctl(fd(), dtmf::enableDetector, record) < 0) {
        int const error = errno;
        std::cerr << "DTMF_ENABLE_DETECTOR fail:" << " timeslot=" << ts << " id=" << id << ErrnoText{error}
                  << std::endl;
        return false;
    }
    receiver.enableId = id;
    receiver.detectorOn = 1;
    std::cerr << "DTMF_ENABLE_DETECTOR done:" << " timeslot=" << ts << " id=" << id << std::endl;
    return true;
}

bool TonecReceiverService::onOff(unsigned ts, bool on, char const* request, char const* onSuffix,
                                 char const* offSuffix, std::uint32_t onWord, std::uint32_t offWord)
{
    char const* const suffix = on ? onSuffix : offSuffix;
    if (Board::ioctlValue(fd(), on ? onWord : offWord, static_cast<long>(ts)) < 0) {
        int const error = errno;
        std::cerr << request << suffix << " fail:" << " timeslot=" << ts << ErrnoText{error} << std::endl;
        return false;
    }
    std::clog << request << suffix << "[" << ts << "] ok" << std::endl;
    return true;
}

bool TonecReceiverService::echoCancel(unsigned ts, bool on)
{
    return onOff(ts, on, "CHANNEL_LMS", "_ON", "_OFF", dtmf::lmsOn, dtmf::lmsOff);
}

bool TonecReceiverService::enableDTMFReject(unsigned ts, bool on)
{
    return onOff(ts, on, "DTMF_REJECTION", "_ENABLE", "_DISABLE", dtmf::rejectionEnable, dtmf::rejectionDisable);
}

bool TonecReceiverService::enableIVA(TonecReceiver& receiver, bool on)
{
    unsigned const ts = static_cast<unsigned>(receiver.tonec_timeslot());
    if (!onOff(ts, on, "IVA_DETECTOR", "_ENABLE", "_DISABLE", dtmf::ivaEnable, dtmf::ivaDisable))
        return false;
    // The IVA detector has its own delivery flag: switching it must not start or stop the
    // delivery of DTMF events, nor stand in the way of a DTMF enable.
    receiver.ivaEnabled = on;
    return true;
}

void TonecReceiverService::OnEvent(int, short revents)
{
    if (!(revents & POLLIN)) {
        // A device that reports only an error or a hang-up would be polled again at once,
        // for ever: its events end here.
        if (revents & (POLLERR | POLLHUP | POLLNVAL)) {
            std::cerr << "tonec device failed, DTMF events stopped" << std::endl;
            deviceEvent.Release();
        }
        return;
    }
    for (;;) {
        std::uint8_t record[dtmf::eventRecordSize];
        ssize_t const n = Board::read(fd(), record, sizeof record);
        if (n < 0) {
            int const error = errno;
            if (error == EINTR)
                continue;
            if (error == EAGAIN || error == EWOULDBLOCK)
                return;
            // The descriptor would stay readable and fail again on every pass. Its events end;
            // a configure request opens the device afresh.
            std::cerr << "fail to read from tonec: " << std::strerror(error) << ", DTMF events stopped" << std::endl;
            deviceEvent.Release();
            return;
        }
        if (static_cast<std::size_t>(n) < sizeof record) {
            // Not a record: the device is broken or gone, and it would stay readable. Its
            // events end; a configure request opens it afresh.
            std::cerr << "short read from tonec: " << n << " bytes, DTMF events stopped" << std::endl;
            deviceEvent.Release();
            return;
        }
        dispatch(record);
        // A receiver may have ended the service's device in its handler.
        if (!isOpen())
            return;
    }
}

void TonecReceiverService::dispatch(std::uint8_t const* bytes)
{
    Board::RecordReader r(bytes, dtmf::eventRecordSize);
    EventFields e;
    e.code = r.u32();
    e.timeslot = r.u32();
    e.timestamp = r.u32();
    e.id = r.u32();
    std::clog << "dtmf event: " << e << std::endl;

    Containers::CyclicList& ring = receivers();
    TonecReceiver* receiver = nullptr;
    for (auto it = ring.begin(); it != ring.end(); ++it) {
        TonecReceiver& candidate = Containers::offset(*it, &TonecReceiver::receiverLink);
        if (static_cast<std::uint32_t>(candidate.tonec_timeslot()) == e.timeslot) {
            receiver = &candidate;
            break;
        }
    }
    if (!receiver) {
        std::cerr << "receive tonec event from unknown timeslot " << e.timeslot << std::endl;
        return;
    }
    // The IVA detector reports above the DTMF codes, with the id of the last DTMF enable on the
    // timeslot (0 when there was none): a receiver that never enabled DTMF cannot tell its own
    // IVA events by id, and takes them all while its IVA detector is on.
    bool const iva = e.code > dtmf::lastDtmfCode;
    if (iva ? !receiver->ivaEnabled : receiver->detectorOn == 0) {
        std::clog << "ignore spurious dtmf event (" << (iva ? "IVA" : "DTMF") << " disabled): " << e << std::endl;
        return;
    }
    if (e.id != receiver->enableId && !(iva && receiver->enableId == 0)) {
        std::clog << "ignore spurious dtmf event: " << e << " rid=" << receiver->enableId << std::endl;
        return;
    }
    receiver->tonec_event(TonecReceiver::Params{static_cast<int>(e.code), static_cast<int>(e.timestamp)});
}

// ---------------------------------------------------------------- the receiver's detectors

TonecReceiver::TonecReceiver()
{
    receivers().AddToTail(&receiverLink);
}

TonecReceiver::~TonecReceiver() = default;

void TonecReceiver::tone_gen_complete() {}

bool TonecReceiver::configureDTMF(LGCP::DTMFParams const& params)
{
    return TonecReceiverService::instance().configureDTMF(static_cast<unsigned>(tonec_timeslot()), params);
}

bool TonecReceiver::enableDTMF(bool on)
{
    bool const done = TonecReceiverService::instance().enableDTMF(*this, on);
    if (done)
        dtmfEnabled = on;
    return done;
}

bool TonecReceiver::disableDTMF()
{
    return enableDTMF(false);
}

bool TonecReceiver::echoCancel(bool on)
{
    return TonecReceiverService::instance().echoCancel(static_cast<unsigned>(tonec_timeslot()), on);
}

bool TonecReceiver::enableDTMFReject(bool on)
{
    bool const done = TonecReceiverService::instance().enableDTMFReject(static_cast<unsigned>(tonec_timeslot()), on);
    if (done)
        rejectEnabled = on;
    return done;
}

bool TonecReceiver::configureIVA(LGCP::IVAParams const& params)
{
    return TonecReceiverService::instance().configureIVA(*this, params);
}

bool TonecReceiver::enableIVA(bool on)
{
    return TonecReceiverService::instance().enableIVA(*this, on);
}

void TonecReceiver::CleanBeforeDestroy()
{
    if (dtmfEnabled)
        disableDTMF();
    if (ivaEnabled)
        enableIVA(false);
    if (rejectEnabled)
        enableDTMFReject(false);
}

} // namespace Hardware
