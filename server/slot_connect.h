#ifndef SERVER_SLOT_CONNECT_H
#define SERVER_SLOT_CONNECT_H
// The rules that join two slots. A connection has a direction: the source transmits, the
// receiver receives; a slot has at most one source and any number of receivers. Three layers:
// the streams (may the source transmit, may the receiver receive), the hardware path (built by
// the side with the higher connection priority) and the logical links.
//
// The TDM switch itself sits in a layer above this one; the program installs it here
// (TdmSwitch::Install) before the first controller connects.

#include <string>

class Slot;

// The TDM switch as the connect rules and the slot table use it.
class TdmSwitch {
public:
    virtual ~TdmSwitch() = default;
    // Feeds output `dst` from source `src`.
    virtual bool Connect(int src, int dst) = 0;
    // Puts the idle byte on output `ch`: what a disconnected receiver hears.
    virtual bool Disconnect(int ch) = 0;
    // A receiver's disconnect failed while a slot was being released; the release goes on.
    // `receiver` is the receiving slot as log lines print it, `ch` its receive channel.
    virtual void ReleaseDisconnectFailed(std::string const& receiver, int ch) = 0;

    // The switch in use; null before one is installed (every TDM path then fails).
    static TdmSwitch* current();
    static void Install(TdmSwitch* tdmSwitch);
};

// Joins the receiver to the source. False when a stream is refused, when the hardware path
// cannot be built, when both are the same slot or when either is being released.
bool Connect(Slot& source, Slot& receiver);
// Separates the receiver from its source (also logically when the hardware fails); true when it
// has none. False only when the hardware disconnect failed.
bool Disconnect(Slot& receiver);
// Hardware connect and disconnect through the hooks of the side with the higher priority (the
// receiver's on a tie for the connect, the source's on a tie for the disconnect).
bool llConnect(Slot& source, Slot& receiver);
bool llDisconnect(Slot& receiver); // false when the receiver has no source
// The TDM path from the source's transmit channel to the receiver's receive channel, and its
// removal.
bool MuxConnect(Slot& source, Slot& receiver);
bool MuxDisconnect(Slot& receiver);

#endif
