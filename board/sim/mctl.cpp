/*
 * Models the board's modem control device and its generic-HDLC interfaces. MctlModel keeps one
 * record per modem whose owner field ties it to the open that allocated it; each request that
 * names a modem passes through own before touching it, and onClose releases whatever the closing
 * open held. HdlcInterfaces keeps its interfaces in a map keyed by name, and onRequest looks the
 * name up, then hands WAN settings to wan, which reads or fills the caller's buffer. Both inspect
 * methods write one text line per modem or interface for tests.
 */
#include "board/sim/mctl.h"

#include <sys/ioctl.h>

#include <cerrno>
#include <cstdio>
#include <ostream>

namespace Board {
namespace Sim {

namespace {

// Prints the bit pattern as unsigned hex, so a negative word such as -1 shows as 0xFFFFFFFF
// instead of with a sign; 16 bytes hold "0x", eight digits and the terminator.
std::string hexWord(std::int32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(v));
    return text;
}

} // namespace

// ---------------------------------------------------------------- the modem control device

void MctlModel::onClose(Channel& ch)
{
    // Owner 0 marks a modem free. Clearing the call lets the next holder place one; the other
    // fields stay until allocate overwrites the whole record.
    for (Modem& m : modems)
        if (m.owner == ch.id()) {
            m.owner = 0;
            m.call.clear();
        }
}

int MctlModel::own(Channel& ch, std::int32_t modem) const
{
    // The range test comes first so a negative or too large number from a record never indexes the
    // vector; a modem held by another open also gives -1, which callers turn into EINVAL.
    if (modem < 0 || static_cast<std::size_t>(modem) >= modems.size())
        return -1;
    return modems[static_cast<std::size_t>(modem)].owner == ch.id() ? modem : -1;
}

long MctlModel::allocate(Channel& ch)
{
    // An open holds at most one modem, so a second allocate is refused before any search.
    for (Modem const& m : modems)
        if (m.owner == ch.id())
            return -EBUSY;
    // Scanning upwards from 0 hands out the lowest free modem, and its index is the modem number
    // returned.
    for (std::size_t n = 0; n < modems.size(); ++n)
        if (modems[n].owner == 0) {
            Modem& m = modems[n];
            // Replacing the whole record drops the previous holder's mode, parameters, resets and
            // call, keeping only the allocation count, which grows by one.
            m = Modem{ch.id(), 0, false, 0, {}, "", m.allocations + 1};
            return static_cast<long>(n);
        }
    return -EBUSY;
}

long MctlModel::onRequest(Channel& ch, RequestWord word, RequestArg const& arg)
{
    switch (word) {
    case MDM_ENUM: {
        // A record argument or a value below -1 starts at modem 0; otherwise value v asks for v+1,
        // so -1 gives 0, and with four modems 3 gives 4, which is past the end and yields ENODEV.
        long const next = arg.isRecord ? 0 : (arg.value < -1 ? 0 : arg.value + 1);
        return next < static_cast<long>(modems.size()) ? next : -ENODEV;
    }
    case MDM_ALLOCATE:
        return allocate(ch);
    case MDM_GET_TIMESLOT:
        // The timeslot follows from the modem the open owns, not from any argument: modem 2 with
        // firstTimeslot 96 returns 98.
        for (std::size_t n = 0; n < modems.size(); ++n)
            if (modems[n].owner == ch.id())
                return firstTimeslot + static_cast<long>(n);
        return -EINVAL;
    case MDM_SET_DDM:
    case MDM_RESET_DMP:
    case MDM_ANSWER:
    case MDM_ORIGINATE:
    case MDM_FAX_ORIGINATE: {
        if (!arg.isRecord || !arg.record)
            return -EFAULT;
        mdm_request const r = unpackMdmRequest(arg.record);
        int const n = own(ch, r.modem);
        if (n < 0)
            return -EINVAL;
        Modem& m = modems[static_cast<std::size_t>(n)];
        if (word == MDM_SET_DDM) {
            m.ddm = r.arg;
            m.ddmSet = true;
        } else if (word == MDM_RESET_DMP) {
            ++m.resets;
            m.params.clear();
        } else {
            // Only one call per modem until close clears it; a second call order is refused and
            // the first call's name stays.
            if (!m.call.empty())
                return -EBUSY;
            m.call = word == MDM_ANSWER ? "answer" : word == MDM_ORIGINATE ? "originate" : "fax-originate";
        }
        return 0;
    }
    case MDM_SET_DMP: {
        if (!arg.isRecord || !arg.record)
            return -EFAULT;
        mdm_param const p = unpackMdmParam(arg.record);
        int const n = own(ch, p.modem);
        if (n < 0)
            return -EINVAL;
        // Parameters are appended in the order set, so a repeated offset keeps both entries; only
        // MDM_RESET_DMP empties the list.
        modems[static_cast<std::size_t>(n)].params.emplace_back(p.offset, p.value);
        return 0;
    }
    default:
        return -ENOTTY;
    }
}

void MctlModel::setCount(unsigned n)
{
    // Modems below n keep their state and owners; new ones start free. A modem dropped here is no
    // longer found by its former owner's requests.
    modems.resize(n);
}

void MctlModel::inspect(std::ostream& out) const
{
    out << "modems " << modems.size() << " first-timeslot " << firstTimeslot << "\n";
    for (std::size_t n = 0; n < modems.size(); ++n) {
        Modem const& m = modems[n];
        out << "modem " << n << " /dev/mdm" << n << " timeslot " << firstTimeslot + static_cast<std::int32_t>(n);
        if (m.owner == 0) {
            out << " free\n";
            continue;
        }
        out << " open " << m.owner << " ddm " << (m.ddmSet ? hexWord(m.ddm) : std::string("unset")) << " dmp";
        if (m.params.empty())
            out << " -";
        for (auto const& p : m.params)
            out << " " << p.first << "=" << p.second;
        out << " call " << (m.call.empty() ? "none" : m.call) << "\n";
    }
}

// ---------------------------------------------------------------- the hdlc interfaces

HdlcInterfaces::HdlcInterfaces(unsigned count)
{
    // Interface n gets index 100+n and TDM channel firstChannel+n, so "hdlc1" has index 101 and
    // channel 121.
    for (unsigned n = 0; n < count; ++n) {
        Interface i;
        i.index = 100 + static_cast<int>(n);
        i.channel = firstChannel + static_cast<std::int32_t>(n);
        interfaces["hdlc" + std::to_string(n)] = i;
    }
}

HdlcInterfaces::Interface const* HdlcInterfaces::find(std::string const& name) const
{
    auto it = interfaces.find(name);
    return it == interfaces.end() ? nullptr : &it->second;
}

long HdlcInterfaces::onRequest(char const* name, unsigned long request, ifreq* settings)
{
    auto it = interfaces.find(name);
    if (it == interfaces.end())
        return -ENODEV;
    Interface& i = it->second;
    switch (request) {
    case SIOCGIFINDEX:
        settings->ifr_ifindex = i.index;
        return 0;
    case SIOCGIFFLAGS:
        settings->ifr_flags = i.flags;
        return 0;
    case SIOCSIFFLAGS:
        // Flags are stored as given, so a caller may set IFF_UP or clear IFF_POINTOPOINT; wan's
        // busy test and inspect read them from here.
        i.flags = settings->ifr_flags;
        return 0;
    case SIOC_WANDEV:
        return wan(i, *settings);
    default:
        return -EINVAL;
    }
}

long HdlcInterfaces::wan(Interface& i, ifreq& request)
{
    WanSettings s = wanSettings(request);
    switch (s.type) {
    case IF_GET_IFACE_TYPE: {
        // The needed size is written back into the request before refusing, so the caller can
        // retry with room for wanIfaceSize bytes.
        if (s.size < wanIfaceSize || !s.buffer) {
            s.size = wanIfaceSize;
            setWanSettings(request, s);
            return -ENOBUFS;
        }
        // Zero-filled so the channel, stored big-endian at wanChannelOffset, is the only field
        // with content.
        std::uint8_t iface[wanIfaceSize] = {};
        store32be(iface + wanChannelOffset, static_cast<std::uint32_t>(i.channel));
        std::memcpy(s.buffer, iface, sizeof iface);
        return 0;
    }
    case IF_PROTO_PPP_TYPE:
    case IF_PROTO_HDLC_TYPE: {
        // The up test comes before the buffer is read, so a busy interface refuses even a
        // malformed setting with EBUSY.
        if (i.flags & IFF_UP)
            return -EBUSY;
        if (s.type == IF_PROTO_HDLC_TYPE) {
            if (s.size < rawHdlcSize || !s.buffer)
                return -EINVAL;
            // Raw HDLC settings carry the encoding in the first two bytes and the parity in the
            // next two, both big-endian; PPP carries none and only changes the protocol name.
            std::uint8_t const* raw = static_cast<std::uint8_t const*>(s.buffer);
            i.encoding = load16be(raw);
            i.parity = load16be(raw + 2);
            i.protocol = "hdlc";
        } else {
            i.protocol = "ppp";
        }
        return 0;
    }
    default:
        return -EINVAL;
    }
}

void HdlcInterfaces::inspect(std::ostream& out) const
{
    if (interfaces.empty())
        out << "interfaces none\n";
    for (auto const& entry : interfaces) {
        Interface const& i = entry.second;
        // Going through unsigned short first keeps a set high bit from widening into eight hex
        // digits.
        out << entry.first << " index " << i.index << " flags " << hexWord(static_cast<unsigned short>(i.flags))
            << ((i.flags & IFF_UP) ? " up" : " down") << ((i.flags & IFF_POINTOPOINT) ? " point-to-point" : "")
            << " protocol " << i.protocol << " channel " << i.channel << "\n";
    }
}

} // namespace Sim
} // namespace Board
