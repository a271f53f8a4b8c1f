#ifndef TESTS_SUPPORT_VOICE_COMMANDS_H
#define TESTS_SUPPORT_VOICE_COMMANDS_H
// The voice slots' create commands and the audio the voice tests play, for the unit and the
// end-to-end tests.

#include "messages/LGCP.h"
#include "messages/TERM.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {
namespace voice {

using Command = std::function<void(LGCP::Command::Ref)>;

// n bytes of a pattern that covers every byte value; seed varies it.
inline std::string audio(std::size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 131 + seed * 17) & 0xFF);
    return s;
}

// A player of the named phrase files, played `repeat` rounds.
inline Command createFile(std::vector<std::string> const& names, int repeat)
{
    return [=](LGCP::Command::Ref c) {
        LGCP::view::PlayerParams_file::Ref f = c.select_create().select_voice().select_player().select_file();
        f.set_name();
        for (std::string const& n : names)
            f.ref_name().push_back(ASN1::IA5String(n, &ASN1::IA5String::theInfo));
        f.set_repeat(repeat);
    };
}

// A player of the stream a peer at address:port sends, which it asks for with `id`.
inline Command createNetwork(std::string const& address, int port, int id)
{
    return [=](LGCP::Command::Ref c) {
        LGCP::view::PlayerParams_network::Ref n = c.select_create().select_voice().select_player().select_network();
        n.set_host().set_iaddr(ASN1::IA5String(address, &ASN1::IA5String::theInfo));
        n.ref_host().set_port(port);
        n.set_id(id);
    };
}

// A recorder that sends its channel to a peer at address:port.
inline Command createRecorder(std::string const& address, int port)
{
    return [=](LGCP::Command::Ref c) {
        TERM::view::HostAddress::Ref h = c.select_create().select_voice().select_record();
        h.set_iaddr(ASN1::IA5String(address, &ASN1::IA5String::theInfo));
        h.set_port(port);
    };
}

} // namespace voice
} // namespace testsupport

#endif
