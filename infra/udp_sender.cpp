#include "infra/udp_sender.h"

#include "runtime/inet_addr.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <sstream>

namespace CDR_Sender {

namespace {

// Only a complete a.b.c.d:port names a destination. A rejected address part would be left
// as 0.0.0.0, which the system delivers to this very host, and a port outside 1..65535
// would be cut to some other port.
bool parseDestination(std::string const& word, INet4::Addr& to)
{
    int port = -1;
    bool const accepted = to.Assign(word, &port);
    return accepted && port > 0 && port <= 65535;
}

}  // namespace

Sender::Sender() : socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP)) {}

Sender::~Sender() = default;

bool Sender::SendTo(std::string& record, std::string const& destinations)
{
    if (!socket)
        return false;
    std::istringstream words(destinations);
    std::string word;
    while (words >> word) {
        INet4::Addr to;
        if (!parseDestination(word, to))
            continue;
        (void)::sendto(socket.lowlevel_fd(), record.data(), record.size(), 0, to, to.size());
    }
    return true;
}

}  // namespace CDR_Sender
