/*
 * Makes the slots that carry ISDN signalling and the QSIG B channels. IsdnFactory picks by the
 * create alternative: an ISDN D channel on its own MCC descriptor, a QSIG D channel on the
 * dsp-data descriptor, or a B channel added through an existing QSIG slot. An IsdnSlot polls its
 * non-blocking descriptor: OnEvent reads each frame into a packet and passes it to `receive`, and
 * `hdlc_transmit` writes the link's frames. A write that would block makes the slot not ready
 * until the next POLLOUT, which wakes the LAPD link or the waiting frames. Losing the descriptor
 * stops the link and reports one deactivation; `releases` and `lossReported` keep the stack's
 * later release from reporting it again.
 */
#include "signalling/isdn_slot.h"

#include "board/device.h"
#include "board/dsp_data.h"
#include "board/mcc.h"
#include "runtime/ext.h"
#include "signalling/link_reports.h"

#include <fcntl.h>
#include <poll.h>

#include <cerrno>
#include <cstring>
#include <iostream>

namespace {

char const mccDevice[] = "/dev/mcc/ctl";

// Any side other than the network alternative maps to the user side.
ISDN::Side::type sideOf(LGCP::IsdnSide::ConstRef side)
{
    return side.network_isSelected() ? ISDN::Side::network : ISDN::Side::user;
}

} // namespace

// ---------------------------------------------------------------- D-channel slot

IsdnSlot::IsdnSlot(Fd fd, int channel, ISDN::LAPD* link) : IsdnSlot(std::move(fd), channel, link, "IsdnSlot::OnEvent")
{
}

// The LAPD link notifies this slot and transmits through it (`hdlc(this)`). The descriptor is then
// watched for input and output under the given event name.
IsdnSlot::IsdnSlot(Fd fd, int channel, ISDN::LAPD* link, char const* eventName) : channel(channel)
{
    link->BindNotify(this);
    link->hdlc(this);
    Watch(std::move(fd), eventName);
    setLink(link);
}

IsdnSlot::IsdnSlot(Fd fd, int channel, ISDN::LAPD_NT* link) : channel(channel)
{
    // The network side sends through the stack; its frames wait here for the descriptor.
    frameChannel(this);
    Watch(std::move(fd), "IsdnSlot::OnEvent");
    setLink(link);
}

// Detaches the slot from the link's channel and from the frame channel, so neither writes through
// a destroyed slot.
IsdnSlot::~IsdnSlot()
{
    if (lapd)
        lapd->hdlc(nullptr);
    frameChannel(nullptr);
}

// The slot takes the descriptor; both directions are polled until a POLLOUT clears the output
// request.
void IsdnSlot::Watch(Fd fd, char const* eventName)
{
    device = std::move(fd);
    event.Bind(eventName, &IsdnSlot::OnEvent, this);
    event.Schedule(device, POLLIN | POLLOUT);
}

// The slot's lines carry no prefix of their own.
void IsdnSlot::PutHeader(std::ostream&) const {}

char const* IsdnSlot::GetName() const
{
    return "MCC";
}

bool IsdnSlot::IActivate(TERM::TermActivateParams::ConstRef)
{
    // Cleared so that the first release after a new activation is reported again.
    lossReported = false;
    activate();
    return true;
}

bool IsdnSlot::IDeactivate()
{
    StopLink();
    return true;
}

bool IsdnSlot::IUserData(std::vector<char> const& octets)
{
    if (!Submit(octets))
        RefuseCommand(LGCP::ErrorCause::insufficientResources);
    return true;
}

bool IsdnSlot::Ioctl(LGCP::IoctlParams::ConstRef)
{
    return false;
}

bool IsdnSlot::IOnOutputStream()
{
    return true;
}

bool IsdnSlot::IOnInputStream()
{
    return true;
}

int IsdnSlot::IGetTransmitChannel()
{
    return channel;
}

int IsdnSlot::IGetReceiveChannel()
{
    return channel;
}

void IsdnSlot::OnLAPD_FlowStatusChange(ISDN::LAPD*) {}

// ---- the stack

void IsdnSlot::on_message(Packet& p)
{
    unsigned char const* at = p.bytes();
    OnUserData(std::vector<char>(at, at + p.length()));
}

void IsdnSlot::on_activated(Protocol*)
{
    UpdateISDN_Statistics();
    OnActivated();
}

