/*
 * Models the mixer device: units keyed by id each own a contiguous block of TDM timeslots and a
 * map from each output channel to its inputs and their gains, the total capped by the unit's input
 * count. onRequest unpacks the caller's record and passes it to clear, add, remove, timeslot or
 * enumerate, each of which validates through check before changing anything. addUnit and
 * removeUnit build and drop units; addUnit holds the rules on ids, counts and timeslot overlap.
 * command serves the control socket's "mixer" words by parsing numbers and calling these.
 */
#include "board/sim/mixer.h"

#include "board/device_names.h"
#include "board/sim/core.h"
#include "board/sim/tdm_switch.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ostream>
#include <sstream>

namespace Board {
namespace Sim {

namespace {

std::string error(std::string const& why)
{
    return "error " + why + "\n";
}

// Accepts only a whole base-10 number in [low, high]; empty text, trailing characters, overflow or
// a value out of range return false and leave value as it was.
bool parseInt(std::string const& text, long low, long high, long& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    long const v = std::strtol(text.c_str(), &end, 10);
    if (errno || *end || v < low || v > high)
        return false;
    value = v;
    return true;
}

} // namespace

// Totals the inputs over every output: output 0 with two inputs and output 5 with one give 3, the
// figure add compares against the unit's input count.
std::size_t MixerModel::Unit::routeCount() const
{
    std::size_t n = 0;
    for (auto const& out : routes)
        n += out.second.size();
    return n;
}

MixerModel::MixerModel()
{
    addUnit(0, 32, 64, defaultFirstTimeslot);
}

MixerModel::Unit* MixerModel::unit(std::int32_t id)
{
    auto it = units_.find(id);
    return it == units_.end() ? nullptr : &it->second;
}

std::string MixerModel::addUnit(std::int32_t id, std::int32_t channels, std::int32_t inputs, std::int32_t first)
{
    if (id < 0)
        return "bad id " + std::to_string(id) + " (0 or more)";
    if (units_.count(id))
        return "unit " + std::to_string(id) + " is there already";
    if (channels < 1 || channels > maxChannels)
        return "bad channel count " + std::to_string(channels) + " (1 to " + std::to_string(maxChannels) + ")";
    if (inputs < 0 || inputs > maxInputs)
        return "bad input count " + std::to_string(inputs) + " (0 to " + std::to_string(maxInputs) + ")";
    // A negative first asks for placement after the existing units: it starts at the default and
    // moves past the end of every unit, so a unit at 200 with 32 channels pushes it to at least
    // 232.
    if (first < 0) {
        first = defaultFirstTimeslot;
        for (auto const& u : units_)
            first = std::max(first, u.second.firstTimeslot + u.second.channels);
    }
    // Worked in 64 bits so first + channels cannot overflow before the switch range test.
    std::int64_t const last = static_cast<std::int64_t>(first) + channels - 1;
    if (!TdmSwitch::valid(first) || !TdmSwitch::valid(last))
        return "timeslots past the switch's last channel";
    for (auto const& u : units_) {
        std::int64_t const otherLast = static_cast<std::int64_t>(u.second.firstTimeslot) + u.second.channels - 1;
        // Closed ranges share a timeslot when each starts no later than the other ends: 96..127
        // and 127..130 collide at 127.
        if (first <= otherLast && last >= u.second.firstTimeslot)
            return "timeslots overlap unit " + std::to_string(u.first) + "'s";
    }
    Unit u;
    u.id = id;
    u.channels = channels;
    u.inputs = inputs;
    u.firstTimeslot = first;
    // An empty answer means success; every refusal above returns before the map changes.
    units_[id] = u;
    return std::string();
}

bool MixerModel::removeUnit(std::int32_t id)
{
    return units_.erase(id) != 0;
}

long MixerModel::check(mix_slot const& s, Unit*& u)
{
    u = unit(s.dev_no);
    if (!u)
        return -ENODEV;
    // Only TDM slots are taken, and the number indexes the unit's channels 0..channels-1.
    if (s.type != MIX_SLOT_TDM || s.number < 0 || s.number >= u->channels)
        return -EINVAL;
    return 0;
}

long MixerModel::check(mix_route const& r, Unit*& u)
{
    if (long const refused = check(r.rx, u))
        return refused;
    // Both ends must be on one unit; the receive side is checked first, so a missing unit reports
    // ENODEV before a mismatch reports EINVAL.
    if (r.tx.dev_no != r.rx.dev_no)
        return -EINVAL;
    return check(r.tx, u);
}

long MixerModel::clear(mix_slot const& s)
{
    Unit* u = nullptr;
    if (long const refused = check(s, u))
        return refused;
    u->routes.erase(s.number);
    // The count grows even when the output had no routes.
    ++u->clears;
    return 0;
}

long MixerModel::add(mix_route const& r)
{
    Unit* u = nullptr;
    if (long const refused = check(r, u))
        return refused;
    // operator[] creates an empty input map for a new output; the capacity refusal below erases it
    // again so routes never keeps an output without inputs.
    auto& inputs = u->routes[r.rx.number];
    auto it = inputs.find(r.tx.number);
    // An existing output and input pair only has its gain replaced, so it succeeds even when the
    // unit is full.
    if (it != inputs.end()) {
        it->second = r.gain;
        return 0;
    }
    // The cap is unit-wide, not per output; a unit with 0 inputs refuses every new route with
    // ENOSPC.
    if (u->routeCount() >= static_cast<std::size_t>(u->inputs)) {
        if (inputs.empty())
            u->routes.erase(r.rx.number);
        return -ENOSPC;
    }
    inputs[r.tx.number] = r.gain;
    return 0;
}

long MixerModel::remove(mix_route const& r)
{
    Unit* u = nullptr;
    if (long const refused = check(r, u))
        return refused;
    auto out = u->routes.find(r.rx.number);
    if (out == u->routes.end() || out->second.erase(r.tx.number) == 0)
        return -ENOENT;
    // Erasing an emptied output keeps routes holding only outputs that have inputs, which inspect
    // and routeCount rely on.
    if (out->second.empty())
        u->routes.erase(out);
    return 0;
}

long MixerModel::timeslot(mix_slot const& s)
{
    Unit* u = nullptr;
    if (long const refused = check(s, u))
        return refused;
    // Unit at timeslot 96, channel 5, gives 101.
    return u->firstTimeslot + s.number;
}

long MixerModel::enumerate(std::uint8_t* record)
{
    // The record's first word is the id to search after; upper_bound finds the next larger id and
    // its info overwrites the record. Ids are never negative, so -1 yields the lowest unit, and no
    // larger id gives ENOENT.
    std::int32_t const after = static_cast<std::int32_t>(load32be(record));
    auto it = units_.upper_bound(after);
    if (it == units_.end())
        return -ENOENT;
    mix_unit_info info;
    info.id = it->second.id;
    info.tdm_channel_count = it->second.channels;
    info.mixer_input_count = it->second.inputs;
    std::uint8_t out[mixUnitInfoSize];
    pack(info, out);
    std::copy(out, out + sizeof out, record);
    return 0;
}

long MixerModel::onRequest(Channel&, RequestWord word, RequestArg const& arg)
{
    // Unknown words are refused before the record is checked, so they get ENOTTY, never EFAULT.
    bool const known = word == MIX_RX_CLEAR || word == MIX_RX_ADD || word == MIX_RX_REMOVE || word == MIX_TDM ||
                       word == MIX_UNIT_INFO;
    if (!known)
        return -ENOTTY;
    if (!arg.isRecord || !arg.record)
        return -EFAULT;
    auto* record = static_cast<std::uint8_t*>(arg.record);
    if (word == MIX_RX_CLEAR)
        return clear(unpackSlot(record));
    if (word == MIX_RX_ADD)
        return add(unpackRoute(record));
    if (word == MIX_RX_REMOVE)
        return remove(unpackRoute(record));
    if (word == MIX_TDM)
        return timeslot(unpackSlot(record));
    // MIX_UNIT_INFO is the only known word left here.
    return enumerate(record);
}

std::string MixerModel::unitText(Unit const& u)
{
    return "unit " + std::to_string(u.id) + " channels=" + std::to_string(u.channels) +
           " inputs=" + std::to_string(u.inputs) + " timeslots=" + std::to_string(u.firstTimeslot) + ".." +
           std::to_string(u.firstTimeslot + u.channels - 1) + " routes=" + std::to_string(u.routeCount()) +
           " clears=" + std::to_string(u.clears);
}

void MixerModel::inspect(std::ostream& out) const
{
    for (auto const& entry : units_) {
        Unit const& u = entry.second;
        out << unitText(u) << "\n";
        for (auto const& output : u.routes)
            for (auto const& input : output.second)
                out << "route unit=" << u.id << " output=" << output.first << " input=" << input.first
                    << " gain=" << input.second << "\n";
    }
}

std::string MixerModel::command(Core& core, std::vector<std::string> const& w)
{
    static char const usage[] = "usage: mixer [add ID CHANNELS INPUTS [TIMESLOT] | remove ID]";
    Device* d = core.device(GetMixerDevName());
    // A device whose model is another kind yields null and is reported like a missing device.
    MixerModel* model = d ? dynamic_cast<MixerModel*>(d->model) : nullptr;
    if (!model)
        return error(std::string("no mixer model on ") + GetMixerDevName());
    std::size_t const n = w.size();
    // With the verb alone the answer is "ok", the inspect lines, then a line "." ending the
    // listing.
    if (n == 1) {
        std::ostringstream out;
        model->inspect(out);
        return "ok\n" + out.str() + ".\n";
    }
    long id = 0;
    // Both subcommands need an id in the third word, from 0 to 0x7FFFFFFF.
    if (n < 3 || !parseInt(w[2], 0, 0x7FFFFFFF, id))
        return error(usage);
    if (w[1] == "remove" && n == 3) {
        if (!model->removeUnit(static_cast<std::int32_t>(id)))
            return error("no unit " + w[2]);
        return "ok removed unit " + w[2] + "\n";
    }
    if (w[1] == "add" && (n == 5 || n == 6)) {
        // first stays -1 when no timeslot word is given, which addUnit takes as placement after
        // the other units.
        long channels = 0, inputs = 0, first = -1;
        if (!parseInt(w[3], 1, maxChannels, channels))
            return error("bad channel count " + w[3] + " (1 to " + std::to_string(maxChannels) + ")");
        if (!parseInt(w[4], 0, maxInputs, inputs))
            return error("bad input count " + w[4] + " (0 to " + std::to_string(maxInputs) + ")");
        if (n == 6 && !parseInt(w[5], 0, TdmSwitch::channels - 1, first))
            return error("bad timeslot " + w[5] + " (0 to " + std::to_string(TdmSwitch::channels - 1) + ")");
        std::string const why = model->addUnit(static_cast<std::int32_t>(id), static_cast<std::int32_t>(channels),
                                               static_cast<std::int32_t>(inputs), static_cast<std::int32_t>(first));
        if (!why.empty())
            return error(why);
        // The lookup cannot fail, since addUnit just stored this id.
        return "ok " + unitText(*model->unit(static_cast<std::int32_t>(id))) + "\n";
    }
    return error(usage);
}

} // namespace Sim
} // namespace Board
