/*
 * Checks a layered protocol stack built from ProtocolsFamily and Protocol. Each test Layer writes
 * every call it receives into a shared Journal, and the Owner family at the ends records
 * activation and deactivation reports, status reports, outgoing wire bytes and delivered payloads.
 * The Stack fixture appends new layers at the tail, which is the top of the stack, and
 * take_journal drains the calls seen so far. The tests show activation running bottom-up and
 * deactivation top-down, with each step waiting for the layer's own report, while failures jump
 * straight to the owner. Packets gain each layer's header on the way down and lose it on the way
 * up.
 */
#include "runtime/protocol.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using Status = Smart_pointer<Internal_protocol_status>;
using Journal = std::vector<std::string>;

// Goes through the const operator->, which the smart-pointer tests show never copies a shared
// object, so comparing two statuses compares the very objects held.
Internal_protocol_status const* object(Status const& s) { return s.operator->(); }

// The returned Status owns the new error, and its origin is the layer named here; several tests
// check that origin.
Status error(Protocol_info const* origin, char const* text)
{
    return Status(new Protocol_status_error(origin, text));
}

// A test layer that notes every call it receives in a shared journal ("<name>:<call>"). Its
// header is `header` bytes of its tag, pushed on the way down and checked on the way up.
class Layer : public Protocol {
public:
    // at_once reports activation through the base class at once. never reports nothing, so
    // activation stalls until the test calls on_activate. fails reports a deactivation carrying an
    // error instead.
    enum class Start { at_once, never, fails };

    Layer(Journal& journal, char const* id, unsigned header = 0, unsigned char tag = 0)
        : journal(journal), id(id), header(header), tag(tag) {}
    ~Layer() override { note("deleted"); }

    // Tests set these switches before starting the stack, because each local_* method reads them
    // only when it is called.
    Start start = Start::at_once;
    bool stops_at_once = true;
    bool initializes = true;
    bool matches_any_name = false;

    Protocol_name const& name() const override { return id; }
    bool compare_name(Protocol_name const& other) const override
    {
        // matches_any_name makes this layer answer true to every name, which lets the search test
        // find it for a name it does not have.
        return matches_any_name || id.compare(other);
    }

    // Reserves this layer's own header. prepare_head from a higher point adds up the reservations
    // of the layers at and below it, for example 1 + 1 + 1 = 3 in the nested-family test.
    void local_prepare_head(Packet& p) override { p.reserve_head(header); }

    Status local_initialize() override
    {
        note("initialize");
        // On failure the error's origin is this layer, and the family's initialisation stops here
        // without calling the layers above.
        return initializes ? Protocol::local_initialize() : error(this, "cannot initialize");
    }

    void local_activate() override
    {
        note("activate");
        if (start == Start::at_once)
            Protocol::local_activate();
        else if (start == Start::fails)
            on_deactivate(error(this, "cannot start"));
    }

    void local_deactivate() override
    {
        note("deactivate");
        // When this is false the base call is skipped, so the layers below are not stopped until
        // the test calls on_deactivate on this layer.
        if (stops_at_once)
            Protocol::local_deactivate();
    }

    void message(Packet& p) override
    {
        note("message");
        // Each layer pushes its tag bytes onto the front of the packet before handing it down. The
        // top pushes first, so the bottom's bytes end up leading: top 70 70, then bottom B0, gives
        // "B0 70 70 01 02".
        for (unsigned i = 0; i < header; ++i)
            p.push8(tag);
        transmit(p);
    }

    void receive(Packet& p) override
    {
        note("receive");
        // Pulls this layer's header back off the front in the same count it was pushed. A byte
        // that does not match fails the test, and the layer's name is printed with the failure.
        for (unsigned i = 0; i < header; ++i)
            EXPECT_EQ(p.pull8(), tag) << id;
        on_message(p);
    }

private:
    void note(char const* call) { journal.push_back(std::string(id.name()) + ":" + call); }

    Journal& journal;
    Protocol_name_str const id;
    unsigned const header;
    unsigned char const tag;
};

