#ifndef RUNTIME_PROTOCOL_H
#define RUNTIME_PROTOCOL_H

// Protocol layers in a stack that owns them (bottom = wire side): a stack comes up from the
// bottom, goes down from the top, and a failure runs straight up to its owner. Every report is
// a direct nested call; one with nowhere to go is dropped.

#include "runtime/dual_list.h"
#include "runtime/packet.h"
#include "runtime/protocol_name.h"
#include "runtime/protocol_status.h"
#include "runtime/smart_pointer.h"

class ProtocolsList;

class Protocol : public Protocol_info, public F_dual_list_item<Protocol> {
public:
    using Status = Smart_pointer<Internal_protocol_status>;

    Protocol() = default;
    // A layer still in a stack leaves it first.
    ~Protocol() override;

    // Reserve this layer's header and trailer room (base: none).
    virtual void local_prepare_head(Packet& p);
    virtual void local_prepare_tail(Packet& p);
    // Base: a success status.
    virtual Status local_initialize();
    // Start and stop this layer; the base reports on_activate / on_deactivate(success) at once.
    virtual void local_activate();
    virtual void local_deactivate();

    // Down: the lower neighbour's message; at the bottom, the owner's transmit.
    virtual void transmit(Packet& p);
    // Up: the upper neighbour's receive; at the top, the owner's on_message.
    virtual void on_message(Packet& p);
    // Up: the upper neighbour's local_activate; at the top, the owner's on_activated(this).
    virtual void on_activate();
    // A success goes down (the lower neighbour's deactivate), a failure goes up (the upper
    // neighbour's on_deactivate); past the end of the stack, the owner's on_deactivated(this).
    virtual void on_deactivate(Status status);
    // Up: the upper neighbour's on_status; at the top, the owner's on_status.
    virtual void on_status(Status status);

    // A packet from above to send, a packet from below (base: ignored).
    virtual void message(Packet& p);
    virtual void receive(Packet& p);
    // Starts the stack below this layer first: the lower neighbour's activate(); at the
    // bottom, local_activate().
    virtual void activate();
    virtual void deactivate();
    virtual void protocol_info(std::ostream& os) const;

    // Leaves p with the head (tail) room of this layer and every layer below it.
    void prepare_head(Packet& p);
    void prepare_tail(Packet& p);
    // Initialises the layers below first; the first failure is returned as it is.
    Status initialize();

protected:
    void descend_prepare_head(Packet& p);
    void descend_prepare_tail(Packet& p);
    Protocol* lower() const;
    Protocol* upper() const;

private:
    friend class ProtocolsList;
    ProtocolsList* owner = nullptr;
};

// An ordered stack of layers, owning them; deleting it deletes them, top first.
class ProtocolsList : public Protocol, private F_dual_list<Protocol> {
public:
    ProtocolsList() = default;
    ~ProtocolsList() override;

    // The top layer is up (base: nothing).
    virtual void on_activated(Protocol* layer);
    // The stack went down or failed, as reported by layer (base: nothing).
    virtual void on_deactivated(Protocol* layer, Status status);
    // Take over a layer made with new, which must be in no stack, at the bottom or the top.
    virtual Protocol* add_protocol_head(Protocol* layer);
    virtual Protocol* add_protocol_tail(Protocol* layer);

    // The first layer from the bottom whose compare_name(name) is true, or null.
    Protocol* search(Protocol_name const& name) const;

protected:
    Protocol* bottom() const { return *begin(); }
    Protocol* top() const { return *last(); }

private:
    friend class Protocol;
    Protocol* take(Protocol* layer);
};

// A stack that acts as one layer: packets, activation and preparation go to its top layer,
// received packets to its bottom layer, and the stack's reports become its own.
class ProtocolsFamily : public ProtocolsList {
public:
    ProtocolsFamily() = default;

    void local_prepare_head(Packet& p) override;
    void local_prepare_tail(Packet& p) override;
    // Empty: Protocol_initialize_error.
    Status local_initialize() override;
    void local_activate() override;
    void local_deactivate() override;
    void message(Packet& p) override;
    void receive(Packet& p) override;
    void on_activated(Protocol* layer) override;
    void on_deactivated(Protocol* layer, Status status) override;
};

#endif
