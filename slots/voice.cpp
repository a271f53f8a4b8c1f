/*
 * Voice players and recorders, each running on its own transparent channel of the multichannel
 * controller. The factory opens the control device for each slot, allocates a channel with the
 * side that the slot uses, and checks that the channel has a timeslot. The open descriptor is then
 * handed to the new slot. A network player connects to its host, sends a 4-byte stream id and then
 * copies the socket into the channel. A file player copies its phrases into the channel one after
 * another, in rounds. A recorder connects when its input stream is asked for and copies the
 * channel into the socket. The factory lists every live slot, and each slot takes itself off that
 * list in IBeforeDestroy.
 */
#include "slots/voice.h"

#include "board/mcc.h"
#include "runtime/ext.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iostream>
#include <ostream>

namespace {

char const* const mccDevice = "/dev/mcc/ctl";

// Transparent channels of 1024-byte packets; a player's channel wakes the driver's transmit
// side, a recorder's its receive side.
Board::mcc_allocate channelRecord(std::int32_t rxThreshold, std::int32_t txThreshold)
{
    Board::mcc_allocate a;
    a.type = Board::MCC_TYPE_TRANSPARENT;
    a.rxPacketSize = 1024;
    a.rxThreshold = rxThreshold;
    a.txThreshold = txThreshold;
    return a;
}

// POLLWRNORM: the driver has sent what it was given. A recorder's copy ends as soon as the
// channel does.
ASync::Copy::EventsParams const playerEvents(POLLIN, POLLOUT, POLLWRNORM);
ASync::Copy::EventsParams const recorderEvents(POLLIN, POLLOUT, 0);

// A phrase is a file of the voice folder itself: a name that could climb out of it or name
// something in another folder is never opened.
bool plainName(std::string const& name)
{
    // Any slash is refused, and so is any "..", so "a..b" is refused as well. An empty name or "."
    // passes here; next_phrase then skips it because it is not a regular file.
    return name.find('/') == std::string::npos && name.find("..") == std::string::npos;
}

int clampToInt(long long v)
{
    // 5000000000 becomes INT_MAX, and -5000000000 becomes INT_MIN. Values in range pass unchanged.
    return static_cast<int>(std::max<long long>(INT_MIN, std::min<long long>(INT_MAX, v)));
}

bool wouldBlock(int error)
{
    // Both codes are tested, because they may differ.
    return error == EAGAIN || error == EWOULDBLOCK;
}

} // namespace

std::string dhost2str(TERM::HostAddress::ConstRef host)
{
    std::string const address = host.get_iaddr();
    return address + ":" + std::to_string(host.get_port().getValue());
}

// ================================================================ players

PlaySlotGeneric::PlaySlotGeneric(Fd channel)
    : transmitChannel(channel.is_valid() ? Board::ioctl(channel.lowlevel_fd(), Board::MCC_TIMESLOT, nullptr) : -1),
      channelFd(channel)
{
}

bool PlaySlotGeneric::IBeforeDestroy()
{
    // Takes the player off the factory's list, so that the factory holds no pointer to a slot that
    // is gone.
    VoiceFactory::instance()->OnDestroy(this);
    return true;
}

int PlaySlotGeneric::IGetTransmitChannel()
{
    // This is the channel's timeslot as the driver reported it at construction, or -1 when the
    // descriptor was not valid.
    return transmitChannel;
}

char const* PlaySlotGeneric::GetName() const
{
    return "player";
}

void PlaySlotGeneric::PutHeader(std::ostream& os) const
{
    // For timeslot 17 this gives "player[17]: ".
    os << "player[" << transmitChannel << "]: ";
}

// ---------------------------------------------------------------- network

PlaySlotNetwork::PlaySlotNetwork(Fd channel, LGCP::PlayerParams_network::ConstRef params)
    : PlaySlotGeneric(std::move(channel)),
      host(dhost2str(params.get_host())),
      streamId(clampToInt(params.get_id().getValue()))
{
}

PlaySlotNetwork::~PlaySlotNetwork() = default;

void PlaySlotNetwork::PutAddr(std::ostream& os) const
{
    os << host;
}

