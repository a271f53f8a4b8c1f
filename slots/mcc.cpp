#include "slots/mcc.h"

#include "board/mcc.h"
#include "runtime/ext.h"

#include <fcntl.h>
#include <poll.h>

#include <cerrno>
#include <cstring>
#include <iostream>

namespace {

char const* const mccDevice = "/dev/mcc/ctl";

// Raw channels take frames of up to this many bytes and wake the server for every frame, in
// both directions.
constexpr std::int32_t rawPacketSize = 512;
constexpr std::int32_t rawRxThreshold = 1;
constexpr std::int32_t rawTxThreshold = 1;

char const* errorText(int error) { return std::strerror(error); }

} // namespace

// ---------------------------------------------------------------- slot

MccSlot::MccSlot(Fd channelFd)
    : device(std::move(channelFd)),
      channel(device.is_valid() ? Board::ioctl(device.lowlevel_fd(), Board::MCC_TIMESLOT, nullptr) : -1)
{
    channelEvent.Bind("MccSlot::OnEvent", &MccSlot::OnEvent, this);
    channelEvent.Schedule(device, POLLIN);
}

MccSlot::~MccSlot()
{
    channelEvent.Release();
}

void MccSlot::PutHeader(std::ostream& os) const
{
    os << "mcc[" << channel << "]: ";
}

bool MccSlot::IUserData(std::vector<char> const& octets)
{
    // One command is one frame. The controller is answered with success whatever the driver
    // does with it; a frame the driver does not take (its queue full, the channel gone) is
    // counted and logged, so that it is never lost without a word.
    ssize_t const n = device.is_valid() ? Board::write(device.lowlevel_fd(), octets.data(), octets.size()) : -1;
    int const error = device.is_valid() ? errno : EBADF;
    if (n < 0) {
        ++framesNotWritten;
        std::cerr << ext::header(this) << "userData write fail: " << errorText(error) << ", frame of " << octets.size()
                  << " bytes lost (" << framesNotWritten << " so far)" << std::endl;
    }
    return true;
}

bool MccSlot::IOnOutputStream()
{
    return true;
}

bool MccSlot::IOnInputStream()
{
    return true;
}

int MccSlot::IGetTransmitChannel()
{
    return channel;
}

int MccSlot::IGetReceiveChannel()
{
    return channel;
}

char const* MccSlot::GetName() const
{
    return "MCC";
}

void MccSlot::OnEvent(int, short revents)
{
    if (revents & POLLIN)
        DoRead();
    else if (revents & POLLHUP)
        GiveUp("hung up", 0);
    else if (revents & (POLLERR | POLLNVAL))
        GiveUp("channel failed", 0);
}

void MccSlot::DoRead()
{
    std::vector<char> frame(readSize);
    while (channelEvent.IsActive()) {
        ssize_t const n = Board::read(channelEvent.lowlevel_fd(), frame.data(), frame.size());
        if (n > 0) {
            OnUserData(std::vector<char>(frame.begin(), frame.begin() + n));
            continue;
        }
        if (n == 0) {
            // A frame is never empty: a driver that answers with nothing would keep answering
            // so, and the loop would never leave this channel.
            GiveUp("read 0 bytes", 0);
            return;
        }
        int const error = errno;
        if (error == EINTR)
            continue;
        if (error == EAGAIN || error == EWOULDBLOCK)
            return;
        // Any other failure stays: the descriptor would stay readable and fail again.
        GiveUp("read error: ", error);
        return;
    }
}

void MccSlot::GiveUp(char const* why, int error)
{
    std::cerr << ext::header(this) << why << (error ? errorText(error) : "") << "; channel no longer read"
              << std::endl;
    // Only the watch goes: the channel stays allocated to this slot until it is destroyed, so
    // that no other create gets it while the controller still knows it as this slot's.
    channelEvent.Release();
    OnAbort(0);
}

// ---------------------------------------------------------------- factory

MccFactory* MccFactory::instance()
{
    static MccFactory factory;
    return &factory;
}

char const* MccFactory::GetName() const
{
    return "MCC";
}

void MccFactory::PutHeader(std::ostream& os) const
{
    os << "mcc: ";
}

Slot* MccFactory::INewSlot(LGCP::CreateParams::ConstRef params)
{
    if (!params.mcc_isSelected())
        return nullptr;
    Fd device(Board::open(mccDevice, O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!device.is_valid()) {
        int const error = errno;
        std::cerr << ext::header(this) << "fail to open MCC device: " << errorText(error) << std::endl;
        return nullptr;
    }

    LGCP::MccParams::ConstRef const wanted = params.get_mcc();
    std::int32_t type;
    switch (static_cast<int>(wanted.get_type())) {
    case LGCP::MccType::data: type = Board::MCC_TYPE_DATA; break;
    case LGCP::MccType::bri: type = Board::MCC_TYPE_BRI; break;
    case LGCP::MccType::transparent: type = Board::MCC_TYPE_TRANSPARENT; break;
    default: return nullptr;
    }
    if (static_cast<int>(wanted.get_mode()) == LGCP::MccMode::ss7)
        type = Board::MCC_TYPE_SS7;

    std::clog << ext::header(this) << "MCC_ALLOCATE" << " type=" << type << std::endl;
    Board::mcc_allocate a;
    a.type = type;
    a.rxPacketSize = rawPacketSize;
    a.rxThreshold = rawRxThreshold;
    a.txThreshold = rawTxThreshold;
    std::uint8_t record[Board::mccAllocateSize];
    Board::pack(a, record);
    if (Board::ioctl(device.lowlevel_fd(), Board::MCC_ALLOCATE, record) < 0) {
        int const error = errno;
        std::cerr << ext::header(this) << "MCC_ALLOCATE fail: " << errorText(error) << std::endl;
        return nullptr;
    }
    return new MccSlot(std::move(device));
}

void MccFactory::Query(LGCP::Resources& resources)
{
    Board::mcc_channel_counts counts;
    Fd device(Board::open(mccDevice, O_RDONLY | O_CLOEXEC));
    if (device.is_valid()) {
        std::uint8_t record[Board::mccChannelCountsSize] = {};
        if (Board::ioctl(device.lowlevel_fd(), Board::MCC_CHANNEL_COUNTS, record) >= 0)
            counts = Board::unpackCounts(record);
    }
    resources.set_mcc_data(counts.data);
    resources.set_mcc_bri(counts.bri);
    resources.set_mcc_trans(counts.transparent);
}
