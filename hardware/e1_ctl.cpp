/*
 * Runs the board's E1 trunks for one controller: periodic synchronization status, the trunks' TCLK
 * mask, and channel-associated signalling. OnConnect sends status at once, arms the status timer,
 * resets the mask to all masters, pushes it and tries the CAS device; each timer tick sends
 * status, retries the CAS device and re-arms itself. Commands go either to SetMode, which changes
 * one mask bit and pushes the whole mask, or to HandleCas, which splits into open, close and get
 * handlers whose results leave only through SendCASSignal. The maintenance descriptor is opened
 * lazily and kept until destruction. The CAS descriptor is dropped on a bad read and reopened by
 * CheckOpenCas, which then reopens every trunk still marked in casOpen.
 */
#include "hardware/e1_ctl.h"

#include "board/device.h"
#include "board/device_names.h"
#include "board/e1_cas.h"
#include "board/maintenance.h"
#include "board/record.h"
#include "messages/ACP.h"
#include "runtime/ext.h"

#include <fcntl.h>
#include <poll.h>

#include <cerrno>
#include <cstring>
#include <iostream>

namespace {

namespace mnt = Board::Maintenance;
namespace cas = Board::E1Cas;

// The trunk state as the framer driver numbers it; anything else it might give is reported as
// unknown rather than as a signal that cannot be encoded.
ACP::TrunkState::NamedNumber trunkState(std::int32_t value)
{
    // Any value from normal to disabled inclusive is cast to the named number of the same value;
    // anything below or above becomes unknown.
    if (value < ACP::TrunkState::normal || value > ACP::TrunkState::disabled)
        return ACP::TrunkState::unknown;
    return static_cast<ACP::TrunkState::NamedNumber>(value);
}

std::int32_t field(std::uint8_t const* record, std::size_t offset)
{
    // Four big-endian bytes are read as a signed value, so FF FF FF FF gives -1 rather than
    // 4294967295.
    return static_cast<std::int32_t>(Board::load32be(record + offset));
}

} // namespace

E1Ctl* E1Ctl::instance()
{
    // A function-local static is built once, on the first call, and destroyed at exit, which runs
    // the destructor that closes both devices.
    static E1Ctl e1;
    return &e1;
}

E1Ctl::E1Ctl() = default;

E1Ctl::~E1Ctl()
{
    // The CAS event is released and the timer reset before the descriptors go, so neither handler
    // can run on a half-destroyed service.
    casEvent.Release();
    statusTimer.reset();
    if (fd >= 0)
        Board::close(fd);
}

void E1Ctl::PutHeader(std::ostream& os) const
{
    os << "E1: ";
}

// ---------------------------------------------------------------- controller

void E1Ctl::OnConnect()
{
    SendStatus();
    SetTimer();
    // Every trunk starts as clock master for each new controller.
    tclkMask = 0;
    // Pushes the cleared mask to the driver, but only when the maintenance device opens.
    UpdateTclk();
    CheckOpenCas();
}

void E1Ctl::OnDisconnect() {}

bool E1Ctl::OnCommand(LGCP::Command::ConstRef command)
{
    if (command.trunkCfg_isSelected()) {
        SetMode(command.get_trunkCfg());
        Success();
        return true;
    }
    if (command.ioctl_isSelected()) {
        // Outcomes reach the controller as cas signals; the command itself always succeeds.
        HandleCas(command.get_ioctl());
        Success();
        return true;
    }
    // Any other command is left unhandled.
    return false;
}

// ---------------------------------------------------------------- status

void E1Ctl::SetTimer()
{
    statusTimer.set(statusPeriod, &E1Ctl::OnCheckStatus, this);
}

void E1Ctl::OnCheckStatus(Timer*)
{
    SendStatus();
    // Each tick retries the CAS device, so a dropped or never-opened device comes back within one
    // period.
    CheckOpenCas();
    // The timer is re-armed only here and in OnConnect; without this call status would stop after
    // one tick.
    SetTimer();
}

