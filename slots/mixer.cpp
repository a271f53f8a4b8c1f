#include "slots/mixer.h"

#include "board/device_names.h"
#include "hardware/hw_mux.h"
#include "runtime/ext.h"
#include "server/param_range.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <set>

namespace Mixer {

namespace {

char const* errorText(int error)
{
    return std::strerror(error);
}

Board::mix_slot tdmSlot(int unit, int channel)
{
    Board::mix_slot s;
    s.dev_no = unit;
    s.type = Board::MIX_SLOT_TDM;
    s.number = channel;
    return s;
}

int request(Board::RequestWord word, Board::mix_slot const& slot)
{
    std::uint8_t record[Board::mixSlotSize];
    Board::pack(slot, record);
    return mixer_ctl(word, record);
}

int request(Board::RequestWord word, Board::mix_route const& route)
{
    std::uint8_t record[Board::mixRouteSize];
    Board::pack(route, record);
    return mixer_ctl(word, record);
}

// The rx and tx delays of a "delays" request, 0 where absent; the mixer has no selcal delay.
void delaysOf(Mixer const& unit, LGCP::IoctlParams::ConstRef p, unsigned& rx, unsigned& tx)
{
    auto const d = p.get_delays();
    rx = d.rx_isPresent() ? static_cast<unsigned>(d.get_rx().getValue()) : 0;
    tx = d.tx_isPresent() ? static_cast<unsigned>(d.get_tx().getValue()) : 0;
    if (d.selcal_isPresent())
        std::cerr << ext::header(&unit) << "error: selcal delay isn't supported for mixer!!! Set to zero." << std::endl;
}

} // namespace

int mixer_ctl(Board::RequestWord word, void* record)
{
    int const fd = Board::open(GetMixerDevName(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int const result = Board::ioctl(fd, word, record);
    int const error = errno;
    Board::close(fd);
    errno = error;
    return result;
}

// ---------------------------------------------------------------- both kinds

MixerSlot::MixerSlot(Mixer& unit, int channel, int timeslot)
    : ToneDspSlot(timeslot), mixer(unit), mixerChannel(channel), timeslot(timeslot)
{
}

MixerSlot::~MixerSlot()
{
    if (unitGone)
        return;
    TonecReceiver::CleanBeforeDestroy();
    DSProcReceiver::CleanBeforeDestroy();
}

bool MixerSlot::IBeforeDestroy()
{
    // A gone unit's timeslot may be a new unit's by now.
    if (!unitGone)
        HwMux::instance()->Disable(timeslot);
    // The unit may go with its last slot: nothing of it is touched after this.
    releaseFromUnit();
    return true;
}

std::optional<bool> MixerSlot::sharedIoctl(LGCP::IoctlParams::ConstRef p)
{
    if (auto const done = dtmfIoctl(p))
        return done;
    if (auto const done = dspIoctl(p))
        return done;
    if (p.iva_enable_isSelected())
        return enableIVA(p.get_iva_enable());
    if (p.delays_isSelected()) {
        unsigned rx = 0, tx = 0;
        delaysOf(mixer, p, rx, tx);
        configureDelays(rx, tx, 0);
        return true;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- input

TdmInput::TdmInput(Mixer& unit, int channel, int timeslot) : MixerSlot(unit, channel, timeslot) {}

void TdmInput::releaseFromUnit()
{
    mixer.Release(*this);
}

bool TdmInput::IOnInputStream()
{
    return true;
}

int TdmInput::IGetReceiveChannel()
{
    return switchChannel();
}

char const* TdmInput::GetName() const
{
    return "mixer tdm input";
}

bool TdmInput::Ioctl(LGCP::IoctlParams::ConstRef p)
{
    if (unitHasGone())
        return false;
    if (auto const done = sharedIoctl(p))
        return *done;
    if (auto const done = detectorIoctl(p))
        return *done;
    if (auto const done = rxGainIoctl(p))
        return *done;
    if (p.iva_params_isSelected())
        return configureIVA(LGCP::IVAParams(p.get_iva_params()));
    return false;
}

// ---------------------------------------------------------------- output

TdmOutput::TdmOutput(Mixer& unit, int channel, int timeslot) : MixerSlot(unit, channel, timeslot) {}

void TdmOutput::releaseFromUnit()
{
    mixer.Release(*this);
}

bool TdmOutput::IOnOutputStream()
{
    return true;
}

int TdmOutput::IGetTransmitChannel()
{
    return switchChannel();
}

char const* TdmOutput::GetName() const
{
    return "mixer tdm output";
}

bool TdmOutput::Ioctl(LGCP::IoctlParams::ConstRef p)
{
    if (unitHasGone())
        return false;
    if (auto const done = sharedIoctl(p))
        return *done;
    if (p.dtmf_disable_isSelected())
        return disableToneGenerator(false);
    if (p.dtmf_reject_disable_isSelected())
        return enableDTMFReject(false);
    if (p.tone_gen_enable_isSelected()) {
        auto const g = p.get_tone_gen_enable();
        disableToneGenerator(false);
        enableToneGenerator(static_cast<unsigned short>(g.get_freq().getValue() & 0xFFFF), 0,
                            static_cast<unsigned short>(g.get_amp().getValue() & 0xFFFF), 0);
        return true;
    }
    if (p.tone_gen_disable_isSelected()) {
        disableToneGenerator(true);
        return true;
    }
    return false;
}

// An output hears nothing of its own: it only sends.
void TdmOutput::tonec_event(Hardware::TonecReceiver::Params const&) {}

void TdmOutput::tone_gen_complete()
{
    processToneGenEvent();
}

void TdmOutput::dsproc_vad_event(Hardware::DSProcVADEvent const&) {}

void TdmOutput::dsproc_bss_event(::dsproc_bss_event const*) {}

void TdmOutput::dsproc_sd_event(Hardware::DSProcSDEvent const&) {}

// ---------------------------------------------------------------- unit

Mixer::Mixer(int id, int channels) : unitId(id), ownChannels(channels) {}

void Mixer::PutHeader(std::ostream& os) const
{
    os << "mixer [" << unitId << "]: ";
}

bool Mixer::accepted(LGCP::MixerChannel::ConstRef channel)
{
    if (!channel.tdm_isSelected())
        return false;
    int const k = channel.get_tdm().getValue();
    return k >= 0 && k < MixerFactory::instance()->tdm_channels();
}

bool Mixer::Channel2Slot(LGCP::MixerChannel::ConstRef channel, Board::mix_slot& slot) const
{
    slot = Board::mix_slot();
    slot.dev_no = unitId;
    if (!channel.tdm_isSelected())
        return false;
    slot.type = Board::MIX_SLOT_TDM;
    slot.number = channel.get_tdm().getValue();
    return true;
}

int Mixer::channel2timeslot(int channel)
{
    Board::mix_slot const s = tdmSlot(unitId, channel);
    int const timeslot = request(Board::MIX_TDM, s);
    if (timeslot < 0) {
        int const error = errno;
        std::cerr << ext::header(this) << "MIX_TDM" << " dev_no=" << s.dev_no << " type=" << s.type
                  << " number=" << s.number << " fail : " << errorText(error) << std::endl;
        return -1;
    }
    return timeslot;
}

bool Mixer::add(Board::mix_route const& route)
{
    if (request(Board::MIX_RX_ADD, route) < 0) {
        int const error = errno;
        std::cerr << ext::header(this) << "MIX_RX_ADD" << " fail : " << errorText(error) << std::endl;
        return false;
    }
    return true;
}

Slot* Mixer::New(LGCP::MixerInParams::ConstRef params)
{
    if (!accepted(params.get_channel()))
        return nullptr;
    int const k = params.get_channel().get_tdm().getValue();
    int const timeslot = channel2timeslot(k);
    if (timeslot < 0)
        return nullptr;
    TdmInput* input = new TdmInput(*this, k, timeslot);
    if (params.summator_isPresent()) {
        auto const summator = params.get_summator();
        if (!summator.tdm_isSelected()) {
            // An RTP channel is no output of this unit: nothing to route into.
            std::cerr << ext::header(this) << "wrong summator coding !" << std::endl;
        } else if (!accepted(summator)) {
            std::cerr << ext::header(this) << "summator " << summator.get_tdm().getValue()
                      << " is no output of this unit" << std::endl;
        } else {
            Board::mix_route route;
            route.rx = tdmSlot(unitId, summator.get_tdm().getValue());
            route.tx = tdmSlot(unitId, k);
            route.gain = Board::MIX_GAIN_DEFAULT;
            // Named only once routed: the release takes out what this input put in, and no
            // route an output's create made for the same pair.
            if (add(route))
                input->summator = route.rx.number;
        }
    }
    if (params.ecm_isPresent()) {
        auto const ecm = params.get_ecm();
        input->echoCancel(ecm.get_ec() || ecm.get_es());
    }
    Register(input);
    return input;
}

Slot* Mixer::New(LGCP::MixerOutParams::ConstRef params)
{
    // The output's own channel first: no route goes to an output that does not exist.
    if (!params.get_channel().tdm_isSelected()) {
        // An RTP channel has no driver record: the clear refuses it, with its own log line.
        ClearTX(params.get_channel());
        return nullptr;
    }
    if (!accepted(params.get_channel()))
        return nullptr;
    // An input is a channel of the unit as well: the driver is never asked to route another.
    for (auto const& input : params.get_inputs())
        if (input.get_channel().tdm_isSelected() &&
            !param::inRange("mixer input channel", input.get_channel().get_tdm().getValue(),
                            {0, MixerFactory::instance()->tdm_channels() - 1}))
            return nullptr;
    int const k = params.get_channel().get_tdm().getValue();
    int const timeslot = channel2timeslot(k);
    if (timeslot < 0)
        return nullptr;
    if (!SetTX(params))
        return nullptr;
    return Register(new TdmOutput(*this, k, timeslot));
}

bool Mixer::ClearTX(LGCP::MixerChannel::ConstRef channel)
{
    Board::mix_slot s;
    if (!Channel2Slot(channel, s)) {
        std::clog << ext::header(this) << "ClearTX error: translation fail" << std::endl;
        return false;
    }
    if (request(Board::MIX_RX_CLEAR, s) < 0) {
        int const error = errno;
        std::cerr << ext::header(this) << "MIX_RX_CLEAR" << " dev_no=" << s.dev_no << " type=" << s.type
                  << " number=" << s.number << " fail : " << errorText(error) << std::endl;
        return false;
    }
    return true;
}

bool Mixer::SetTX(LGCP::MixerOutParams::ConstRef params)
{
    auto const output = params.get_channel();
    if (!ClearTX(output))
        return false;
    auto const inputs = params.get_inputs();
    Board::mix_route route;
    if (inputs.empty()) {
        // The output's own channel is its only input.
        if (!Channel2Slot(output, route.rx)) {
            std::cerr << ext::header(this) << "SetTX error: mixer translation fail" << std::endl;
            return false;
        }
        route.tx = route.rx;
        route.gain = Board::MIX_GAIN_DEFAULT;
        return add(route);
    }
    for (auto const& input : inputs) {
        bool done = false;
        if (!Channel2Slot(output, route.rx))
            std::cerr << ext::header(this) << "SetTX error: translation fail [1]" << std::endl;
        else if (!Channel2Slot(input.get_channel(), route.tx))
            std::cerr << ext::header(this) << "SetTX error: translation fail [2]" << std::endl;
        else {
            route.gain = input.get_gain().getValue();
            done = add(route);
        }
        if (!done) {
            // The output held nothing before the first route: clearing it again takes back
            // exactly what this call added.
            ClearTX(output);
            return false;
        }
    }
    return true;
}

void Mixer::stopTones(Hardware::TonecReceiver& tones)
{
    if (tones.is_inDTMFTransmit()) {
        tones.enableSilence();
        tones.disableToneGenerator(true);
    }
}

void Mixer::Release(TdmInput& input)
{
    stopTones(input);
    // A gone unit's routes went with it, and its channels may be a new unit's by now.
    if (input.summator >= 0 && !dead) {
        Board::mix_route route;
        route.rx = tdmSlot(unitId, input.summator);
        route.tx = tdmSlot(unitId, input.channel());
        if (request(Board::MIX_RX_REMOVE, route) < 0) {
            int const error = errno;
            std::cerr << ext::header(this) << "MIX_RX_REMOVE" << " rx.number=" << input.summator
                      << " tx.number=" << input.channel() << " fail : " << errorText(error) << std::endl;
        }
    }
    UnRegister(&input);
}

void Mixer::Release(TdmOutput& output)
{
    stopTones(output);
    std::clog << ext::header(this) << "clear tdm output " << output.channel() << std::endl;
    if (!dead)
        request(Board::MIX_RX_CLEAR, tdmSlot(unitId, output.channel()));
    UnRegister(&output);
}

void Mixer::Reset()
{
    std::clog << ext::header(this) << "clear all inputs" << std::endl;
    // The unit's own count: the factory's is the smallest over all units, and would leave the
    // higher channels of a larger unit as an earlier run left them.
    int errors = 0;
    for (int k = 0; k < ownChannels; ++k)
        if (request(Board::MIX_RX_CLEAR, tdmSlot(unitId, k)) < 0)
            ++errors;
    if (errors)
        std::cerr << ext::header(this) << "reset fail: " << errors << " errors." << std::endl;
}

void Mixer::Clear()
{
    // A copy: reporting changes nothing in the list, but the list is the unit's.
    std::list<MixerSlot*> const live = slots;
    for (MixerSlot* slot : live) {
        // Digits still playing are stopped as a release stops them, while the timeslot is the
        // slot's; from now on it may be a new unit's.
        stopTones(*slot);
        slot->unitGone = true;
        slot->OnAbort(0);
    }
    CheckForDestroy();
}

MixerSlot* Mixer::Register(MixerSlot* slot)
{
    slots.push_back(slot);
    return slot;
}

void Mixer::UnRegister(MixerSlot* slot)
{
    slots.remove(slot);
    CheckForDestroy();
}

void Mixer::CheckForDestroy()
{
    if (slots.empty() && dead)
        delete this;
}

// ---------------------------------------------------------------- factory

MixerFactory* MixerFactory::instance()
{
    static MixerFactory factory;
    return &factory;
}

MixerFactory::~MixerFactory()
{
    // A unit that still has slots is left to them, as a gone unit is.
    for (Mixer* m : mixers) {
        m->dead = true;
        m->CheckForDestroy();
    }
}

char const* MixerFactory::GetName() const
{
    return "Mixer";
}

void MixerFactory::PutHeader(std::ostream& os) const
{
    os << "mixer: ";
}

Mixer* MixerFactory::findMixer(int id) const
{
    for (Mixer* m : mixers)
        if (!m->isDead() && m->id() == id)
            return m;
    return nullptr;
}

Slot* MixerFactory::INewSlot(LGCP::CreateParams::ConstRef params)
{
    if (params.mixerOut_isSelected()) {
        auto const out = params.get_mixerOut();
        Mixer* unit = findMixer(out.get_unit().getValue());
        return unit ? unit->New(out) : nullptr;
    }
    if (params.mixerIn_isSelected()) {
        auto const in = params.get_mixerIn();
        Mixer* unit = findMixer(in.get_unit().getValue());
        return unit ? unit->New(in) : nullptr;
    }
    return nullptr;
}

void MixerFactory::RefreshResources()
{
    for (Mixer* m : mixers)
        m->dead = true;
    mixerInputs = -1;
    tdmChannels = -1;
    Board::mix_unit_info info;
    info.id = -1;
    // A driver that named a unit twice would never fail: stop at the first repeat, and never
    // ask more often than there may be units. The limit counts the units this pass finds, not
    // the list, which still holds the ones of the last pass: a full list would otherwise find
    // nothing and retire every unit the driver still has.
    std::set<int> seen;
    for (unsigned asked = 0; asked < maxUnits; ++asked) {
        std::uint8_t record[Board::mixUnitInfoSize];
        Board::pack(info, record);
        if (mixer_ctl(Board::MIX_UNIT_INFO, record) < 0)
            break;
        info = Board::unpackUnitInfo(record);
        if (!seen.insert(info.id).second) {
            std::cerr << ext::header(this) << "unit " << info.id << " named twice; enumeration stopped" << std::endl;
            break;
        }
        mixerInputs = mixerInputs < 0 ? info.mixer_input_count : std::min(mixerInputs, info.mixer_input_count);
        tdmChannels = tdmChannels < 0 ? info.tdm_channel_count : std::min(tdmChannels, info.tdm_channel_count);
        auto const known =
            std::find_if(mixers.begin(), mixers.end(), [&](Mixer const* m) { return m->id() == info.id; });
        if (known != mixers.end()) {
            (*known)->dead = false;
            (*known)->ownChannels = info.tdm_channel_count;
            continue;
        }
        Mixer* unit = new Mixer(info.id, info.tdm_channel_count);
        mixers.push_back(unit);
        unit->Reset();
    }
    std::vector<Mixer*> gone;
    std::vector<Mixer*> alive;
    for (Mixer* m : mixers)
        (m->isDead() ? gone : alive).push_back(m);
    mixers.swap(alive);
    // Out of the list first: Clear may delete the unit.
    for (Mixer* m : gone)
        m->Clear();
}

void MixerFactory::Query(LGCP::Resources& resources)
{
    RefreshResources();
    auto const list = resources.set_mixer();
    list.clear();
    for (Mixer const* m : mixers) {
        LGCP::MixerResources_subtype unit;
        unit.set_unit(m->id());
        unit.set_tdm_inputs(std::max(tdmChannels, 0));
        unit.set_tdm_outputs(std::max(tdmChannels, 0));
        unit.set_mixer_inputs(std::max(mixerInputs, 0));
        unit.set_dpu_per_mixer(dpuPerMixer);
        unit.set_dpu_per_ec(dpuPerEc);
        unit.set_dpu_per_lms(dpuPerLms);
        list.push_back(unit);
    }
}

} // namespace Mixer
