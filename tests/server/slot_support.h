#ifndef TESTS_SERVER_SLOT_SUPPORT_H
#define TESTS_SERVER_SLOT_SUPPORT_H
// Helpers of the slot tests: a TDM switch that notes every call and fails where it is told to,
// slots and a factory whose every hook is noted and whose answers the test chooses, and a
// fixture that runs the slot table as a bound service of the controller server (a noting service
// bound after it sees every signal it sends), with a controller on a socket pair and the
// link-loss pause on a clock of its own.

#include "ctrl_support.h"

#include "server/ctrl_server.h"
#include "server/slot.h"
#include "server/slot_connect.h"
#include "server/slot_factory.h"
#include "server/slots.h"

#include "asn1/printer.h"
#include "tests/infra/control_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <utility>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace slottest {

using Strings = std::vector<std::string>;

// Every hook call, switch request and pause of a test, in order.
inline Strings& notes()
{
    static Strings all;
    return all;
}

inline Strings takeNotes()
{
    Strings result;
    result.swap(notes());
    return result;
}

// ---- the switch

class FakeSwitch : public TdmSwitch {
public:
    bool Connect(int src, int dst) override
    {
        notes().push_back("switch connect " + std::to_string(src) + " -> " + std::to_string(dst));
        if (failConnect.count(dst) || failPairs.count({src, dst}))
            return false;
        feeds[dst] = src;
        return true;
    }
    bool Disconnect(int ch) override
    {
        notes().push_back("switch disconnect " + std::to_string(ch));
        if (failDisconnect.count(ch))
            return false;
        feeds.erase(ch);
        return true;
    }
    void ReleaseDisconnectFailed(std::string const& receiver, int ch) override
    {
        notes().push_back("switch release disconnect failed " + receiver + " " + std::to_string(ch));
    }

    // The source feeding each output; an output that was disconnected has none.
    std::map<int, int> feeds;
    std::set<int> failConnect;    // outputs whose connect fails
    std::set<std::pair<int, int>> failPairs; // {source, output} connects that fail
    std::set<int> failDisconnect; // outputs whose disconnect fails
};

// ---- slots

// What a test slot does at its teardown.
enum class Release {
    Now,        // IBeforeDestroy true
    Later,      // false; the test calls on_release() itself
    FromInside, // calls on_release() from IBeforeDestroy and then returns false
};

struct SlotConfig {
    int tx = -1;
    int rx = -1;
    int priority = 0;
    bool output = true; // IOnOutputStream
    bool input = true;  // IOnInputStream
    bool hooks = true;  // IActivate, IDeactivate, IUserData, Ioctl answer true
    Release release = Release::Now;
};

// A slot whose every hook call is noted as "<slot> <hook>", e.g. "05:test IOnInputRelease".
class TestSlot : public Slot {
public:
    explicit TestSlot(SlotConfig const& config) : config(config) { ++live; }
    ~TestSlot() override
    {
        note("deleted");
        --live;
    }

    char const* GetName() const override { return "test"; }

    void IAfterCreate() override
    {
        note("IAfterCreate");
        if (afterCreate)
            afterCreate(*this);
    }
    bool IBeforeDestroy() override
    {
        note("IBeforeDestroy");
        if (beforeDestroy)
            beforeDestroy();
        switch (config.release) {
        case Release::Now:
            return true;
        case Release::Later:
            return false;
        case Release::FromInside:
            on_release();
            return false;
        }
        return true;
    }
    bool IActivate(TERM::TermActivateParams::ConstRef) override
    {
        note("IActivate");
        return config.hooks;
    }
    bool IDeactivate() override
    {
        note("IDeactivate");
        return config.hooks;
    }
    bool IUserData(std::vector<char> const& octets) override
    {
        note("IUserData " + std::string(octets.begin(), octets.end()));
        if (onUserData)
            onUserData(*this);
        return config.hooks;
    }
    bool Ioctl(LGCP::IoctlParams::ConstRef) override
    {
        note("Ioctl");
        return config.hooks;
    }
    int GetConnectionPriority() override { return config.priority; }
    bool IHwConnectTransmitter(Slot& receiver) override
    {
        note("IHwConnectTransmitter");
        return Slot::IHwConnectTransmitter(receiver);
    }
    bool IHwConnectReceiver(Slot& source) override
    {
        note("IHwConnectReceiver");
        return Slot::IHwConnectReceiver(source);
    }
    bool IHwDisconnectTransmitter(Slot& receiver) override
    {
        note("IHwDisconnectTransmitter");
        bool const done = Slot::IHwDisconnectTransmitter(receiver);
        hook("IHwDisconnectTransmitter");
        return done;
    }
    bool IHwDisconnectReceiver(Slot& source) override
    {
        note("IHwDisconnectReceiver");
        bool const done = Slot::IHwDisconnectReceiver(source);
        hook("IHwDisconnectReceiver");
        return done;
    }
    bool IOnOutputStream() override
    {
        note("IOnOutputStream");
        return config.output;
    }
    bool IOnInputStream() override
    {
        note("IOnInputStream");
        return config.input;
    }
    void IOnOutputRelease() override
    {
        note("IOnOutputRelease");
        hook("IOnOutputRelease");
    }
    void IOnInputRelease() override
    {
        note("IOnInputRelease");
        hook("IOnInputRelease");
    }
    int IGetTransmitChannel() override { return config.tx; }
    int IGetReceiveChannel() override { return config.rx; }
    void OnTrunkStatus(unsigned trunk, ACP::TrunkState::NamedNumber const& state) override
    {
        note("OnTrunkStatus " + std::to_string(trunk) + " " + std::to_string(state));
    }

