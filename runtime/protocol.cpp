/*
 * Stacks protocol layers in a ProtocolsList, where a layer's list predecessor is the layer below
 * it and its successor the layer above. Outgoing packets and deactivation travel down, while
 * incoming packets, status and activation travel up. Whatever passes the last layer goes to the
 * owning list. A ProtocolsFamily is itself a layer that hands each call to the stack it holds and
 * hears back through the list callbacks.
 */
#include "runtime/protocol.h"

#include <cassert>

// ---- Protocol ----

Protocol::~Protocol()
{
    // Unlinks the layer so its list keeps no pointer to freed memory.
    if (owner)
        owner->take(this);
}

// The neighbours are the list links, which mean something only while the layer is in a list.
Protocol* Protocol::lower() const
{
    return owner ? get_prev() : nullptr;
}

Protocol* Protocol::upper() const
{
    return owner ? get_next() : nullptr;
}

void Protocol::local_prepare_head(Packet& p)
{
    p.reserve_head(0);
}

void Protocol::local_prepare_tail(Packet& p)
{
    p.reserve_tail(0);
}

Protocol::Status Protocol::local_initialize()
{
    return Status(new Protocol_status_success(this, "success"));
}

void Protocol::local_activate()
{
    on_activate();
}

void Protocol::local_deactivate()
{
    on_deactivate(Status(new Protocol_status_success(this, "success")));
}

void Protocol::transmit(Packet& p)
{
    // At the bottom of the stack the packet leaves through the owner.
    if (Protocol* below = lower())
        below->message(p);
    else if (owner)
        owner->transmit(p);
}

void Protocol::on_message(Packet& p)
{
    if (Protocol* above = upper())
        above->receive(p);
    else if (owner)
        owner->on_message(p);
}

void Protocol::on_activate()
{
    if (Protocol* above = upper())
        above->local_activate();
    else if (owner)
        owner->on_activated(this);
}

void Protocol::on_deactivate(Status const status)
{
    // A success continues with the layer below, and the bottom layer reports to the owner. A
    // failure is passed upwards instead, until the top layer reports it.
    if (status->success()) {
        if (Protocol* below = lower())
            below->deactivate();
        else if (owner)
            owner->on_deactivated(this, status);
    } else {
        if (Protocol* above = upper())
            above->on_deactivate(status);
        else if (owner)
            owner->on_deactivated(this, status);
    }
}

void Protocol::on_status(Status status)
{
    if (Protocol* above = upper())
        above->on_status(status);
    else if (owner)
        owner->on_status(status);
}

void Protocol::message(Packet&) {}

void Protocol::receive(Packet&) {}

void Protocol::activate()
{
    // Activation first descends to the bottom layer. local_activate then climbs back through
    // on_activate, so layers become active bottom-up and the top one reports to the owner.
    if (Protocol* below = lower())
        below->activate();
    else
        local_activate();
}

void Protocol::deactivate()
{
    local_deactivate();
}

void Protocol::protocol_info(std::ostream&) const {}

void Protocol::descend_prepare_head(Packet& p)
{
    if (Protocol* below = lower())
        below->prepare_head(p);
}

void Protocol::descend_prepare_tail(Packet& p)
{
    if (Protocol* below = lower())
        below->prepare_tail(p);
}

void Protocol::prepare_head(Packet& p)
{
    // Lower layers reserve their room first. With the default local step, reserve_head(0) gives a
    // null packet a block and leaves a held one unmoved.
    descend_prepare_head(p);
    local_prepare_head(p);
}

void Protocol::prepare_tail(Packet& p)
{
    descend_prepare_tail(p);
    local_prepare_tail(p);
}

Protocol::Status Protocol::initialize()
{
    if (Protocol* below = lower()) {
        // The first failing lower layer ends initialization: its status is returned and this
        // layer's local_initialize never runs.
        Status const status = below->initialize();
        if (!status->success())
            return status;
    }
    return local_initialize();
}

// ---- ProtocolsList ----

ProtocolsList::~ProtocolsList()
{
    while (Protocol* layer = remove_from_tail()) {
        // Owner is cleared first so the layer's destructor does not call take on this list.
        layer->owner = nullptr;
        delete layer;
    }
}

void ProtocolsList::on_activated(Protocol*) {}

void ProtocolsList::on_deactivated(Protocol*, Status) {}

Protocol* ProtocolsList::add_protocol_head(Protocol* layer)
{
    assert(layer && !layer->owner); // a layer in two lists would corrupt both
    insert_to_head(layer);
    layer->owner = this;
    return layer;
}

Protocol* ProtocolsList::add_protocol_tail(Protocol* layer)
{
    assert(layer && !layer->owner); // a layer in two lists would corrupt both
    insert_to_tail(layer);
    layer->owner = this;
    return layer;
}

Protocol* ProtocolsList::search(Protocol_name const& name) const
{
    for (auto it = begin(); it.good(); ++it) {
        if ((*it)->compare_name(name))
            return *it;
    }
    return nullptr;
}

Protocol* ProtocolsList::take(Protocol* layer)
{
    remove(layer);
    layer->owner = nullptr;
    return layer;
}

// ---- ProtocolsFamily ----

void ProtocolsFamily::local_prepare_head(Packet& p)
{
    if (Protocol* layer = top())
        layer->prepare_head(p);
}

void ProtocolsFamily::local_prepare_tail(Packet& p)
{
    if (Protocol* layer = top())
        layer->prepare_tail(p);
}

Protocol::Status ProtocolsFamily::local_initialize()
{
    if (Protocol* layer = top())
        return layer->initialize();
    // An empty family cannot initialize and returns an error status.
    return Status(new Protocol_initialize_error(this));
}

void ProtocolsFamily::local_activate()
{
    if (Protocol* layer = top())
        layer->activate();
}

void ProtocolsFamily::local_deactivate()
{
    if (Protocol* layer = top())
        layer->deactivate();
}

void ProtocolsFamily::message(Packet& p)
{
    if (Protocol* layer = top())
        layer->message(p);
}

void ProtocolsFamily::receive(Packet& p)
{
    // Incoming packets enter the inner stack at bottom() and climb from there.
    if (Protocol* layer = bottom())
        layer->receive(p);
}

void ProtocolsFamily::on_activated(Protocol* layer)
{
    // Only the top layer reports once the whole inner stack is active; on_activate then carries
    // activation past the family.
    if (layer == top())
        on_activate();
}

void ProtocolsFamily::on_deactivated(Protocol*, Status status)
{
    on_deactivate(status);
}