void IsdnSlot::on_deactivated(Protocol*, Status)
{
    // Counts every release; ChannelLost compares the count to learn whether StopLink already
    // reported.
    ++releases;
    // ChannelLost has already reported this loss, so this one release is swallowed.
    if (lossReported) {
        lossReported = false;
        return;
    }
    UpdateISDN_Statistics();
    OnDeactivated();
}

void IsdnSlot::UpdateISDN_Statistics()
{
    if (lapd)
        SendIsdnLinkInfo(*this, *lapd);
    else if (lapd_nt)
        SendIsdnLinkInfo(*this, *lapd_nt);
}

// ---- the descriptor

bool IsdnSlot::hdlc_transmit(Packet& frame)
{
    // A null or empty frame counts as sent, so a queue never stalls on it.
    if (frame.null() || frame.empty())
        return true;
    // Once the watch is released, after a lost channel or destruction, every frame is refused.
    if (!event.IsActive())
        return false;
    ssize_t n;
    do
        n = Board::write(event.lowlevel_fd(), frame.bytes(), frame.length());
    while (n < 0 && errno == EINTR);
    // A write that is not interrupted and does not fail counts as sent, whatever byte count it
    // returns.
    if (n != -1)
        return true;
    // Only a write that would block arms POLLOUT again; any other error refuses the frame and
    // leaves readiness as it was.
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        ready = false;
        event.SetEvents(POLLIN | POLLOUT);
    }
    return false;
}

bool IsdnSlot::is_open() const
{
    return event.IsActive();
}

bool IsdnSlot::is_ready() const
{
    return ready;
}

void IsdnSlot::OnEvent(int, short revents)
{
    if (revents & (POLLIN | POLLHUP | POLLERR)) {
        Packet frame;
        // With no packet buffer free the input is left unread, and only the first refusal of an
        // episode is logged.
        InputPoolWait::Taken const taken = poolWait.take(frame);
        if (!taken) {
            if (taken.firstOfEpisode)
                std::cerr << ext::header(this) << "no packet buffer free: input waits" << std::endl;
            // A hang-up is reported whether the input is polled or not: waiting on would spin.
            if (!(revents & POLLIN)) {
                ChannelLost("hung up", 0);
                return;
            }
        } else {
            ssize_t n;
            do
                n = Board::read(event.lowlevel_fd(), frame.tail(), frame.tailroom());
            while (n < 0 && errno == EINTR);
            // The bytes read are appended to the packet before it goes up the stack.
            if (n > 0) {
                frame.put(static_cast<unsigned>(n));
                receive(frame);
            } else if (n == 0) {
                // A frame is never empty: a descriptor that reads nothing has ended.
                ChannelLost("read 0 bytes", 0);
                return;
            } else if ((errno != EAGAIN && errno != EWOULDBLOCK) || (revents & (POLLHUP | POLLERR))) {
                ChannelLost("read error: ", errno);
                return;
            }
        }
    }
    // The link may have let the slot go inside receive.
    if ((revents & POLLOUT) && !ready && event.IsActive()) {
        // Writable again: output polling stops, then the LAPD link, or on the network side the
        // queued frames, may send.
        ready = true;
        event.SetEvents(POLLIN);
        if (lapd)
            lapd->on_hdlc_ready();
        else
            framesReady();
    }
}

// `error` 0 prints only `why`; otherwise its strerror text follows `why`.
void IsdnSlot::ChannelLost(char const* why, int error)
{
    std::cerr << ext::header(this) << why << (error ? std::strerror(error) : "") << "; D channel no longer read"
              << std::endl;
    // Only the watch goes: the channel, and on the QSIG port the B channels added through it,
    // stay the slot's until it is destroyed, so that no other create gets them meanwhile.
    event.Release();
    ready = false;
    // The link stops now. Its release is the slot's report; a link that cannot report it at
    // once (it is waiting for the peer that is gone) is reported here and not again.
    unsigned const before = releases;
    StopLink();
    // For example, `releases` 3 before and 4 after means StopLink's release already went through
    // on_deactivated and reported. Still 3 means the report happens here, and `lossReported`
    // swallows the late release.
    if (releases != before)
        return;
    UpdateISDN_Statistics();
    OnDeactivated();
    lossReported = true;
}

// ---------------------------------------------------------------- QSIG D channel

namespace {

// Serials start at 1 and rise by one per QSIG slot, so a slot made later under a reused id gets a
// different serial.
std::uint64_t nextSerial()
{
    static std::uint64_t serial = 0;
    return ++serial;
}

} // namespace

