#ifndef SLOTS_MIXER_H
#define SLOTS_MIXER_H
// Conference mixer slots on "/dev/mixer". A mixer input (`mixerIn`) takes audio from the TDM
// switch into one channel of a unit, and may be summed into one output of that unit (its
// summator); a mixer output (`mixerOut`) puts the sum of the inputs its create names onto the
// switch. Both carry the tone and DSP functions of their timeslot.
//
// MixerFactory learns the units only when the resource report is made: each report enumerates
// them again (at most 100), resets every new unit and retires the ones that have gone. A gone
// unit's slots report `abort` 0 and stay until the controller destroys them; the unit lives on,
// out of the factory's list, until its last slot leaves, and asks the driver nothing more (a
// unit that comes back is a new one, reset, whose channels may belong to new slots). For the
// same reason a gone unit's slots leave their timeslot alone from then on: they have no channel
// to connect or to switch off, take no tone or DSP event and no request, and undo nothing there
// when destroyed.
//
// A create sets up nothing for a channel the unit does not have: an output create checks its
// own channel before it routes inputs, and takes back the routes it added when one fails; an
// input names its summator only once the route into it was added.

#include "server/slot_factory.h"
#include "slots/tone_dsp_slot.h"

#include "board/device.h"
#include "board/mixer.h"

#include <iosfwd>
#include <list>
#include <optional>
#include <vector>

namespace Mixer {

// One request on "/dev/mixer": opens it read-only, issues the request with the record, closes
// it, and gives the request's result with its errno (-1 with the open's errno when the device
// does not open). No descriptor stays open between requests.
int mixer_ctl(Board::RequestWord request, void* record);

class Mixer;
class MixerFactory;

// The common base of both mixer slots: a channel of a unit, and the tone and DSP functions of
// the channel's TDM timeslot.
class MixerSlot : public ToneDspSlot {
public:
    // Undoes the tone, then the DSP settings of the timeslot (unless the unit has gone).
    ~MixerSlot() override;

    // Switches the timeslot's switch output off (unless the unit has gone) and hands the slot
    // back to its unit.
    bool IBeforeDestroy() override;

    int channel() const { return mixerChannel; }
    int tdmTimeslot() const { return timeslot; }
    bool unitHasGone() const { return unitGone; }

protected:
    MixerSlot(Mixer& unit, int channel, int timeslot);

    // The unit's Release of this kind of slot.
    virtual void releaseFromUnit() = 0;
    // The slot's channel on the switch: `timeslot`, or -1 once the unit has gone.
    int switchChannel() const { return unitGone ? -1 : timeslot; }
    int tonec_timeslot() const override { return switchChannel(); }
    int dsproc_timeslot() const override { return switchChannel(); }

    // The requests both kinds take alike: DTMF strings, voice activity, signal detection, the
    // tone filter, `iva_enable` and `delays`. None for any other request.
    std::optional<bool> sharedIoctl(LGCP::IoctlParams::ConstRef params);

    Mixer& mixer;
    int const mixerChannel;
    int const timeslot;

private:
    friend class Mixer;

    // Set when the unit has gone.
    bool unitGone = false;
};

class TdmInput : public MixerSlot {
public:
    TdmInput(Mixer& unit, int channel, int timeslot);

    bool Ioctl(LGCP::IoctlParams::ConstRef params) override;
    bool IOnInputStream() override;
    int IGetReceiveChannel() override;
    char const* GetName() const override;

    // The output this input is summed into, -1 for none.
    int summatorChannel() const { return summator; }

private:
    friend class Mixer;

    void releaseFromUnit() override;

    int summator = -1;
};

class TdmOutput : public MixerSlot {
public:
    TdmOutput(Mixer& unit, int channel, int timeslot);

    bool Ioctl(LGCP::IoctlParams::ConstRef params) override;
    bool IOnOutputStream() override;
    int IGetTransmitChannel() override;
    char const* GetName() const override;

private:
    friend class Mixer;