bool PlaySlotNetwork::IOnOutputStream()
{
    // Only the first request starts the connect; later requests only report the output on again.
    if (state == idle) {
        state = connecting;
        connect = std::make_unique<ASync::Connect>();
        connect->Bind(&PlaySlotNetwork::OnConnect, this);
        connect->Start(host, connectTimeoutMs);
        // A peer that cannot even be tried (an address that is no address) ends the player
        // at once: it takes no receiver then.
        if (state == released)
            return false;
    }
    OnChangeOutputStream(true);
    // The answer is whatever IsTimeSlotValid says, once the output has been reported on.
    return IsTimeSlotValid();
}

void PlaySlotNetwork::OnConnect(ASync::Connect::Status::Type status, Fd connected)
{
    // Any status other than Connected ends the player through Release.
    if (status != ASync::Connect::Status::Connected) {
        std::clog << ext::header(this) << "connection to " << ::host(this) << " fail." << std::endl;
        Release();
        return;
    }
    std::clog << ext::header(this) << "connected to " << ::host(this) << "." << std::endl;
    // The controller is told that playing has started before the stream id is sent.
    LGCP::IoctlResponse response;
    response.select_startPlaying();
    OnIoctlResponse(response);
    state = playing;
    connect.reset();
    socket = std::move(connected);
    // The id goes out big-endian: 0x01020304 is sent as 01 02 03 04. A negative id is sent as its
    // 32-bit pattern.
    std::uint32_t const id = static_cast<std::uint32_t>(streamId);
    header[0] = static_cast<unsigned char>(id >> 24);
    header[1] = static_cast<unsigned char>(id >> 16);
    header[2] = static_cast<unsigned char>(id >> 8);
    header[3] = static_cast<unsigned char>(id);
    headerSent = 0;
    SendStreamId();
}

// The id goes out whole before any audio: a socket that takes only part of it now (or none)
// gets the rest when it is writable again, and only then does the copy start.
void PlaySlotNetwork::SendStreamId()
{
    // A positive send adds to the count, and EINTR retries. A would-block schedules one POLLOUT
    // event (IsActive keeps it from being scheduled twice) and waits. Any other result ends the
    // player, a zero-byte send included.
    while (headerSent < sizeof header) {
        // MSG_NOSIGNAL makes a peer that has gone away return an error here instead of raising
        // SIGPIPE.
        ssize_t const n = ::send(socket.lowlevel_fd(), header + headerSent, sizeof header - headerSent, MSG_NOSIGNAL);
        if (n > 0) {
            headerSent += static_cast<std::size_t>(n);
            continue;
        }
        int const error = errno;
        if (n < 0 && error == EINTR)
            continue;
        if (n < 0 && wouldBlock(error)) {
            if (!headerEvent.IsActive()) {
                headerEvent.Bind("PlaySlotNetwork::OnSocketWritable", &PlaySlotNetwork::OnSocketWritable, this);
                headerEvent.Schedule(socket, POLLOUT);
            }
            return;
        }
        std::cerr << ext::header(this) << "play failed" << std::endl;
        Release();
        return;
    }
    // Once the id is out, the writable event is dropped so that it does not call again during the
    // copy.
    headerEvent.Release();
    StartCopy();
}

void PlaySlotNetwork::OnSocketWritable(int, short revents)
{
    // POLLERR and POLLHUP also retry the send, so a broken socket is seen by send and releases the
    // player instead of leaving it waiting.
    if (revents & (POLLOUT | POLLERR | POLLHUP))
        SendStreamId();
}

void PlaySlotNetwork::StartCopy()
{
    copy = std::make_unique<ASync::Copy>();
    copy->set_events(playerEvents);
    copy->Bind(&PlaySlotNetwork::OnPlayComplete, this);
    // The socket member is left empty; from here on the copy holds the connection.
    Fd source = std::move(socket);
    // May end (and release the player) before it returns.
    copy->Start(std::move(source), Fd(channelFd));
}

