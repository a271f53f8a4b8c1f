#ifndef INFRA_CONNECTOR_BASE_H
#define INFRA_CONNECTOR_BASE_H
// Internal to infra: what the TCP and Unix-domain connectors share on top of their service form:
// the attempt's socket and event, retries by the schedule, reconnecting after a loss, stopping.

#include "infra/retry_schedule.h"
#include "runtime/event.h"
#include "runtime/fd.h"
#include "runtime/timer.h"

namespace Control {

template <class Form>
class ConnectorBase : public Form {
protected:
    // eventName names the attempt's event in the loop's reports.
    explicit ConnectorBase(char const* eventName)
    {
        connectEvent.template Bind<ConnectorBase>(eventName, &ConnectorBase::OnSocketEvent, this);
    }

    // Closes the connection without any report, and ends the pending attempt or wait.
    void ImplDeactivate() override;
    // Connects again after RetrySchedule::reconnectDelay.
    void ImplOnDisconnect() override;

    // Restores the quick retries and makes the first attempt.
    void Start();
    // One attempt from a fresh socket in `attempt`.
    virtual void TryConnect() = 0;
    // The pending attempt's socket is ready or failed.
    virtual void OnSocketEvent(int fd, short revents) = 0;
    // Arms the retry timer by the schedule.
    void Retry(unsigned slowDelay);

    Fd attempt; // the socket of the current attempt
    Event connectEvent;

private:
    void OnTimeout(Timer*);

    Timer retryTimer;
    RetrySchedule retries;
};

} // namespace Control

#endif
