/*
 * Serves the maintenance device's two requests and the control socket's trunk command. A status
 * request reads the trunk number from its record and overwrites the rest with that trunk's state
 * and counts, stored big-endian at the offsets board/maintenance.h names; the TCLK request keeps
 * its plain argument as the mask. The trunk command parses every word into a copy of the trunk and
 * writes it back only when all are valid, then answers with trunkText().
 */
#include "board/sim/maintenance.h"

#include "board/device_names.h"
#include "board/maintenance.h"
#include "board/record.h"
#include "board/sim/core.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ostream>

namespace Board {
namespace Sim {

namespace mnt = ::Board::Maintenance;

namespace {

// Indexed by the state number the status record carries, from 0 normal to 6 disabled.
char const* const stateNames[] = {"normal", "lossBF", "lossCarrier", "ais", "rai", "unknown", "disabled"};
constexpr int stateCount = sizeof stateNames / sizeof stateNames[0];

std::string stateText(std::int32_t state)
{
    if (state >= 0 && state < stateCount)
        return stateNames[state];
    // A state without a name, e.g. 9, is shown as its number.
    return std::to_string(state);
}

// Decimal digits only, at most `limit`.
bool parseCount(std::string const& text, long limit, std::int32_t& value)
{
    // At most ten digits and no sign, so the result is never negative; limit then refuses anything
    // larger, e.g. trunk 4 against limit 3.
    if (text.empty() || text.size() > 10)
        return false;
    long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    if (v > limit)
        return false;
    value = static_cast<std::int32_t>(v);
    return true;
}

bool parseState(std::string const& text, std::int32_t& state)
{
    for (int i = 0; i < stateCount; ++i)
        if (text == stateNames[i]) {
            state = i;
            return true;
        }
    // Any other number stands for a value the framer driver should never give.
    return parseCount(text, 0x7FFFFFFF, state);
}

std::string error(std::string const& why)
{
    return "error " + why + "\n";
}

} // namespace

long Maintenance::onRequest(Channel&, RequestWord word, RequestArg const& arg)
{
    if (word == mnt::setTclk) {
        // The mask comes as the plain argument; a record in its place fails with EFAULT.
        if (arg.isRecord)
            return -EFAULT;
        ++counts_.tclk;
        tclk_ = static_cast<std::uint32_t>(arg.value);
        return 0;
    }
    if (word != mnt::syncStatus)
        return -ENOTTY;
    if (!arg.isRecord || !arg.record)
        return -EFAULT;
    auto* record = static_cast<std::uint8_t*>(arg.record);
    std::int32_t const n = static_cast<std::int32_t>(load32be(record + mnt::offTrunk));
    // Checked before counting, so a refused request leaves the status count as it was.
    if (n < 0 || n >= mnt::trunks)
        return -EINVAL;
    ++counts_.status;
    Trunk const& t = trunk(n);
    store32be(record + mnt::offSlips, static_cast<std::uint32_t>(t.slips));
    store32be(record + mnt::offLossBF, static_cast<std::uint32_t>(t.lossBF));
    store32be(record + mnt::offLossCarrier, static_cast<std::uint32_t>(t.lossCarrier));
    store32be(record + mnt::offLossAIS, static_cast<std::uint32_t>(t.lossAIS));
    store32be(record + mnt::offLossRAI, static_cast<std::uint32_t>(t.lossRAI));
    store32be(record + mnt::offState, static_cast<std::uint32_t>(t.state));
    return 0;
}

bool Maintenance::repeats(Channel&, RequestWord word, RequestArg const&) const
{
    // Every status request counts as a repeat whatever its record, since it changes only the
    // count; TCLK pushes are always traced.
    return word == mnt::syncStatus;
}

std::string Maintenance::trunkText(int n) const
{
    Trunk const& t = trunk(n);
    return "trunk " + std::to_string(n) + " state " + stateText(t.state) + " slips " + std::to_string(t.slips) +
           " lossBF " + std::to_string(t.lossBF) + " lossCarrier " + std::to_string(t.lossCarrier) + " lossAIS " +
           std::to_string(t.lossAIS) + " lossRAI " + std::to_string(t.lossRAI);
}

void Maintenance::inspect(std::ostream& out) const
{
    char mask[16];
    std::snprintf(mask, sizeof mask, "0x%X", static_cast<unsigned>(tclk_));
    out << "tclk " << mask << "\n"
        << "requests status " << counts_.status << " tclk " << counts_.tclk << "\n";
    for (int n = 0; n < mnt::trunks; ++n)
        out << trunkText(n) << "\n";
}

std::string Maintenance::command(Core& core, std::vector<std::string> const& w)
{
    static char const usage[] =
        "usage: trunk TRUNK [STATE] [slips=N] [lossBF=N] [lossCarrier=N] [lossAIS=N] [lossRAI=N]";
    Device* d = core.device(GetMaintenance());
    // The cast fails when another model serves the device, and the command then changes nothing.
    Maintenance* model = d ? dynamic_cast<Maintenance*>(d->model) : nullptr;
    if (!model)
        return error(std::string("no framer model on ") + GetMaintenance());
    if (w.size() < 2)
        return error(usage);
    std::int32_t n = 0;
    if (!parseCount(w[1], mnt::trunks - 1, n))
        return error("bad trunk " + w[1] + " (0 to " + std::to_string(mnt::trunks - 1) + ")");
    // Checked whole before anything changes.
    Trunk t = model->trunk(n);
    // A bare word is the state only right after the trunk; each key=value replaces one count. E.g.
    // "trunk 1 ais slips=3" sets state 3 and slips 3 and keeps the other counts.
    for (std::size_t i = 2; i < w.size(); ++i) {
        std::string const& word = w[i];
        std::size_t const eq = word.find('=');
        if (eq == std::string::npos) {
            if (i != 2 || !parseState(word, t.state))
                return error("bad state " + word + " (normal lossBF lossCarrier ais rai unknown disabled, or a number)");
            continue;
        }
        std::string const key = word.substr(0, eq);
        std::int32_t* field = key == "slips"         ? &t.slips
                              : key == "lossBF"      ? &t.lossBF
                              : key == "lossCarrier" ? &t.lossCarrier
                              : key == "lossAIS"     ? &t.lossAIS
                              : key == "lossRAI"     ? &t.lossRAI
                                                     : nullptr;
        if (!field)
            return error(std::string("no such count ") + key + "; " + usage);
        // Counts run 0 to 0x7FFFFFFF, so they fit the signed fields and the record.
        if (!parseCount(word.substr(eq + 1), 0x7FFFFFFF, *field))
            return error("bad count " + word);
    }
    // Reached only when every word parsed: a command that fails at any word leaves the trunk
    // unchanged.
    model->trunk(n) = t;
    return "ok " + model->trunkText(n) + "\n";
}

} // namespace Sim
} // namespace Board
