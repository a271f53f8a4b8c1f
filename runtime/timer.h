#ifndef RUNTIME_TIMER_H
#define RUNTIME_TIMER_H
// One-shot timers on the wrapping millisecond clock. A Timer owns at most one pending
// TimerEvent; arming again, reset() or destruction cancels the pending one. Best effort:
// an event fires on the first loop pass at or after its expiry, never before.

#include "runtime/dual_list.h"

#include <cstdint>

class Multiplexer;

class TimerEvent : public F_dual_list_item<TimerEvent> {
public:
    TimerEvent() = default;
    TimerEvent(TimerEvent const&) = delete;
    TimerEvent& operator=(TimerEvent const&) = delete;
    // Takes a pending event off the timer list.
    virtual ~TimerEvent();
    virtual void fire() = 0;

    // Signed distance of the expiries, right across the clock's wrap while they lie
    // less than 2^31 ms apart.
    int compare(TimerEvent const* other) const { return static_cast<int32_t>(expiry - other->expiry); }

    void schedule(unsigned ms);
    void reset();

    uint32_t expiry = 0;

private:
    friend class Multiplexer;
    bool pending = false; // on the loop's timer list
};

class Timer {
public:
    Timer() = default;
    Timer(Timer const&) = delete;
    Timer& operator=(Timer const&) = delete;
    ~Timer() { reset(); }

    // Cancels the pending event, if any; it never fires.
    void reset();
    // Gives up the pending event without deleting it (the event does this as it fires).
    TimerEvent* Unbind();
    bool is_running() const { return event != nullptr; }
    bool owns(TimerEvent const* e) const { return event == e; }

    template <class T>
    void set(unsigned ms, void (T::*action)(), T* object);
    template <class T>
    void set(unsigned ms, void (T::*action)(Timer*), T* object);
    void set(unsigned ms, void (*function)());

private:
    // The new event is already on the list when the old one is deleted.
    void replace(TimerEvent* fresh);

    TimerEvent* event = nullptr;
};

// Calls a member function of T; the event leaves its Timer before the call and deletes
// itself after it, so the callback may re-arm the Timer or destroy its owner.
template <class T>
class ObjTimerEvent1 : public TimerEvent {
public:
    using Action = void (T::*)();
    ObjTimerEvent1(Timer* t, Action a, T* o, unsigned ms) : timer(t), action(a), object(o) { schedule(ms); }
    void fire() override
    {
        if (timer->owns(this))
            timer->Unbind();
        (object->*action)();
        delete this;
    }

private:
    Timer* timer;
    Action action;
    T* object;
};

// As ObjTimerEvent1, passing the (already idle) owning Timer to the callback.
template <class T>
class ObjTimerEvent2 : public TimerEvent {
public:
    using Action = void (T::*)(Timer*);
    ObjTimerEvent2(Timer* t, Action a, T* o, unsigned ms) : timer(t), action(a), object(o) { schedule(ms); }
    void fire() override
    {
        if (timer->owns(this))
            timer->Unbind();
        (object->*action)(timer);
        delete this;
    }

private:
    Timer* timer;
    Action action;
    T* object;
};

class SimpleTimerEvent1 : public TimerEvent {
public:
    SimpleTimerEvent1(Timer* t, void (*f)(), unsigned ms) : timer(t), function(f) { schedule(ms); }
    void fire() override;

private:
    Timer* timer;
    void (*function)();
};

template <class T>
void Timer::set(unsigned ms, void (T::*action)(), T* object)
{
    replace(new ObjTimerEvent1<T>(this, action, object, ms));
}

template <class T>
void Timer::set(unsigned ms, void (T::*action)(Timer*), T* object)
{
    replace(new ObjTimerEvent2<T>(this, action, object, ms));
}

// A fixed timer description kept as a static member of T, and a Timer armed from it.
template <class T>
struct TimerSpec {
    void (T::*action)();
    unsigned delay;

    template <TimerSpec<T> const* spec>
    class SpecTimer : public Timer {
    public:
        void set(T* object) { Timer::set(spec->delay, spec->action, object); }
    };
};

#endif