    void releaseFromUnit() override;
    void tonec_event(Hardware::TonecReceiver::Params const& params) override;
    void tone_gen_complete() override;
    void dsproc_vad_event(Hardware::DSProcVADEvent const& event) override;
    void dsproc_bss_event(::dsproc_bss_event const* event) override;
    void dsproc_sd_event(Hardware::DSProcSDEvent const& event) override;
};

// One mixer unit of the driver.
class Mixer {
public:
    // `channels`: the unit's own TDM channel count, as the enumeration gave it.
    Mixer(int id, int channels);
    Mixer(Mixer const&) = delete;
    Mixer& operator=(Mixer const&) = delete;

    int id() const { return unitId; }
    bool isDead() const { return dead; }
    int channels() const { return ownChannels; }
    std::list<MixerSlot*> const& registered() const { return slots; }

    // A new slot, or null (the create is refused).
    Slot* New(LGCP::MixerInParams::ConstRef params);
    Slot* New(LGCP::MixerOutParams::ConstRef params);
    void Release(TdmInput& input);
    void Release(TdmOutput& output);
    // Clears every output of the unit.
    void Reset();
    // The unit has gone: its slots let go of their timeslots and report `abort` 0; deletes the
    // unit when it has none.
    void Clear();
    // Clears the output and routes the inputs the parameters name into it (only its own
    // channel when they name none). False when a step fails; the routes it added are taken back.
    bool SetTX(LGCP::MixerOutParams::ConstRef params);
    bool ClearTX(LGCP::MixerChannel::ConstRef channel);
    // A `tdm` channel as the driver's record of this unit; false for an `rtp` one.
    bool Channel2Slot(LGCP::MixerChannel::ConstRef channel, Board::mix_slot& slot) const;
    // The TDM timeslot of a channel of this unit, or -1.
    int channel2timeslot(int channel);
    MixerSlot* Register(MixerSlot* slot);
    void UnRegister(MixerSlot* slot);
    // Deletes the unit when it is dead and has no slot left: the caller must not touch it then.
    void CheckForDestroy();

    // "mixer [<id>]: ", the start of the unit's log lines.
    void PutHeader(std::ostream& os) const;

private:
    friend class MixerFactory;
    ~Mixer() = default;

    // Whether `channel` is a TDM channel the factory accepts on its units.
    static bool accepted(LGCP::MixerChannel::ConstRef channel);
    bool add(Board::mix_route const& route);
    void stopTones(Hardware::TonecReceiver& tones);

    int const unitId;
    int ownChannels;
    bool dead = false;
    std::list<MixerSlot*> slots; // not owned, creation order
};

class MixerFactory : public SlotFactory {
public:
    // More units than this are not looked for.
    static constexpr unsigned maxUnits = 100;
    // The report's fixed DSP costs of a unit.
    static constexpr int dpuPerMixer = 770;
    static constexpr int dpuPerEc = 17;
    static constexpr int dpuPerLms = 24;

    // The program's factory, built (and linked into the chain) on the first call.
    static MixerFactory* instance();

    char const* GetName() const override;
    Slot* INewSlot(LGCP::CreateParams::ConstRef params) override;
    // Enumerates the units again, then reports each of them.
    void Query(LGCP::Resources& resources) override;

    // The unit of that id that the last enumeration found, or null.
    Mixer* findMixer(int id) const;
    void RefreshResources();
    // The smallest TDM channel and mixer input counts over the units last found (-1: none).
    int tdm_channels() const { return tdmChannels; }
    int mixer_inputs() const { return mixerInputs; }
    std::vector<Mixer*> const& units() const { return mixers; }

    void PutHeader(std::ostream& os) const;

private:
    MixerFactory() = default;
    ~MixerFactory() override;

    int mixerInputs = -1;
    int tdmChannels = -1;
    std::vector<Mixer*> mixers; // owned while listed, in the order first found
};

} // namespace Mixer

#endif