AtsQsigSlot::AtsQsigSlot(Fd fd, int timeslot, ISDN::LAPD* link)
    : IsdnSlot(std::move(fd), timeslot, link, "AtsQsigSlot::OnEvent"), serial_(nextSerial())
{
}

void AtsQsigSlot::PutHeader(std::ostream& os) const
{
    os << "ats-qsig: ";
}

char const* AtsQsigSlot::GetName() const
{
    return "ATS-QSIG";
}

// Unlike the base D-channel slot, the descriptor is released and closed before destruction. The B
// channels it added are not removed here.
bool AtsQsigSlot::IBeforeDestroy()
{
    event.Release();
    device.close();
    return true;
}

// The add record carries number n to the driver and comes back holding the assigned channel. That
// channel becomes the B slot's transmit and receive channel. The B slot also keeps this slot's id
// and serial.
Slot* AtsQsigSlot::NewBChannel(unsigned n)
{
    std::uint8_t record[Board::DspData::addRecordSize];
    Board::DspData::packAdd(static_cast<std::int32_t>(n), record);
    if (Board::ioctl(device.lowlevel_fd(), Board::DspData::addBChannel, record) == -1) {
        std::cerr << ext::header(this) << "add B channel fail !!!" << std::endl;
        return nullptr;
    }
    return new AtsQsigBSlot(GetId(), serial_, n, static_cast<unsigned>(Board::DspData::addedChannel(record)));
}

void AtsQsigSlot::DestroyBChannel(unsigned n)
{
    std::uint8_t record[Board::DspData::removeRecordSize];
    Board::DspData::packRemove(static_cast<std::int32_t>(n), record);
    // The result of the remove ioctl is not checked.
    Board::ioctl(device.lowlevel_fd(), Board::DspData::removeBChannel, record);
}

// ---------------------------------------------------------------- QSIG B channel

AtsQsigBSlot::AtsQsigBSlot(unsigned signallingId, std::uint64_t signallingSerial, unsigned n, unsigned channel)
    : signallingId(signallingId), signallingSerial(signallingSerial), n(n), channel(channel)
{
}

void AtsQsigBSlot::PutHeader(std::ostream& os) const
{
    os << "ats-qsig-b: ";
}

char const* AtsQsigBSlot::GetName() const
{
    return "ATS-QSIG-B";
}

// Only the D-channel slot that added the B channel may remove it: a slot made later under the
// same number has B channels of its own.
bool AtsQsigBSlot::IBeforeDestroy()
{
    // A slot found under the id that is not a QSIG slot gets neither a log line nor a removal.
    Slot* const found = IsdnFactory::instance()->FindSlot(signallingId);
    auto* const qsig = dynamic_cast<AtsQsigSlot*>(found);
    if (!found || (qsig && qsig->serial() != signallingSerial))
        std::clog << ext::header(this) << "Can't find signalling slot" << std::endl;
    else if (qsig)
        qsig->DestroyBChannel(n);
    return true;
}

bool AtsQsigBSlot::IOnOutputStream()
{
    return true;
}

bool AtsQsigBSlot::IOnInputStream()
{
    return true;
}

int AtsQsigBSlot::IGetTransmitChannel()
{
    return static_cast<int>(channel);
}

int AtsQsigBSlot::IGetReceiveChannel()
{
    return static_cast<int>(channel);
}

// ---------------------------------------------------------------- factory

IsdnFactory* IsdnFactory::instance()
{
    static IsdnFactory factory;
    return &factory;
}

char const* IsdnFactory::GetName() const
{
    return "ISDN";
}

void IsdnFactory::PutHeader(std::ostream& os) const
{
    os << "mcc/isdn: ";
}

void IsdnFactory::Query(LGCP::Resources&) {}

// Linear search over this factory's slots; null when no slot has the id.
Slot* IsdnFactory::FindSlot(unsigned id) const
{
    for (Slot* slot : slots)
        if (slot->GetId() == id)
            return slot;
    return nullptr;
}

Slot* IsdnFactory::INewSlot(LGCP::CreateParams::ConstRef params)
{
    // The alternatives are tried in this order; null when none of the three is selected.
    if (params.isdn_isSelected())
        return NewIsdnSlot(params.get_isdn());
    if (params.ats_qsig_isSelected())
        return NewAtsQsigSlot(params.get_ats_qsig());
    if (params.ats_qsig_b_isSelected())
        return NewAtsQsigBSlot(params.get_ats_qsig_b());
    return nullptr;
}

