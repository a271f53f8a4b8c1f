#ifndef RADIO_RTP_EXT_FACTORY_H
#define RADIO_RTP_EXT_FACTORY_H
// The radio RTP slot factories: they take the `rtp` creates whose RTP parameters carry `radio`,
// VORN for the status alternative vorn, ED-137 for ed-137 (the plain RTP factory refuses every
// create with `radio`). Each sets the RTP session up as the plain factory does (an RTCP socket
// at the local RTP port plus one, a session and a channel on "/dev/rtp"), builds the radio slot
// with the records its control needs for the header-extension session, hands it the create's
// radio state, starts RTCP and applies the radio DSP settings. Both report the board's voice
// codec channel counts.
//
// A create is refused (the controller hears insufficientResources) and leaves nothing behind:
// an address that is no dotted quad, an RTP port whose RTCP port would wrap past 65535, an
// RTCP port in use, a driver refusal, a VORN mode this gateway does not know, or a radio
// control whose extension session does not come up. A session begun for it is ended.

#include "server/slot_factory.h"
#include "slots/voice_codecs.h"

#include "messages/TERM.h"
#include "runtime/fd.h"

#include <cstdint>
#include <iosfwd>
#include <string>

class RtpExtSlot;

namespace Board {
struct rtp_connection_params;
}

// What the two factories share.
class RtpRadioFactory : public SlotFactory {
public:
    Slot* INewSlot(LGCP::CreateParams::ConstRef params) override;
    // The codec channel counts, asked of "/dev/voice" anew.
    void Query(LGCP::Resources& resources) override;
    void IQuery();
    // "<prefix>[g723,g729,g711,universal]: ".
    void PutHeader(std::ostream& os) const;

    VoiceCodecChannels const& Codecs() const { return codecs; }

protected:
    explicit RtpRadioFactory(char const* prefix);

    // The begun session a slot is built on: its descriptor (the factory's own), record and
    // channel.
    struct Session {
        Fd const& device;
        Board::rtp_connection_params const& params;
        int channel;
    };

    // The radio status alternative this factory takes.
    virtual bool Takes(TERM::RadioStatus::ConstRef status) const = 0;
    // The slot for a begun session; null when the create asks for what this factory cannot build.
    virtual RtpExtSlot* Build(Session const& session, TERM::RtpParams::ConstRef codec) = 0;

private:
    char const* const prefix;
    VoiceCodecChannels codecs;
};

class RtpVORNFactory : public RtpRadioFactory {
public:
    // The program's factory, built (and linked into the chain) on the first call.
    static RtpVORNFactory* instance();
    char const* GetName() const override;

protected:
    bool Takes(TERM::RadioStatus::ConstRef status) const override;
    RtpExtSlot* Build(Session const& session, TERM::RtpParams::ConstRef codec) override;

private:
    RtpVORNFactory();
};

class RtpED137Factory : public RtpRadioFactory {
public:
    static RtpED137Factory* instance();
    char const* GetName() const override;

protected:
    bool Takes(TERM::RadioStatus::ConstRef status) const override;
    RtpExtSlot* Build(Session const& session, TERM::RtpParams::ConstRef codec) override;

private:
    RtpED137Factory();
};

#endif