void PlaySlotNetwork::OnPlayComplete(ASync::Copy::Status::Type status)
{
    // Completed means the peer closed its stream. Either way the player ends.
    if (status == ASync::Copy::Status::Completed)
        std::clog << ext::header(this) << "connection to " << ::host(this) << " closed." << std::endl;
    else
        std::cerr << ext::header(this) << "play failed" << std::endl;
    Release();
}

void PlaySlotNetwork::Release()
{
    // The state is set first, so IOnOutputStream can see a release that happened inside
    // connect->Start. The output is then turned off and every pending piece is dropped before the
    // abort is reported.
    state = released;
    OnChangeOutputStream(false);
    headerEvent.Release();
    socket = Fd();
    copy.reset();
    connect.reset();
    OnAbort(0);
}

// ---------------------------------------------------------------- files

namespace {

std::string& phraseFolder()
{
    // Built from defaultFolder on first use. SetFolder changes it for every phrase that is opened
    // later.
    static std::string folder = PlaySlotFile::defaultFolder;
    return folder;
}

} // namespace

std::string const& PlaySlotFile::Folder()
{
    return phraseFolder();
}

void PlaySlotFile::SetFolder(std::string const& folder)
{
    phraseFolder() = folder;
}

PlaySlotFile::PlaySlotFile(Fd channel, LGCP::PlayerParams_file::ConstRef params)
    : PlaySlotGeneric(std::move(channel)), repeat(clampToInt(params.get_repeat().getValue()))
{
    auto const names = params.get_name();
    // Refused names are logged and left out, so the list can end up empty. The first start then
    // fails and the player aborts.
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::string const name = names[i];
        if (plainName(name)) {
            phrases.push_back(name);
        } else {
            std::cerr << ext::header(this) << "phrase name \"" << name << "\" refused: not a name in " << Folder()
                      << std::endl;
        }
    }
    // The abort for a player that never started goes through this deferred call.
    abortDpc.Bind(this, &PlaySlotFile::delayed_abort);
}

PlaySlotFile::~PlaySlotFile() = default;

bool PlaySlotFile::IOnOutputStream()
{
    // Only the first output request starts the phrases. Later requests only report the output on
    // again.
    if (!started) {
        // When no phrase can be opened, the abort is deferred through abortDpc rather than
        // reported from inside this request, and false is returned.
        if (!restart()) {
            abortDpc.Activate();
            return false;
        }
        started = true;
        // A first phrase that failed at once has released the player already.
        if (!copy)
            return false;
    }
    OnChangeOutputStream(true);
    return IsTimeSlotValid();
}

bool PlaySlotFile::restart()
{
    nextPhrase = 0;
    return next_phrase();
}

bool PlaySlotFile::next_phrase()
{
    // Phrases that cannot be opened or are not regular files are skipped. With phrases a, b and c
    // where a is missing, b starts and nextPhrase is left at 2.
    while (nextPhrase < phrases.size()) {
        std::string const& name = phrases[nextPhrase++];
        // No separator is added, so the folder text must end in '/' for the name to land inside
        // the folder.
        std::string const path = Folder() + name;
        if (!phraseFd.open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC))
            continue;
        struct stat st;
        if (::fstat(phraseFd.lowlevel_fd(), &st) != 0 || !S_ISREG(st.st_mode)) {
            // The folder itself ("." or an empty name), a folder in it, a device or a pipe.
            std::cerr << ext::header(this) << "phrase \"" << name << "\" is not a file; skipped" << std::endl;
            phraseFd.close();
            continue;
        }
        ::lseek(phraseFd.lowlevel_fd(), 0, SEEK_SET);
        copy = std::make_unique<ASync::Copy>();
        copy->set_bufsize(bufferSize);
        copy->set_events(playerEvents);
        copy->Bind(&PlaySlotFile::OnPlayComplete, this);
        // Last: a copy that fails at once releases the player from in here.
        copy->Start(Fd(phraseFd), Fd(channelFd));
        return true;
    }
    return false;
}