// The owner of a stack: records what reaches the top and the bottom of it.
class Owner : public ProtocolsFamily {
public:
    // Pairs the layer that reported a deactivation with the status it carried. Failure tests check
    // that the layer is the top one while the status keeps its original origin.
    struct Report {
        Protocol* layer;
        Status status;
    };

    // Records the report first, then calls the ProtocolsFamily handler so the family's own
    // handling of the report still runs.
    void on_activated(Protocol* layer) override
    {
        activated.push_back(layer);
        ProtocolsFamily::on_activated(layer);
    }
    void on_deactivated(Protocol* layer, Status status) override
    {
        deactivated.push_back({layer, status});
        ProtocolsFamily::on_deactivated(layer, status);
    }
    void on_status(Status status) override { statuses.push_back(status); }
    // transmit receives what leaves the bottom layer and on_message receives what reaches the top,
    // both stored as the packet's hex text.
    void transmit(Packet& p) override { wire.push_back(p.text()); }
    void on_message(Packet& p) override { delivered.push_back(p.text()); }

    std::vector<Protocol*> activated;
    std::vector<Report> deactivated;
    std::vector<Status> statuses;
    std::vector<std::string> wire;
    std::vector<std::string> delivered;
};

class Stack : public ::testing::Test {
protected:
    // The list takes ownership of the new Layer: destroying the family deletes it. The cast is
    // valid because add_protocol_tail returns the protocol it was given.
    Layer* add(char const* id, unsigned header = 0, unsigned char tag = 0)
    {
        return add_to(owner, id, header, tag);
    }
    Layer* add_to(ProtocolsList& list, char const* id, unsigned header = 0, unsigned char tag = 0)
    {
        return static_cast<Layer*>(list.add_protocol_tail(new Layer(journal, id, header, tag)));
    }
    // Swapping the journal out empties it, so each check sees only the calls made since the
    // previous take.
    Journal take_journal()
    {
        Journal j;
        j.swap(journal);
        return j;
    }

    Journal journal; // outlives the stack, whose layers note their deletion
    Owner owner;
};

// ---- Activation and deactivation ----

TEST_F(Stack, ActivationStartsTheBottomLayerFirstAndTellsTheOwnerOnce)
{
    add("bottom");
    Layer* top = add("top");
    // The bottom starts first, and its report starts the next layer up. Only the top layer's
    // report reaches the owner, which is why activated holds exactly one entry.
    owner.activate();
    EXPECT_EQ(take_journal(), (Journal{"bottom:activate", "top:activate"}));
    ASSERT_EQ(owner.activated.size(), 1u);
    EXPECT_EQ(owner.activated[0], top);
    EXPECT_TRUE(owner.deactivated.empty());
}

TEST_F(Stack, ALayerThatDoesNotReportEndsTheActivation)
{
    Layer* bottom = add("bottom");
    add("top");
    bottom->start = Layer::Start::never;
    owner.activate();
    EXPECT_EQ(take_journal(), (Journal{"bottom:activate"}));
    EXPECT_TRUE(owner.activated.empty());

    // Coming up later carries on from there.
    bottom->on_activate();
    // The delayed report from the bottom goes on to the next layer, and the top's report then
    // reaches the owner.
    EXPECT_EQ(take_journal(), (Journal{"top:activate"}));
    EXPECT_EQ(owner.activated.size(), 1u);
}

TEST_F(Stack, AddingAtTheHeadPutsTheLayerAtTheBottom)
{
    add("middle");
    // Adding at the head puts the layer below every layer already in the list, so it starts before
    // middle.
    owner.add_protocol_head(new Layer(journal, "bottom"));
    add("top");
    owner.activate();
    EXPECT_EQ(take_journal(), (Journal{"bottom:activate", "middle:activate", "top:activate"}));
}

