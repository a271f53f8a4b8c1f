#ifndef SLOTS_VOICE_H
#define SLOTS_VOICE_H
// Voice slots: raw audio between a transparent channel of the multichannel controller
// ("/dev/mcc/ctl") and a file or a TCP peer, bytes unchanged.
//
//   - a player writes into its channel, so the audio goes out on the TDM switch to the slots
//     that receive from it: phrase files from "/usr/local/voice/" a given number of times
//     (PlaySlotFile), or a stream fetched from a TCP peer that is first sent a 4-byte
//     big-endian stream id (PlaySlotNetwork);
//   - a recorder (RecordSlot) copies what the switch puts on its channel to a TCP peer.
//
// Connections to peers time out after 5000 ms. A player reports `startPlaying` when its peer
// answers and, at its end, its output stream off and `abort` 0; a recorder reports
// `stopRecording` with the cause whenever its recording ends, and records again at its next
// source.
//
// A phrase name is a plain file name inside the voice folder: a name with "/" or ".." is
// refused when the player is made, and a name that is not a regular file there is skipped
// when its turn comes; both are logged.

#include "server/slot.h"
#include "server/slot_factory.h"

#include "runtime/async.h"
#include "runtime/dpc.h"
#include "runtime/event.h"
#include "runtime/fd.h"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <list>
#include <memory>
#include <string>
#include <vector>

class PlaySlotGeneric;
class RecordSlot;

// "a.b.c.d:port" of a host address.
std::string dhost2str(TERM::HostAddress::ConstRef host);

// Writes the slot's peer address, for log lines.
template <class T>
struct Host {
    T const* slot;
};
template <class T>
Host<T> host(T const* slot)
{
    return Host<T>{slot};
}
template <class T>
std::ostream& operator<<(std::ostream& os, Host<T> const& h)
{
    h.slot->PutAddr(os);
    return os;
}

class VoiceSlot : public Slot {};

class PlaySlotGeneric : public VoiceSlot {
public:
    // Keeps a duplicate of the channel's descriptor and asks it for the channel's TDM switch
    // channel.
    explicit PlaySlotGeneric(Fd channel);

    bool IBeforeDestroy() override;
    int IGetTransmitChannel() override;
    char const* GetName() const override;

    bool IsTimeSlotValid() const { return transmitChannel >= 0; }
    Fd& RefDeviceFd() { return channelFd; }
    // "player[<channel>]: ".
    void PutHeader(std::ostream& os) const;

protected:
    int transmitChannel;
    Fd channelFd;
};

class PlaySlotNetwork : public PlaySlotGeneric {
public:
    enum State { idle = 0, connecting = 1, playing = 2, released = 3 };

    // How long the peer has to answer.
    static constexpr unsigned connectTimeoutMs = 5000;

    PlaySlotNetwork(Fd channel, LGCP::PlayerParams_network::ConstRef params);
    ~PlaySlotNetwork() override;

    bool IOnOutputStream() override;

    void OnConnect(ASync::Connect::Status::Type status, Fd socket);
    void OnPlayComplete(ASync::Copy::Status::Type status);
    void Release();
    void PutAddr(std::ostream& os) const;

    int GetState() const { return state; }

private:
    // Sends what is left of the stream id; the audio copy starts once all of it has gone.
    void SendStreamId();
    void OnSocketWritable(int fd, short revents);
    void StartCopy();

    std::string host;
    int streamId;
    int state = idle;
    std::unique_ptr<ASync::Copy> copy;
    std::unique_ptr<ASync::Connect> connect;
    // The connected socket and the stream id bytes still to be written to it.
    Fd socket;
    unsigned char header[4] = {};
    std::size_t headerSent = 0;
    Event headerEvent;
};

class PlaySlotFile : public PlaySlotGeneric {
public:
    static constexpr char const* defaultFolder = "/usr/local/voice/";
    static constexpr unsigned bufferSize = 8192;

    // Where phrases are looked for, ending in "/": `defaultFolder` unless a test has set a
    // folder of its own.
    static std::string const& Folder();
    static void SetFolder(std::string const& folder);

    PlaySlotFile(Fd channel, LGCP::PlayerParams_file::ConstRef params);
    ~PlaySlotFile() override;

    bool IOnOutputStream() override;

    void OnPlayComplete(ASync::Copy::Status::Type status);
    void Release();

    // The names that may be played, in order.
    std::vector<std::string> const& GetPhrases() const { return phrases; }

private:
    bool restart();
    bool next_phrase();
    void delayed_abort();

    std::unique_ptr<ASync::Copy> copy;
    Fd phraseFd;
    int repeat;
    bool started = false;
    Dpc abortDpc;
    std::vector<std::string> phrases;
    std::size_t nextPhrase = 0;
};

class RecordSlot : public VoiceSlot {
public:
    static constexpr unsigned connectTimeoutMs = 5000;

    RecordSlot(std::string const& host, int receiveChannel, Fd channel);
    ~RecordSlot() override;

    void IAfterCreate() override;
    bool IBeforeDestroy() override;
    bool IOnInputStream() override;
    int IGetReceiveChannel() override;
    char const* GetName() const override;

    void OnConnect(ASync::Connect::Status::Type status, Fd socket);
    void OnRecordComplete(ASync::Copy::Status::Type status);
    void StopRecording(LGCP::StopRecordingCause::NamedNumber cause);
    void PutAddr(std::ostream& os) const;
    // "recorder[<channel>]: ".
    void PutHeader(std::ostream& os) const;

    bool IsRecording() const { return copy != nullptr; }
    bool IsConnecting() const { return connect != nullptr; }

private:
    int receiveChannel;
    Fd channelFd;
    std::string host;
    std::unique_ptr<ASync::Copy> copy;
    std::unique_ptr<ASync::Connect> connect;
};

class VoiceFactory : public SlotFactory {
public:
    static VoiceFactory* instance();

    char const* GetName() const override;
    // A player or recorder for a `voice` create; null for any other create and when the
    // channel cannot be had.
    Slot* INewSlot(LGCP::CreateParams::ConstRef params) override;
    // Voice slots add nothing to the report.
    void Query(LGCP::Resources& resources) override;

    PlaySlotGeneric* CreatePlay(LGCP::PlayerParams::ConstRef params);
    RecordSlot* CreateRecord(std::string const& host);
    void OnDestroy(RecordSlot* slot);
    void OnDestroy(PlaySlotGeneric* slot);

    // "voice/mcc[0]: ".
    void PutHeader(std::ostream& os) const;

    std::size_t PlayerCount() const { return players.size(); }
    std::size_t RecorderCount() const { return recorders.size(); }

private:
    VoiceFactory() = default;

    std::list<RecordSlot*> recorders;
    std::list<PlaySlotGeneric*> players;
};

#endif