void PlaySlotFile::OnPlayComplete(ASync::Copy::Status::Type status)
{
    // A failed copy ends the player at once, without trying the rest of the phrases.
    if (status != ASync::Copy::Status::Completed) {
        Release();
        return;
    }
    if (next_phrase())
        return;
    // The round has ended. A count of 0 (or below, which means nothing else) plays on without
    // end.
    if (repeat > 0 && --repeat == 0) {
        Release();
        return;
    }
    // No phrase can be opened any more: the player ends like at any other end, its output
    // off as well.
    if (!restart())
        Release();
}

void PlaySlotFile::Release()
{
    // The output goes off first. The copy and the phrase file are then dropped, and the abort is
    // reported last.
    OnChangeOutputStream(false);
    copy.reset();
    phraseFd.close();
    OnAbort(0);
}

void PlaySlotFile::delayed_abort()
{
    // Deactivated first, so the abort is reported once. The output was never turned on, so it is
    // not turned off here.
    abortDpc.Deactivate();
    OnAbort(0);
}

// ================================================================ recorder

RecordSlot::RecordSlot(std::string const& host, int receiveChannel, Fd channel)
    : receiveChannel(receiveChannel), channelFd(channel), host(host)
{
}

RecordSlot::~RecordSlot() = default;

void RecordSlot::IAfterCreate()
{
    // A recorder reports its input on when it is created; the connect waits for IOnInputStream.
    OnChangeInputStream(true);
}

bool RecordSlot::IBeforeDestroy()
{
    VoiceFactory::instance()->OnDestroy(this);
    return true;
}

bool RecordSlot::IOnInputStream()
{
    // Each call starts a new connect, which replaces any earlier one.
    connect = std::make_unique<ASync::Connect>();
    connect->Bind(&RecordSlot::OnConnect, this);
    // May report (and drop the connect) before it returns.
    connect->Start(host, connectTimeoutMs);
    return true;
}

int RecordSlot::IGetReceiveChannel()
{
    // The timeslot that MCC_TIMESLOT returned when the factory created the recorder.
    return receiveChannel;
}

char const* RecordSlot::GetName() const
{
    return "recorder";
}

void RecordSlot::PutAddr(std::ostream& os) const
{
    os << host;
}

void RecordSlot::PutHeader(std::ostream& os) const
{
    os << "recorder[" << receiveChannel << "]: ";
}

void RecordSlot::OnConnect(ASync::Connect::Status::Type status, Fd socket)
{
    // A failed connect only reports connectionFail to the controller. The recorder itself is not
    // aborted.
    if (status != ASync::Connect::Status::Connected) {
        std::clog << ext::header(this) << "connection to " << ::host(this) << " fail." << std::endl;
        StopRecording(LGCP::StopRecordingCause::connectionFail);
        return;
    }
    std::clog << ext::header(this) << "connected to " << ::host(this) << "." << std::endl;
    connect.reset();
    copy = std::make_unique<ASync::Copy>();
    copy->set_events(recorderEvents);
    copy->Bind(&RecordSlot::OnRecordComplete, this);
    // The channel is the source and the socket the destination; the recorder's events end the copy
    // when the channel ends.
    copy->Start(Fd(channelFd), std::move(socket));
}

void RecordSlot::OnRecordComplete(ASync::Copy::Status::Type status)
{
    LGCP::StopRecordingCause::NamedNumber cause;
    // Completed is reported as a user request, and any other end as an aborted connection.
    if (status == ASync::Copy::Status::Completed) {
        std::clog << ext::header(this) << "connection to " << ::host(this) << " closed." << std::endl;
        cause = LGCP::StopRecordingCause::userRequest;
    } else {
        std::cerr << ext::header(this) << "record aborted" << std::endl;
        cause = LGCP::StopRecordingCause::connectionAborted;
    }
    StopRecording(cause);
}

void RecordSlot::StopRecording(LGCP::StopRecordingCause::NamedNumber cause)
{
    // The copy and the connect are dropped before the stop is reported, so nothing is still
    // running when the controller hears of it.
    copy.reset();
    connect.reset();
    LGCP::IoctlResponse response;
    response.select_stopRecording(cause);
    OnIoctlResponse(response);
}

// ================================================================ factory

VoiceFactory* VoiceFactory::instance()
{
    // A function-local static, built on the first call and shared from then on.
    static VoiceFactory factory;
    return &factory;
}