TEST_F(Stack, DeactivationStopsTheTopLayerFirstAndTheOwnerHearsFromTheBottom)
{
    Layer* bottom = add("bottom");
    add("top");
    // The top stops first and its own report stops the layer below. The owner hears only from the
    // bottom, with a success status whose text is "success" and whose origin is the bottom layer.
    owner.deactivate();
    EXPECT_EQ(take_journal(), (Journal{"top:deactivate", "bottom:deactivate"}));
    ASSERT_EQ(owner.deactivated.size(), 1u);
    Owner::Report const& report = owner.deactivated[0];
    EXPECT_EQ(report.layer, bottom);
    EXPECT_TRUE(object(report.status)->success());
    EXPECT_EQ(object(report.status)->message(), "success");
    EXPECT_EQ(object(report.status)->origin, bottom);
}

TEST_F(Stack, ALayerThatStopsLaterHoldsTheLayersBelow)
{
    add("bottom");
    Layer* top = add("top");
    // The top never reports, so the bottom is never asked to stop and the owner hears nothing
    // until the test reports on the top's behalf.
    top->stops_at_once = false;
    owner.deactivate();
    EXPECT_EQ(take_journal(), (Journal{"top:deactivate"}));
    EXPECT_TRUE(owner.deactivated.empty());

    top->on_deactivate(Status(new Protocol_status_success(top, "success")));
    EXPECT_EQ(take_journal(), (Journal{"bottom:deactivate"}));
    EXPECT_EQ(owner.deactivated.size(), 1u);
}

TEST_F(Stack, AFailureRunsStraightUpWithoutStoppingTheLayersAbove)
{
    Layer* bottom = add("bottom");
    add("middle");
    Layer* top = add("top");
    Status failure = error(bottom, "read error: boom");
    // An error reported by the bottom layer goes to the owner attributed to the top layer, but it
    // is the same status object. No local_deactivate runs anywhere in the stack.
    bottom->on_deactivate(failure);

    EXPECT_TRUE(take_journal().empty()); // nobody was asked to stop
    ASSERT_EQ(owner.deactivated.size(), 1u);
    EXPECT_EQ(owner.deactivated[0].layer, top);
    // Pointer equality shows that the status was passed along, not copied.
    EXPECT_EQ(object(owner.deactivated[0].status), object(failure));
    EXPECT_FALSE(object(failure)->success());
}

TEST_F(Stack, ALayerThatCannotStartFailsUpwards)
{
    Layer* bottom = add("bottom");
    Layer* top = add("top");
    // The failure raised inside activation travels up exactly like the failure in the previous
    // test: nothing is activated and a single report arrives, naming the top layer.
    bottom->start = Layer::Start::fails;
    owner.activate();
    EXPECT_EQ(take_journal(), (Journal{"bottom:activate"}));
    EXPECT_TRUE(owner.activated.empty());
    ASSERT_EQ(owner.deactivated.size(), 1u);
    EXPECT_EQ(owner.deactivated[0].layer, top);
    EXPECT_EQ(object(owner.deactivated[0].status)->message(), "cannot start");
    EXPECT_EQ(object(owner.deactivated[0].status)->origin, bottom);
}

TEST_F(Stack, StatusReportsGoUpToTheOwner)
{
    Layer* bottom = add("bottom");
    add("top");
    Status report = error(bottom, "frame rejected");
    // A status report reaches the owner unchanged and does not deactivate anything.
    bottom->on_status(report);
    ASSERT_EQ(owner.statuses.size(), 1u);
    EXPECT_EQ(object(owner.statuses[0]), object(report));
    EXPECT_TRUE(owner.deactivated.empty());
}

// ---- Packets ----

