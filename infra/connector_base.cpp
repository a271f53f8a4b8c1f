/*
 * The retry and stop steps shared by the TCP and Unix-domain connectors, compiled once for each of
 * the two service forms.
 */
#include "infra/connector_base.h"

#include "infra/control_service.h"
#include "infra/service_unix.h"

namespace Control {

template <class Form>
void ConnectorBase<Form>::Start()
{
    retries.Restart();
    TryConnect();
}

template <class Form>
void ConnectorBase<Form>::OnTimeout(Timer*)
{
    TryConnect();
}

template <class Form>
void ConnectorBase<Form>::Retry(unsigned slowDelay)
{
    retryTimer.template set<ConnectorBase>(retries.Next(slowDelay), &ConnectorBase::OnTimeout, this);
}

template <class Form>
void ConnectorBase<Form>::ImplDeactivate()
{
    this->Release();
    attempt.close();
    retryTimer.reset();
    connectEvent.Release();
}

template <class Form>
void ConnectorBase<Form>::ImplOnDisconnect()
{
    // When this timer fires it goes straight to TryConnect rather than through Start, so a loss
    // does not restore the quick retries of the schedule.
    retryTimer.template set<ConnectorBase>(RetrySchedule::reconnectDelay, &ConnectorBase::OnTimeout, this);
}

template class ConnectorBase<ServiceNet>;
template class ConnectorBase<ServiceUnix>;

} // namespace Control
