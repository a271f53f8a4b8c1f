/*
 * Timer events put themselves on the multiplexer when they are built; a Timer holds at most one,
 * and deleting it runs reset, which takes it off the multiplexer.
 */
#include "runtime/timer.h"

#include "runtime/clock.h"
#include "runtime/multiplexer.h"

TimerEvent::~TimerEvent()
{
    reset();
}

void TimerEvent::schedule(unsigned ms)
{
    expiry = Mux::milliseconds() + ms;
    multiplexer.set(this);
}

void TimerEvent::reset()
{
    multiplexer.reset(this);
}

void Timer::reset()
{
    TimerEvent* pending = event;
    event = nullptr;
    delete pending;
}

TimerEvent* Timer::Unbind()
{
    TimerEvent* pending = event;
    event = nullptr;
    return pending;
}

void Timer::set(unsigned ms, void (*function)())
{
    replace(new SimpleTimerEvent1(this, function, ms));
}

void Timer::replace(TimerEvent* fresh)
{
    TimerEvent* old = event;
    event = fresh;
    delete old;
}

void SimpleTimerEvent1::fire()
{
    // Unbound first, so the callback may re-arm the Timer without this event being deleted under
    // it.
    if (timer->owns(this))
        timer->Unbind();
    function();
    delete this;
}