    void note(std::string const& what)
    {
        std::ostringstream os;
        os << *this << " " << what;
        notes().push_back(os.str());
    }

    void hook(char const* name)
    {
        if (onHook)
            onHook(name);
    }

    SlotConfig config;
    std::function<void(TestSlot&)> afterCreate;
    std::function<void()> beforeDestroy; // inside IBeforeDestroy, before it answers
    std::function<void(TestSlot&)> onUserData; // inside IUserData, before it answers
    // At the end of the disconnect and release hooks, with the hook's name.
    std::function<void(std::string const&)> onHook;
    static inline int live = 0;
};

// A slot made on the test's own, outside the table (a slot with an assigned number is given one
// by a create). Deleted by the test.
inline std::unique_ptr<TestSlot> loose(int tx, int rx, int priority = 0)
{
    SlotConfig config;
    config.tx = tx;
    config.rx = rx;
    config.priority = priority;
    return std::make_unique<TestSlot>(config);
}

// ---- the factory

// Takes `ext` creates: a TestSlot transmitting on `transmitter` and receiving on `receiver`, with
// the rest of `next` (which a test sets before the create; it is used once, then reset).
class TestFactory : public SlotFactory {
public:
    char const* GetName() const override { return "tests"; }

    Slot* INewSlot(LGCP::CreateParams::ConstRef params) override
    {
        notes().push_back("factory asked");
        if (!params.ext_isSelected())
            return nullptr;
        if (onNew)
            onNew();
        SlotConfig config = next;
        next = SlotConfig();
        config.tx = params.get_ext().get_transmitter().getValue();
        config.rx = params.get_ext().get_receiver().getValue();
        auto* slot = new TestSlot(config);
        if (afterCreate)
            slot->afterCreate = afterCreate;
        return slot;
    }

    void Query(LGCP::Resources& resources) override
    {
        notes().push_back("factory query");
        resources.set_modem(resources.get_modem().getValue() + 7);
    }

    void SelfSignal(LGCP::Signal::ConstRef signal) override
    {
        notes().push_back("factory self signal");
        if (!signal.trunkStatus_isSelected())
            return;
        for (Slot* slot : slots)
            slot->OnTrunkStatus(static_cast<unsigned>(signal.get_trunkStatus().get_trunk().getValue()),
                                signal.get_trunkStatus().get_state());
    }

    std::list<Slot*> const& Made() const { return slots; }

    SlotConfig next;
    std::function<void()> onNew;                // inside INewSlot, before the slot is made
    std::function<void(TestSlot&)> afterCreate;  // given to the slots it makes
};

// The factory of the test program; the first one constructed, so at the tail of the chain.
inline TestFactory& factory()
{
    static TestFactory the;
    return the;
}

// ---- messages

inline LGCP::Message create(int seq, int slot, int tx, int rx)
{
    return ctrltest::command(seq, slot, [&](LGCP::Command::Ref c) {
        LGCP::ExtParams::Ref ext = c.select_create().select_ext();
        ext.set_transmitter(tx);
        ext.set_receiver(rx);
    });
}

