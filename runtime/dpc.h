#ifndef RUNTIME_DPC_H
#define RUNTIME_DPC_H
// A deferred call: while activated, the loop invokes it twice on every pass (after the
// timers and just before poll()), in ascending order of the Dpc objects' addresses.
// It is not one-shot; its user deactivates it when done.

#include <memory>

class DpcHandler {
public:
    virtual void Invoke() = 0;
    virtual ~DpcHandler() = default;
};

class DpcHandler1 : public DpcHandler {
public:
    explicit DpcHandler1(void (*f)()) : function(f) {}
    void Invoke() override { function(); }

private:
    void (*function)();
};

template <class T>
class TDpcHandler : public DpcHandler {
public:
    TDpcHandler(T* o, void (T::*a)()) : object(o), action(a) {}
    void Invoke() override { (object->*action)(); }

private:
    T* object;
    void (T::*action)();
};

class Dpc {
public:
    Dpc() = default;
    Dpc(Dpc const&) = delete;
    Dpc& operator=(Dpc const&) = delete;
    ~Dpc();

    void Activate();
    void Deactivate();
    bool IsActivated() const { return activated; }
    void Invoke();

    void Bind(DpcHandler* h);
    void Bind(void (*function)()) { Bind(new DpcHandler1(function)); }
    template <class T>
    void Bind(T* object, void (T::*action)())
    {
        Bind(new TDpcHandler<T>(object, action));
    }

private:
    std::unique_ptr<DpcHandler> handler;
    bool activated = false;
};

#endif