Slot* IsdnFactory::NewIsdnSlot(LGCP::IsdnParams::ConstRef params)
{
    // Each ISDN slot opens its own control descriptor, non-blocking, so that OnEvent and
    // hdlc_transmit can see EAGAIN.
    Fd device(Board::open(mccDevice, O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!device.is_valid()) {
        Errno const error;
        std::cerr << ext::header(this) << "fail to open MCC device: " << error << std::endl;
        return nullptr;
    }
    bool const bri = static_cast<int>(params.get_type()) == LGCP::IsdnType::bri;
    // The user-side procedures of a BRI link cannot hand a terminal its TEI: a BRI link on the
    // network side runs the network side's engine.
    bool const briNetwork = bri && sideOf(params.get_side()) == ISDN::Side::network;

    Board::mcc_allocate a;
    // A BRI link allocates the BRI channel type and every other link the data type, both with
    // 512-octet receive packets and thresholds of 1.
    a.type = bri ? Board::MCC_TYPE_BRI : Board::MCC_TYPE_DATA;
    a.rxPacketSize = 512;
    a.rxThreshold = 1;
    a.txThreshold = 1;
    std::uint8_t record[Board::mccAllocateSize];
    Board::pack(a, record);
    if (Board::ioctl(device.lowlevel_fd(), Board::MCC_ALLOCATE, record) < 0) {
        Errno const error;
        std::cerr << ext::header(this) << "MCC_ALLOCATE fail: " << error << std::endl;
        return nullptr;
    }
    // The timeslot the driver returns becomes the slot's transmit and receive channel.
    int const channel = Board::ioctl(device.lowlevel_fd(), Board::MCC_TIMESLOT, nullptr);
    if (channel < 0) {
        Errno const error;
        std::cerr << ext::header(this) << "MCC_TIMESLOT fail: " << error << std::endl;
        return nullptr;
    }

    unsigned const log = static_cast<unsigned>(params.get_log().getValue());
    // The network-side BRI engine gets only the log level; trunk and side apply to the LAPD engine
    // below.
    if (briNetwork) {
        auto* link = new ISDN::LAPD_NT;
        link->set_log(log);
        return new IsdnSlot(std::move(device), channel, link);
    }
    auto* link = new ISDN::LAPD(ISDN::Side::user, 0);
    if (bri)
        link->change_to_bri();
    link->set_linkno(static_cast<unsigned>(params.get_trunk().getValue()));
    link->set_log(log);
    link->set_side(sideOf(params.get_side()));
    return new IsdnSlot(std::move(device), channel, link);
}

Slot* IsdnFactory::NewAtsQsigSlot(LGCP::AtsQsigParams::ConstRef params)
{
    Fd device(Board::open(Board::DspData::path, O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!device.is_valid()) {
        Errno const error;
        std::cerr << ext::header(this) << "fail to open dsp-data device: " << error << std::endl;
        return nullptr;
    }
    int const timeslot = Board::ioctl(device.lowlevel_fd(), Board::DspData::qsigTimeslot, nullptr);
    if (timeslot < 0) {
        Errno const error;
        std::cerr << ext::header(this) << "QSIG timeslot request fail: " << error << std::endl;
        return nullptr;
    }
    // A point-to-point link with TEI 0.
    auto* link = new ISDN::LAPD(ISDN::Side::user, 0);
    link->set_log(0);
    link->set_side(sideOf(params.get_side()));
    auto* slot = new AtsQsigSlot(std::move(device), timeslot, link);
    // The link's number comes from the slot's timeslot, so it is set after the slot is built.
    link->set_linkno(static_cast<unsigned>(slot->GetTimeslot()));
    return slot;
}

Slot* IsdnFactory::NewAtsQsigBSlot(LGCP::AtsQsigBParams::ConstRef params)
{
    // The subslot counts from one: subslot 3 adds B channel 2. Subslot 0, or a slot number that is
    // not a QSIG D channel, makes no slot.
    auto* const qsig = dynamic_cast<AtsQsigSlot*>(FindSlot(static_cast<unsigned>(params.get_slot().getValue())));
    unsigned const subslot = static_cast<unsigned>(params.get_subslot().getValue());
    if (!qsig || subslot == 0)
        return nullptr;
    return qsig->NewBChannel(subslot - 1);
}
