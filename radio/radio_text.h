#ifndef RADIO_RADIO_TEXT_H
#define RADIO_RADIO_TEXT_H
// Internal to radio/: the dotted-quad addresses of the controller's radio messages, held in
// network byte order as the extension records hold them.

#include <cstdint>
#include <string>

namespace RTPSignalling {

// A plain dotted quad into `addr` (network order); false, with `addr` unchanged, for any other
// text.
bool parseSessionAddress(std::string const& text, std::uint32_t& addr);
// "192.0.2.1".
std::string addressText(std::uint32_t addr);

} // namespace RTPSignalling

#endif
