/*
 * Converts between dotted-quad text and the 32-bit network-order addresses the extension records
 * hold.
 */
#include "radio/radio_text.h"

#include "slots/rtp.h"

#include <arpa/inet.h>

namespace RTPSignalling {

bool parseSessionAddress(std::string const& text, std::uint32_t& addr)
{
    std::optional<std::uint32_t> const parsed = RtpFactory::parseAddress(text);
    if (!parsed)
        return false;
    // htonl turns the parsed value into network order, the order addressText reads back.
    addr = htonl(*parsed);
    return true;
}

std::string addressText(std::uint32_t addr)
{
    in_addr a;
    a.s_addr = addr;
    char text[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

} // namespace RTPSignalling
