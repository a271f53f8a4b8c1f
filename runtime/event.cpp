/*
 * Keeps an Event attached to the loop's multiplexer exactly while it holds a valid descriptor, and
 * answers the loop's two calls: filling a pollfd entry and servicing the bits it got back. The
 * muxAttached flag makes repeated attach or detach calls do nothing.
 */
#include "runtime/event.h"

#include "runtime/multiplexer.h"

#include <poll.h>
#include <utility>

void EventHandler::mux_attach()
{
    if (!muxAttached)
        multiplexer.attach(this);
    muxAttached = true;
}

void EventHandler::mux_detach()
{
    if (muxAttached)
        multiplexer.detach(this);
    muxAttached = false;
}

Event::~Event()
{
    handler.reset();
    if (fd.is_valid())
        mux_detach();
    fd.close();
}

void Event::Schedule(Fd newFd, short newEvents)
{
    // Detaching happens before the move-assignment closes the old descriptor, so the Event is
    // never attached while it holds none.
    if (fd.is_valid())
        mux_detach();
    fd = std::move(newFd);
    events = newEvents;
    if (fd.is_valid())
        mux_attach();
}

void Event::Release()
{
    if (!fd.is_valid())
        return;
    mux_detach();
    fd.close();
}

void Event::SetEvents(int newEvents)
{
    events = static_cast<short>(newEvents);
}

void Event::Bind(Handler* h)
{
    handler.reset(h);
}

void Event::UnBind()
{
    handler.reset();
}

void Event::shedule_event(pollfd& entry)
{
    entry.fd = fd.lowlevel_fd();
    entry.events = events;
}

void Event::svc_event(short got)
{
    // The count grows only when a polled bit came back, but the handler is called on every
    // service.
    if (got & events)
        ++count;
    if (handler)
        handler->Invoke(fd.lowlevel_fd(), got);
}