TEST_F(Stack, PacketsGoDownAndUpThroughEveryLayer)
{
    // The bottom adds one byte B0 and the top adds two bytes 70, so three bytes of header in all.
    add("bottom", 1, 0xB0);
    add("top", 2, 0x70);

    Packet p;
    // Reserves head room for all three header bytes before the payload 01 02 is written.
    owner.prepare_head(p);
    p.put16_b(0x0102);
    owner.message(p);
    EXPECT_EQ(take_journal(), (Journal{"top:message", "bottom:message"}));
    EXPECT_EQ(owner.wire, (std::vector<std::string>{"B0 70 70 01 02"}));
    // The packet given to message is changed in place and ends up holding the same bytes as the
    // wire.
    EXPECT_EQ(p.text(), "B0 70 70 01 02");

    Packet in;
    // reserve_head(0) sets up a buffer with no head room; the incoming bytes are then appended as
    // data.
    in.reserve_head(0);
    for (unsigned char b : {0xB0, 0x70, 0x70, 0x03})
        in.put8(b);
    // The bottom strips B0, the top strips 70 70, and only 03 reaches the owner.
    owner.receive(in);
    EXPECT_EQ(take_journal(), (Journal{"bottom:receive", "top:receive"}));
    EXPECT_EQ(owner.delivered, (std::vector<std::string>{"03"}));
}

TEST_F(Stack, PreparingAPacketReservesTheHeadersOfTheLayersBelow)
{
    Layer* bottom = add("stream", 0);
    Layer* top = add("tpkt", 4);
    // Each case prepares a packet from a different point in the stack. The owner and tpkt both
    // reserve 4 (tpkt 4 + stream 0), while the stream layer alone reserves 0. Head plus tail
    // always totals 65536.
    struct Case {
        Protocol* from;
        char const* expected;
    } const cases[] = {
        {&owner, "head=4, data=0, tail=65532"},
        {top, "head=4, data=0, tail=65532"},
        {bottom, "head=0, data=0, tail=65536"},
    };
    for (Case const& c : cases) {
        Packet p;
        c.from->prepare_head(p);
        std::ostringstream os;
        p.dump(os);
        EXPECT_EQ(os.str(), c.expected);
    }

    Packet p;
    // prepare_tail leaves the whole 65536-byte buffer as head room and nothing at the tail.
    owner.prepare_tail(p);
    std::ostringstream os;
    p.dump(os);
    EXPECT_EQ(os.str(), "head=65536, data=0, tail=0");
}

// A family inside another stack is one layer of it: everything passes through it both ways.
TEST_F(Stack, AFamilyIsOneLayerOfAnOuterStack)
{
    add("wire", 1, 0x11);
    // The inner family sits on top of wire as a single layer, and its own layers are added to its
    // list, not to the owner's.
    ProtocolsFamily* inner = static_cast<ProtocolsFamily*>(owner.add_protocol_tail(new ProtocolsFamily));
    add_to(*inner, "lower", 1, 0x22);
    add_to(*inner, "upper", 1, 0x33);

    owner.activate();
    EXPECT_EQ(take_journal(), (Journal{"wire:activate", "lower:activate", "upper:activate"}));
    // The owner sees the inner family as the activated top; it does not see the inner family's top
    // layer.
    EXPECT_EQ(owner.activated, (std::vector<Protocol*>{inner}));

    Packet p;
    owner.prepare_head(p);
    std::ostringstream os;
    p.dump(os);
    EXPECT_EQ(os.str(), "head=3, data=0, tail=65533");
    p.put8(0x99);
    owner.message(p);
    // upper pushes 33, then lower pushes 22, then wire pushes 11, so the payload 99 leaves last.
    EXPECT_EQ(owner.wire, (std::vector<std::string>{"11 22 33 99"}));

    // Feeding the sent bytes back in strips 11, 22 and 33 in that order and delivers only 99.
    Packet in = p;
    owner.receive(in);
    EXPECT_EQ(owner.delivered, (std::vector<std::string>{"99"}));
    take_journal();

    owner.deactivate();
    // Deactivation runs in reverse through the nested family and ends with one success report to
    // the owner.
    EXPECT_EQ(take_journal(), (Journal{"upper:deactivate", "lower:deactivate", "wire:deactivate"}));
    ASSERT_EQ(owner.deactivated.size(), 1u);
    EXPECT_TRUE(object(owner.deactivated[0].status)->success());
}

// ---- Initialisation ----