char const* VoiceFactory::GetName() const
{
    return "Voice/mcc";
}

void VoiceFactory::PutHeader(std::ostream& os) const
{
    os << "voice/mcc[0]: ";
}

// Voice slots add nothing to the resource report.
void VoiceFactory::Query(LGCP::Resources&) {}

Slot* VoiceFactory::INewSlot(LGCP::CreateParams::ConstRef params)
{
    if (!params.voice_isSelected())
        return nullptr;
    auto const voice = params.get_voice();
    // A record choice is tried before a player choice. A voice create with neither gets null.
    if (voice.record_isSelected())
        return CreateRecord(dhost2str(voice.get_record()));
    if (voice.player_isSelected())
        return CreatePlay(voice.get_player());
    return nullptr;
}

PlaySlotGeneric* VoiceFactory::CreatePlay(LGCP::PlayerParams::ConstRef params)
{
    // Opened write-only for a player. Each player or recorder gets its own open of the control
    // device.
    Fd device(Board::open(mccDevice, O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (!device.is_valid()) {
        int const error = errno;
        std::cerr << ext::header(this) << "fail to open /dev/mcc/ctl device for writing: " << std::strerror(error)
                  << std::endl;
        return nullptr;
    }
    std::uint8_t record[Board::mccAllocateSize];
    // Only the transmit side gets a threshold, matching a player that writes into the channel.
    Board::pack(channelRecord(0, 5), record);
    if (Board::ioctl(device.lowlevel_fd(), Board::MCC_ALLOCATE, record) < 0) {
        int const error = errno;
        std::cerr << ext::header(this) << "MCC_ALLOCATE fail: " << std::strerror(error) << std::endl;
        return nullptr;
    }
    // Here the timeslot is only checked. The player asks for it again in its constructor.
    if (Board::ioctl(device.lowlevel_fd(), Board::MCC_TIMESLOT, nullptr) < 0) {
        std::cerr << ext::header(this) << "MCC_TIMESLOT request failed." << std::endl;
        return nullptr;
    }
    PlaySlotGeneric* player = nullptr;
    // A player create that is neither network nor file gets null, and nothing is listed.
    if (params.network_isSelected())
        player = new PlaySlotNetwork(device, params.get_network());
    else if (params.file_isSelected())
        player = new PlaySlotFile(device, params.get_file());
    if (player)
        players.push_back(player);
    return player;
}

RecordSlot* VoiceFactory::CreateRecord(std::string const& host)
{
    // Opened read-only for a recorder.
    Fd device(Board::open(mccDevice, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!device.is_valid()) {
        int const error = errno;
        std::cerr << ext::header(this) << "fail to open /dev/mcc/ctl device for reading: " << std::strerror(error)
                  << std::endl;
        return nullptr;
    }
    std::uint8_t record[Board::mccAllocateSize];
    // Only the receive side gets a threshold, matching a recorder that reads from the channel.
    Board::pack(channelRecord(5, 0), record);
    if (Board::ioctl(device.lowlevel_fd(), Board::MCC_ALLOCATE, record) < 0) {
        int const error = errno;
        std::cerr << ext::header(this) << "MCC_ALLOCATE fail: " << std::strerror(error) << std::endl;
        return nullptr;
    }
    // The timeslot is kept as the recorder's receive channel, the one the switch connects to.
    int const channel = Board::ioctl(device.lowlevel_fd(), Board::MCC_TIMESLOT, nullptr);
    if (channel < 0) {
        std::cerr << ext::header(this) << "MCC_TIMESLOT request failed." << std::endl;
        return nullptr;
    }
    auto* recorder = new RecordSlot(host, channel, device);
    recorders.push_back(recorder);
    return recorder;
}

void VoiceFactory::OnDestroy(RecordSlot* slot)
{
    // Drops the slot's pointer from the factory's list of recorders.
    recorders.remove(slot);
}

void VoiceFactory::OnDestroy(PlaySlotGeneric* slot)
{
    // Drops the slot's pointer from the factory's list of players.
    players.remove(slot);
}
