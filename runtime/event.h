#ifndef RUNTIME_EVENT_H
#define RUNTIME_EVENT_H
// A pollable descriptor of the loop. After every poll() that reported anything, every polled
// handler is serviced, also with revents 0: the handler tests the bits itself. An Event is
// attached to the loop exactly while it holds a valid descriptor.

#include "runtime/dual_list.h"
#include "runtime/fd.h"
#include "runtime/measure.h"

#include <memory>
#include <string>

struct pollfd;
class Multiplexer;

class EventHandler : public F_dual_list_item<EventHandler> {
public:
    EventHandler() = default;
    EventHandler(EventHandler const&) = delete;
    EventHandler& operator=(EventHandler const&) = delete;
    // Does not detach: the derived class does, while it is still whole.
    virtual ~EventHandler() = default;

    virtual void shedule_event(pollfd& entry) = 0;
    virtual void svc_event(short revents) = 0;
    virtual char const* event_name() const { return "unknown"; }
    virtual bool is_named() const { return false; }

    void mux_attach();
    void mux_detach();
    void svc_event() { svc_event(revents); }

protected:
    bool muxAttached = false;
    short revents = 0;

private:
    friend class Multiplexer;
    // The loop's bookkeeping: the list that holds the handler (null when none) and its
    // position in the poll set of the current pass (-1 when it has none).
    F_dual_list<EventHandler>* muxList = nullptr;
    int pollIndex = -1;
};

class Event : public EventHandler {
public:
    class Handler {
    public:
        virtual ~Handler() = default;
        virtual void Invoke(int fd, short revents) = 0;
    };

    // Adapts a member function of T; a null action makes Invoke do nothing.
    template <class T>
    class THandler : public Handler {
    public:
        using Action = void (T::*)(int fd, short revents);
        THandler(Action a, T* o) : action(a), object(o) {}
        void Invoke(int fd, short revents) override
        {
            if (action)
                (object->*action)(fd, revents);
        }

    private:
        Action action;
        T* object;
    };

    Event() = default;
    ~Event() override;

    // Polls a duplicate of fd (the caller keeps its own) for the given mask; a valid descriptor
    // (re)attaches the Event at the end of the polling order.
    void Schedule(Fd fd, short events);
    void Release();
    void SetEvents(int events);

    void Bind(Handler* h);
    template <class T>
    void Bind(std::string const& eventName, typename THandler<T>::Action action, T* object)
    {
        name = eventName;
        Bind(new THandler<T>(action, object));
    }
    void UnBind();

    int lowlevel_fd() const { return fd.lowlevel_fd(); }
    bool IsActive() const { return fd.is_valid(); }
    Measure const& measure() const { return measure_; }
    short pollMask() const { return events; }
    unsigned serviceCount() const { return count; }
    bool isBound() const { return handler != nullptr; }

    void shedule_event(pollfd& entry) override;
    void svc_event(short revents) override;
    using EventHandler::svc_event;
    char const* event_name() const override { return name.c_str(); }
    bool is_named() const override { return true; }

private:
    std::unique_ptr<Handler> handler;
    Fd fd;
    short events = 0;
    std::string name = "Unknown";
    unsigned count = 0;
    Measure measure_;
};

#endif