TEST_F(Stack, InitialisationRunsFromTheBottomAndStopsAtTheFirstFailure)
{
    add("a");
    Layer* b = add("b");
    add("c");
    // Initialisation runs a, b and c from the bottom up, and the success status carries the text
    // "success".
    Status ok = owner.initialize();
    EXPECT_TRUE(object(ok)->success());
    EXPECT_EQ(object(ok)->message(), "success");
    EXPECT_EQ(take_journal(), (Journal{"a:initialize", "b:initialize", "c:initialize"}));

    b->initializes = false;
    // With b failing, c is never called and the error's origin is b.
    Status failed = owner.initialize();
    EXPECT_FALSE(object(failed)->success());
    EXPECT_EQ(object(failed)->origin, b);
    EXPECT_EQ(take_journal(), (Journal{"a:initialize", "b:initialize"}));
}

// ---- An empty stack, a free layer ----

TEST_F(Stack, AnEmptyFamilyDoesNothing)
{
    // With no layers, activate and deactivate produce no reports at all.
    owner.activate();
    owner.deactivate();
    Packet p;
    owner.prepare_head(p);
    // prepare_head on an empty family leaves the packet without a buffer, so reserve_head(0) must
    // run before put8 can write.
    EXPECT_TRUE(p.null());
    p.reserve_head(0);
    p.put8(1);
    owner.message(p);
    owner.receive(p);
    EXPECT_TRUE(owner.activated.empty());
    EXPECT_TRUE(owner.deactivated.empty());
    EXPECT_TRUE(owner.wire.empty());
    EXPECT_TRUE(owner.delivered.empty());

    // An empty family's initialisation fails with the text "error", and the owner itself is the
    // origin.
    Status s = owner.initialize();
    EXPECT_FALSE(object(s)->success());
    EXPECT_EQ(object(s)->message(), "error");
    EXPECT_EQ(object(s)->origin, &owner);
}

TEST_F(Stack, ReportsOfAFreeLayerGoNowhere)
{
    // The free layer belongs to no list. The journal holds only its local_* calls, and its reports
    // and transmit reach no owner. receive pulls back the 55 that message pushed onto the same
    // packet, so the tag check passes.
    Layer free_layer(journal, "free", 1, 0x55);
    free_layer.activate();
    free_layer.deactivate();
    free_layer.on_status(error(&free_layer, "lost"));
    free_layer.on_deactivate(error(&free_layer, "lost"));
    Packet p;
    free_layer.prepare_head(p);
    p.put8(1);
    free_layer.message(p);
    free_layer.receive(p);
    EXPECT_EQ(take_journal(), (Journal{"free:activate", "free:deactivate", "free:message", "free:receive"}));
}

// ---- Ownership ----

TEST_F(Stack, DestroyingAStackDeletesItsLayersTopFirst)
{
    {
        // Destroying a family deletes its layers from the top down: 3, 2, 1.
        Owner stack;
        add_to(stack, "1");
        add_to(stack, "2");
        add_to(stack, "3");
    }
    EXPECT_EQ(take_journal(), (Journal{"3:deleted", "2:deleted", "1:deleted"}));
}

TEST_F(Stack, DeletingOneLayerLeavesTheOthersLinked)
{
    add("bottom", 1, 0xB0);
    Layer* middle = add("middle", 1, 0x40);
    Layer* top = add("top", 1, 0x70);
    // Deleting a layer directly unlinks it; bottom and top are then linked to each other.
    delete middle;
    EXPECT_EQ(take_journal(), (Journal{"middle:deleted"}));

    owner.activate();
    EXPECT_EQ(take_journal(), (Journal{"bottom:activate", "top:activate"}));
    EXPECT_EQ(owner.activated, (std::vector<Protocol*>{top}));

    Packet p;
    owner.prepare_head(p);
    p.put8(0x01);
    owner.message(p);
    // Only B0 and 70 are pushed; the deleted middle's 40 is gone from the wire.
    EXPECT_EQ(owner.wire, (std::vector<std::string>{"B0 70 01"}));
}

// ---- Names, lookup and statuses ----