bool E1Ctl::IsOpen()
{
    // A failed open leaves fd at -1, so the next call tries again.
    if (fd < 0)
        fd = Board::open(GetMaintenance(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    return fd >= 0;
}

void E1Ctl::SendStatus()
{
    if (!IsOpen())
        return;
    LGCP::Signal signal;
    ACP::TrunkStatus::Ref status = signal.select_trunkStatus();
    for (int trunk = 0; trunk < trunks; ++trunk) {
        // The record is zeroed, given the trunk number, and filled in place by the driver.
        std::uint8_t record[mnt::statusRecordSize] = {};
        Board::store32be(record + mnt::offTrunk, static_cast<std::uint32_t>(trunk));
        if (Board::ioctl(fd, mnt::syncStatus, record) < 0) {
            int const error = errno;
            std::cerr << ext::header(this) << "synchronization status read fail, trunk = " << trunk
                      << " cause = " << std::strerror(error) << std::endl;
            // A trunk whose read fails is only logged; the other trunks are still reported.
            continue;
        }
        // The one signal is reused for every trunk; every field is set again each pass, so nothing
        // carries over from the previous trunk.
        status.set_trunk(trunk);
        status.set_state(trunkState(field(record, mnt::offState)));
        status.set_slips(field(record, mnt::offSlips));
        status.set_lossBF(field(record, mnt::offLossBF));
        status.set_lossCarrier(field(record, mnt::offLossCarrier));
        status.set_lossAIS(field(record, mnt::offLossAIS));
        status.set_lossRAI(field(record, mnt::offLossRAI));
        status.set_name(std::string());
        status.set_clockMaster(false);
        status.set_type(ACP::TrunkType::e1);
        SendSignal(signal);
    }
}

// ---------------------------------------------------------------- clock

void E1Ctl::SetMode(LGCP::TrunkCfg::ConstRef cfg)
{
    int const trunk = cfg.get_trunk().getValue();
    // A bit for a trunk the board does not have would reach the framer driver as a real one.
    if (trunk < 0 || trunk >= trunks) {
        std::cerr << ext::header(this) << "trunkCfg for trunk " << trunk << " ignored: no such trunk" << std::endl;
        return;
    }
    // Trunk 2 gives bit 0x4. A set bit means slave; any other mode clears the bit.
    std::uint32_t const bit = 1u << trunk;
    if (cfg.get_mode().is(LGCP::TrunkMode::slave))
        tclkMask |= bit;
    else
        tclkMask &= ~bit;
    UpdateTclk();
}

void E1Ctl::UpdateTclk()
{
    if (!IsOpen())
        return;
    // On failure tclkMask keeps its new value, so it differs from the driver's until a later push
    // succeeds.
    if (Board::ioctlValue(fd, mnt::setTclk, static_cast<long>(tclkMask)) < 0) {
        int const error = errno;
        std::cerr << ext::header(this) << "fail to set TCLK [cause=" << std::strerror(error) << "]" << std::endl;
        return;
    }
    // The stream's flags are saved and restored so std::hex does not carry into later logging.
    std::ios_base::fmtflags const flags = std::clog.flags();
    std::clog << ext::header(this) << "TCLT = 0x" << std::hex << tclkMask;
    std::clog.flags(flags);
    std::clog << std::endl;
}

// ---------------------------------------------------------------- CAS

bool E1Ctl::CheckOpenCas()
{
    if (casFd.is_valid())
        return true;
    int const opened = Board::open(cas::path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    // The failure is not logged; a tick, a connect or a slot-less ioctl tries again.
    if (opened < 0)
        return false;
    casFd = Fd(opened);
    std::clog << ext::header(this) << "cas interface opened!" << std::endl;
    casEvent.Bind("E1/Cas", &E1Ctl::OnUpdateCas, this);
    // The event owns a duplicate; casFd stays the service's.
    casEvent.Schedule(casFd, POLLIN);
    // On a first open no trunk is marked yet, so this does nothing.
    ReopenTrunks();
    return true;
}

void E1Ctl::ReopenTrunks()
{
    // Opened again after a drop: a driver may have let a trunk's CAS state go with its last
    // close, while the controller still counts on the trunks it opened.
    for (int path = 0; path < trunks; ++path) {
        if (!casOpen[path])
            continue;
        int const result = Board::ioctlValue(casFd.lowlevel_fd(), cas::openTrunk, path);
        if (result >= 0) {
            std::clog << ext::header(this) << "reopen cas signalling on trunk(" << path << ") - ok" << std::endl;
            continue;
        }
        std::clog << ext::header(this) << "reopen cas signalling on trunk(" << path << ") - fail(" << result << ")"
                  << std::endl;
        // The mark is cleared and the failure code goes out as that trunk's status signal.
        casOpen[path] = 0;
        SendCASTrunkStatus(path, result);
    }
}

void E1Ctl::DropCas()
{
    // The event is released before the descriptor is reset, so the loop stops watching it. The
    // casOpen marks stay for ReopenTrunks.
    casEvent.Release();
    casFd = Fd();
}

void E1Ctl::HandleCas(LGCP::IoctlParams::ConstRef params)
{
    // Both cases return silently; OnCommand still answers success.
    if (!CheckOpenCas() || !params.cas_isSelected())
        return;
    LGCP::CasCommand::ConstRef command = params.get_cas();
    cas_channel channel;
    channel.path = command.get_channel().get_path().getValue();
    channel.timeslot = command.get_channel().get_timeslot().getValue();
    LGCP::CasCommandSignal::ConstRef cmd = command.get_cmd();
    // A set is handled as an open with the new bits; a command that is none of the four is
    // ignored.
    if (cmd.open_isSelected())
        HandleCasOpen(channel, cmd.get_open().getValue());
    else if (cmd.set_isSelected())
        HandleCasOpen(channel, cmd.get_set().getValue()); // new bits: the channel is opened again
    else if (cmd.close_isSelected())
        HandleCasClose(channel);
    else if (cmd.get_isSelected())
        HandleCasGet(channel);
}

int E1Ctl::ChannelCommand(cas_channel const& channel, int close)
{
    std::uint8_t record[cas::commandRecordSize];
    // Layout: path and timeslot as 32-bit values, an rx byte of zero, the tx byte, two zero bytes,
    // then the close flag.
    Board::RecordWriter(record, sizeof record)
        .i32(channel.path)
        .i32(channel.timeslot)
        .u8(0)
        .u8(channel.tx)
        .zeros(2)
        .i32(close);
    return Board::ioctl(casFd.lowlevel_fd(), cas::channelCommand, record);
}

int E1Ctl::ReadBits(cas_channel& channel)
{
    std::uint8_t record[cas::channelRecordSize];
    // This uses the first twelve bytes of the command layout, with rx and tx zeroed; the driver
    // fills both in place.
    Board::RecordWriter(record, sizeof record).i32(channel.path).i32(channel.timeslot).u8(0).u8(0).zeros(2);
    int const result = Board::ioctl(casFd.lowlevel_fd(), cas::readBits, record);
    if (result >= 0) {
        Board::RecordReader r(record, sizeof record);
        // Skips path and timeslot to reach the rx and tx bytes.
        r.skip(8);
        channel.rx = r.u8();
        channel.tx = r.u8();
    }
    return result;
}

void E1Ctl::HandleCasOpen(cas_channel const& channel, int bits)
{
    int const path = channel.path;
    // An out-of-range path is ignored, and no signal is sent.
    if (path < 0 || path >= trunks)
        return;
    // Only the first open of a trunk asks the driver. Its result is reported as trunk status, and
    // the mark is set only on success. Later opens report status 0.
    if (!casOpen[path]) {
        int const result = Board::ioctlValue(casFd.lowlevel_fd(), cas::openTrunk, path);
        SendCASTrunkStatus(path, result);
        if (result < 0) {
            std::clog << ext::header(this) << "open cas signalling on trunk(" << path << ") - fail(" << result << ")"
                      << std::endl;
            return;
        }
        std::clog << ext::header(this) << "open cas signalling on trunk(" << path << ") - ok" << std::endl;
        casOpen[path] = 1;
    } else {
        SendCASTrunkStatus(path, 0);
    }
    // Timeslots 0 and 16 carry E1 framing and signalling, so only the trunk is opened.
    if (channel.timeslot == 0 || channel.timeslot == 16)
        return;
    cas_channel command = channel;
    command.rx = 0;
    // Only the low four bits are sent: bits 0x1B give tx 0xB.
    command.tx = static_cast<std::uint8_t>(bits & 0xF);
    int result = ChannelCommand(command, 0);
    if (result < 0) {
        SendCASSignal(path, channel.timeslot, result, 0);
        return;
    }
    cas_channel bitsNow = channel;
    // The bits are read back, so the controller gets the driver's rx and tx rather than the
    // requested bits.
    result = ReadBits(bitsNow);
    if (result < 0)
        SendCASSignal(path, channel.timeslot, result, 0);
    else
        SendCASSignal(path, channel.timeslot, bitsNow.rx, bitsNow.tx);
}

void E1Ctl::HandleCasClose(cas_channel const& channel)
{
    int const path = channel.path;
    if (path < 0 || path >= trunks || !casOpen[path])
        return;
    if (channel.timeslot == 0) {
        int const result = Board::ioctlValue(casFd.lowlevel_fd(), cas::closeTrunk, path);
        // The driver's 0 becomes 1. For example, result 0 sends status 1 and clears the mark,
        // while -5 sends -5 and keeps it.
        int const status = result == 0 ? 1 : result;
        SendCASSignal(path, 0, status, 0);
        if (status >= 0)
            casOpen[path] = 0;
        return;
    }
    // Closing timeslot 16 does nothing and sends no signal.
    if (channel.timeslot == 16)
        return;
    cas_channel command = channel;
    command.rx = 0;
    command.tx = 0;
    int const result = ChannelCommand(command, 1);
    if (result < 0)
        SendCASSignal(path, channel.timeslot, result, 0);
    else
        SendCASSignal(path, channel.timeslot, -1, 1);
}

void E1Ctl::HandleCasGet(cas_channel const& channel)
{
    int const path = channel.path;
    if (path < 0 || path >= trunks || !casOpen[path])
        return;
    cas_channel bitsNow = channel;
    int const result = ReadBits(bitsNow);
    if (result < 0)
        SendCASSignal(path, channel.timeslot, result, 0);
    else
        SendCASSignal(path, channel.timeslot, bitsNow.rx, bitsNow.tx);
}

void E1Ctl::OnUpdateCas(int eventFd, short revents)
{
    // The loop calls every handler of a pass in which any descriptor reported; with nothing
    // reported here a read would find nothing, at a system call for every controller message.
    if (!(revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL)))
        return;
    std::uint8_t record[cas::channelRecordSize];
    ssize_t const n = Board::read(eventFd, record, sizeof record);
    // Nothing to read yet is not a failure; the next wake reads again.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    // For example, a hang-up read of 0 bytes logs "0 bytes (hangup)" and drops the device.
    if (n != static_cast<ssize_t>(sizeof record)) {
        // A device that hangs up or hands out broken records would wake the loop for ever.
        int const error = errno;
        std::cerr << ext::header(this) << "cas interface read fail: "
                  << (n < 0 ? std::strerror(error) : std::to_string(n) + " bytes") << (revents & POLLHUP ? " (hangup)" : "")
                  << std::endl;
        DropCas();
        return;
    }
    Board::RecordReader r(record, sizeof record);
    // The layout matches ReadBits. Path and timeslot are forwarded without a range check.
    std::int32_t const path = r.i32();
    std::int32_t const timeslot = r.i32();
    std::uint8_t const rx = r.u8();
    std::uint8_t const tx = r.u8();
    SendCASSignal(path, timeslot, rx, tx);
}

void E1Ctl::SendCASSignal(int path, int timeslot, int rx, int tx)
{
    LGCP::Signal signal;
    LGCP::CasSignalling::Ref cas = signal.select_cas();
    cas.set_channel().set_path(path);
    cas.set_channel().set_timeslot(timeslot);
    cas.set_rx(rx);
    cas.set_tx(tx);
    SendSignal(signal);
}

void E1Ctl::SendCASTrunkStatus(int path, int result)
{
    // Trunk status travels as a CAS signal on timeslot 0, with the result in rx and tx 0.
    SendCASSignal(path, 0, result, 0);
}