inline LGCP::Message destroy(int seq, int slot)
{
    return ctrltest::command(seq, slot, [](LGCP::Command::Ref c) { c.select_destroy(); });
}

inline LGCP::Message connect(int seq, int slot, unsigned peer)
{
    return ctrltest::command(seq, slot, [&](LGCP::Command::Ref c) { c.select_connect(peer); });
}

inline LGCP::Message disconnect(int seq, int slot)
{
    return ctrltest::command(seq, slot, [](LGCP::Command::Ref c) { c.select_disconnect(); });
}

inline LGCP::Message query(int seq, int slot = -1)
{
    return ctrltest::command(seq, slot, [](LGCP::Command::Ref c) { c.select_query(); });
}

// A signal in one line: "slot 5, transmitter active 37"; the value notation squeezed.
inline std::string signalText(LGCP::Signal::ConstRef signal)
{
    std::ostringstream os;
    os << signal.kind();
    std::string squeezed;
    for (char c : os.str()) {
        if (c == '\n' || c == '\t')
            c = ' ';
        if (c == ' ' && (squeezed.empty() || squeezed.back() == ' '))
            continue;
        squeezed.push_back(c);
    }
    while (!squeezed.empty() && squeezed.back() == ' ')
        squeezed.pop_back();
    return squeezed;
}

// Answers as ctrltest::summary gives them; signals with their value.
inline std::string describe(LGCP::Message const& m)
{
    if (!m.get_pdu().signal_isSelected())
        return ctrltest::summary(m);
    std::string text = m.slot_isPresent() ? "slot " + std::to_string(m.get_slot().getValue()) : "no slot";
    return text + ", " + signalText(m.get_pdu().get_signal());
}

// ---- the fixture

class SlotsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        static bool bound = false;
        if (!bound) {
            factory();
            ctrlServer.Bind(Slots::instance());
            ctrlServer.Bind(&observer());
            bound = true;
        }
        VirtualTime::install(controltest::kStartMs);
        TdmSwitch::Install(&tdm);
        Slots::setPauseFunction(&Pause);
        auto fresh = std::make_unique<ctrltest::PairLink>();
        link = fresh.get();
        ctrlServer.Activate(std::move(fresh));
        link->Connect();
        takeNotes();
        timeline.take();
    }

    void TearDown() override
    {
        ctrlServer.Deactivate();
        EXPECT_EQ(0u, Slots::instance()->Count());
        EXPECT_EQ(0, TestSlot::live);
        EXPECT_TRUE(factory().Made().empty());
        factory().next = SlotConfig();
        factory().onNew = nullptr;
        factory().afterCreate = nullptr;
        TdmSwitch::Install(nullptr);
        Slots::setPauseFunction(nullptr);
        VirtualTime::uninstall();
        takeNotes();
    }

    static void Pause(unsigned ms) { notes().push_back("pause " + std::to_string(ms)); }

    // One command in; what went out, described.
    Strings Send(LGCP::Message const& m)
    {
        std::string const payload = ctrltest::encode(m);
        ctrlServer.OnMessage(payload.data(), static_cast<int>(payload.size()));
        return Out();
    }

    // What went out since the last look.
    Strings Out() { return link->Answers(describe); }

    // Creates slot n on channels tx/rx (configured by `config`), expecting success; the
    // create's own output and notes are dropped.
    TestSlot* Make(int n, int tx, int rx, SlotConfig config = SlotConfig())
    {
        factory().next = config;
        Strings const out = Send(create(-1, n, tx, rx));
        EXPECT_EQ(Strings{"no seq, slot " + std::to_string(n) + ", success"}, out);
        takeNotes();
        timeline.take();
        return static_cast<TestSlot*>(Slots::instance()->Find(static_cast<unsigned>(n)));
    }

    // Drops whatever went out and was noted or written so far.
    void Quiet()
    {
        Out();
        takeNotes();
        timeline.take();
    }

    // The third bound service: every signal it is offered is noted as "signal <value>".
    static ctrltest::NotingService& observer()
    {
        static Strings ignored;
        static ctrltest::NotingService service("observer", ignored);
        service.onSignal = [](LGCP::Signal::ConstRef s) {
            notes().push_back("signal " + signalText(s));
        };
        return service;
    }

    controltest::Timeline timeline;
    FakeSwitch tdm;
    ctrltest::PairLink* link = nullptr;
};

} // namespace slottest

#endif