TEST(ProtocolName, NullAndStringNames)
{
    Protocol_name_null null_a, null_b;
    Protocol_name_str from_null(nullptr);
    Protocol_name_str tpkt("TPKT"), tpkt_again("TPKT"), other("StrmProtocol");
    Protocol_name_str looks_null("(no name)");

    // A null pointer given to a string name prints "(no name)", yet the name stays a string kind
    // and does not compare equal to a null name.
    EXPECT_STREQ(null_a.name(), "(no name)");
    EXPECT_STREQ(from_null.name(), "(no name)");
    EXPECT_TRUE(null_a.compare(null_b));
    EXPECT_TRUE(tpkt.compare(tpkt_again));
    EXPECT_FALSE(tpkt.compare(other));
    // Different kinds never compare equal, whatever the text.
    EXPECT_FALSE(looks_null.compare(null_a));
    EXPECT_FALSE(null_a.compare(looks_null));
    EXPECT_FALSE(from_null.compare(null_a));
    // compatible holds for two string names even when their text differs, and fails across the two
    // kinds.
    EXPECT_TRUE(tpkt.compatible(other));
    EXPECT_FALSE(tpkt.compatible(null_a));

    std::ostringstream os;
    os << tpkt << '/' << null_a;
    EXPECT_EQ(os.str(), "TPKT/(no name)");
}

TEST(ProtocolInfo, NamesNothingByDefault)
{
    Protocol layer;
    Protocol_name_null null_name;
    EXPECT_STREQ(layer.name().name(), "(no name)");
    // A default Protocol reports a null name, but its compare_name still refuses a null name that
    // would compare equal to that name.
    EXPECT_FALSE(layer.compare_name(null_name));
    std::ostringstream os;
    os << layer;
    layer.protocol_info(os);
    // Between them, the stream operator and protocol_info write "(no name)" exactly once.
    EXPECT_EQ(os.str(), "(no name)");
}

TEST_F(Stack, SearchFindsTheFirstMatchingLayerFromTheBottom)
{
    add("bottom");
    Layer* tpkt = add("TPKT");
    Layer* any = add("any");
    any->matches_any_name = true;
    // search walks from the bottom and returns the first layer whose compare_name accepts the
    // name, so "nothing" finds the any-matching layer. Once that switch is cleared the search
    // finds nothing, and an empty family finds nothing as well.
    EXPECT_EQ(owner.search(Protocol_name_str("TPKT")), tpkt);
    EXPECT_EQ(owner.search(Protocol_name_str("nothing")), any);
    any->matches_any_name = false;
    EXPECT_EQ(owner.search(Protocol_name_str("nothing")), nullptr);
    EXPECT_EQ(Owner().search(Protocol_name_str("TPKT")), nullptr);
}

TEST(ProtocolStatus, TextsAndResults)
{
    Protocol origin;
    // The initialisation error needs only an origin and always reads "error"; the other two
    // statuses carry the text they were given.
    Protocol_status_success success(&origin, "TPKT deactivated");
    Protocol_status_error failure(&origin, "fd not attached");
    Protocol_initialize_error init(&origin);
    struct Case {
        Internal_protocol_status const& status;
        bool success;
        char const* text;
    } const cases[] = {
        {success, true, "TPKT deactivated"},
        {failure, false, "fd not attached"},
        {init, false, "error"},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(c.status.success(), c.success) << c.text;
        EXPECT_EQ(c.status.message(), c.text);
        std::ostringstream os;
        // out writes the message and returns the same stream it was handed.
        EXPECT_EQ(&c.status.out(os), &os);
        EXPECT_EQ(os.str(), c.text);
        EXPECT_EQ(c.status.origin, &origin);
    }
}

TEST(ProtocolDeathTest, ReadingANullStatusEndsTheProcess)
{
    Protocol layer;
    // Passing an empty Status makes the layer read through a null smart pointer, which aborts with
    // the smart pointer's assertion text.
    EXPECT_DEATH(layer.on_deactivate(Status()), "SMART POINTER ASSERTION!");
}

} // namespace
