#ifndef INFRA_RETRY_SCHEDULE_H
#define INFRA_RETRY_SCHEDULE_H
// The connectors' pace: after each activation the first seven failed attempts are retried after
// 1000 ms, every later one after the delay its cause calls for; a lost connection is tried again
// after 10000 ms without using a quick retry. A successful connection restores nothing.

namespace Control {

class RetrySchedule {
public:
    static constexpr int quickRetries = 7;
    static constexpr unsigned quickDelay = 1000;      // ms, while quick retries are left
    static constexpr unsigned reconnectDelay = 10000; // ms, after a lost connection

    // Every quick retry is available again; only activation does this.
    void Restart() { quickLeft = quickRetries; }

    // The wait after a failed attempt: quickDelay while quick retries are left (one is used),
    // otherwise slowDelay.
    unsigned Next(unsigned slowDelay)
    {
        if (quickLeft <= 0)
            return slowDelay;
        --quickLeft;
        return quickDelay;
    }

private:
    int quickLeft = 0;
};

} // namespace Control

#endif
