#ifndef INFRA_UDP_SENDER_H
#define INFRA_UDP_SENDER_H
// Sends one record as one UDP datagram to each destination of a list, in list order, from
// one socket kept for the sender's life. Fire and forget: nothing is waited for, retried or
// confirmed.

#include "runtime/fd.h"

#include <string>

namespace CDR_Sender {

class Sender {
public:
    // A socket that cannot be opened leaves the sender unable to send; nothing is reported.
    Sender();
    Sender(Sender const&) = delete;
    Sender& operator=(Sender const&) = delete;
    virtual ~Sender();

    // destinations: a.b.c.d:port words separated by white space. A word that names no such
    // peer is skipped. False only when there is no socket; send failures go unnoticed.
    bool SendTo(std::string& record, std::string const& destinations);

private:
    Fd socket;
};

}  // namespace CDR_Sender

#endif
