#include "signalling/hdlc_slot.h"

#include "infra/traces.h"
#include "runtime/ext.h"
#include "server/param_range.h"
#include "signalling/link_reports.h"
#include "signalling/packet_budget.h"

#include <iostream>

TimerSpec<HdlcSlot> const HdlcSlot::TUpdatespec = {&HdlcSlot::OnUpdateTimer, 3000};

// ---------------------------------------------------------------- slot

HdlcSlot::HdlcSlot(LGCP::HdlcParams::ConstRef params)
    : channel(new HDLC),
      trunk(params.get_trunk().getValue() - 1),
      address(static_cast<std::uint16_t>(params.get_address().getValue()))
{
    channel->bind(this);
    channel->trunk(static_cast<unsigned>(params.get_trunk().getValue()));
    channel->logLevel(static_cast<unsigned>(params.get_log().getValue()));
    txQueue.channel(channel.get());
    if (tracing())
        std::clog << ext::header(this) << "trunk=" << trunk << ", address=" << address << std::endl;
    statisticsTimer.set(this);
    batch.select_hdlcPackages();
}

// The channel goes first: nothing it does on closing may reach a slot half taken down.
HdlcSlot::~HdlcSlot()
{
    channel.reset();
}

void HdlcSlot::PutHeader(std::ostream& os) const
{
    os << "HdlcSlot[" << trunk << "/*]" << ": ";
}

bool HdlcSlot::tracing() const
{
    return traces.signalling.hdlc;
}

char const* HdlcSlot::GetName() const
{
    return "hdlc-slot";
}

int HdlcSlot::GetConnectionPriority()
{
    return 1;
}

bool HdlcSlot::IOnOutputStream()
{
    return true;
}

bool HdlcSlot::IOnInputStream()
{
    return true;
}

void HdlcSlot::OnTrunkStatus(unsigned, ACP::TrunkState::NamedNumber const&) {}

// ---- the channel

bool HdlcSlot::IHwConnectTransmitter(Slot& receiver)
{
    if (tracing())
        std::clog << ext::header(this) << "IHwConnectTransmitter" << std::endl;
    SetupChannel(receiver.GetReceiveChannel());
    return true;
}

bool HdlcSlot::IHwConnectReceiver(Slot& source)
{
    if (tracing())
        std::clog << ext::header(this) << "IHwConnectReceiver" << std::endl;
    SetupChannel(source.GetTransmitChannel());
    return true;
}

// Opening the channel joins it to the TDM channel both ways; no switch connection of the slot
// framework's is made besides, so none of the framework's is taken down either: the relay
// takes down the paths of its own opening.
void HdlcSlot::SetupChannel(std::int32_t tdm)
{
    HDLC::Params p = *channel->params();
    p.tdm = tdm;
    p.mode = 1;
    channel->params(p);
    if (tdm != -1)
        ActivateChannel();
}

void HdlcSlot::ActivateChannel()
{
    if (tracing())
        std::clog << ext::header(this) << "Try to activate HDCL, params.tdm = " << channel->params()->tdm << std::endl;
    if (!paths.open(*channel)) {
        OnDeactivated();
        return;
    }
    if (tracing())
        std::clog << ext::header(this) << "HDLC activated successfully" << std::endl;
}

bool HdlcSlot::IHwDisconnectTransmitter(Slot&)
{
    CloseChannel();
    return true;
}

bool HdlcSlot::IHwDisconnectReceiver(Slot&)
{
    CloseChannel();
    return true;
}

// The connection ends: its TDM channel is forgotten (an activate command must not join the
// channel to it again), the paths of the opening go and the channel closes.
void HdlcSlot::CloseChannel()
{
    HDLC::Params p = *channel->params();
    p.tdm = -1;
    channel->params(p);
    paths.release();
    channel->deactivate();
}

bool HdlcSlot::IActivate(TERM::TermActivateParams::ConstRef)
{
    if (tracing())
        std::clog << ext::header(this) << "IActivate" << std::endl;
    ActivateChannel();
    return true;
}

bool HdlcSlot::IDeactivate()
{
    OnUpdateTimer();
    return true;
}

// ---- packages to the channel

bool HdlcSlot::Ioctl(LGCP::IoctlParams::ConstRef params)
{
    if (!params.hdlcPackages_isSelected())
        return false;
    bool allTaken = true;
    std::uint32_t const poolDropsBefore = poolDrops;
    for (LGCP::HdlcPackage::ConstRef package : params.get_hdlcPackages()) {
        std::vector<char> const& body = package.get_body();
        Packet frame;
        bool const built = with_pool_buffer([&] {
            frame.reserve_head(0);
            frame.put16_b(address);
            frame.put8(static_cast<unsigned char>(txCounter << 5 | rxCounter));
            unsigned char* at = frame.put(static_cast<unsigned>(body.size()));
            for (char c : body)
                *at++ = static_cast<unsigned char>(c);
        });
        ++txCounter;
        if (!built) {
            // No packet buffer free: the package is lost like one that finds the queue full.
            ++poolDrops;
            allTaken = false;
            continue;
        }
        if (tracing())
            std::clog << ext::header(this) << "enqueue package: " << std::endl
                      << ext::header(this) << frame << std::endl;
        allTaken = transmitPacket(frame) && allTaken;
    }
    if (poolDrops != poolDropsBefore)
        std::cerr << ext::header(this) << "package dropped: no packet buffer free (" << dropped()
                  << " dropped so far)" << std::endl;
    // The packages that found the queue full went nowhere: the controller must hear so.
    if (!allTaken)
        RefuseCommand(LGCP::ErrorCause::insufficientResources);
    return true;
}

bool HdlcSlot::transmitPacket(Packet& frame)
{
    Admission const a = txQueue.add(frame);
    if (!a && a.firstOfEpisode)
        std::cerr << ext::header(this) << "package dropped: " << a.text() << " (" << txQueue.refused()
                  << " dropped so far)" << std::endl;
    if (txQueue.ready())
        on_hdlc_ready();
    return static_cast<bool>(a);
}

void HdlcSlot::on_hdlc_ready()
{
    txQueue.drain([this](Packet const& sent) {
        if (tracing())
            std::clog << ext::header(this) << "on_hdlc_ready" << std::endl << ext::header(this) << sent << std::endl;
    });
}

void HdlcSlot::on_hdlc_error(HDLC::Notify::Cause::Type)
{
    std::clog << ext::header(this) << "on_hdlc_error" << std::endl;
    // The failed channel is closed: the driver may hand its controller channel to another.
    if (!channel->is_open())
        paths.release();
}

// ---- packages from the channel

void HdlcSlot::on_hdlc_receive(Packet& frame)
{
    if (tracing())
        std::clog << ext::header(this) << "on_hdlc_receive" << std::endl << ext::header(this) << frame << std::endl;
    enqResponce(frame);
    // The second body octet's top bit asks to wait for more. A frame too short to carry it
    // asks for nothing: the batch goes at once.
    bool const more = frame.length() >= 2 && (frame.bytes()[1] & 0x80) != 0;
    if (more) {
        if (!flushTimer.is_running())
            flushTimer.set(flushMs, &HdlcSlot::flushResponce, this);
        return;
    }
    flushTimer.reset();
    flushResponce();
}

void HdlcSlot::enqResponce(Packet& frame)
{
    std::uint16_t const from = frame.pull16_b();
    std::uint8_t const control = frame.pull8();
    if (from != address)
        return;
    rxCounter = static_cast<std::uint8_t>(control >> 5);
    LGCP::HdlcPackage package;
    package.set_body(std::vector<char>(reinterpret_cast<char const*>(frame.bytes()),
                                       reinterpret_cast<char const*>(frame.bytes()) + frame.length()));
    batch.ref_hdlcPackages().push_back(package);
}

void HdlcSlot::flushResponce()
{
    unsigned const n = batch.get_hdlcPackages().size();
    if (tracing())
        std::clog << ext::header(this) << "flushResponce: " << n << std::endl;
    if (n)
        OnIoctlResponse(batch);
    batch.select_hdlcPackages();
}

void HdlcSlot::OnUpdateTimer()
{
    statisticsTimer.set(this);
    SendHdlcLinkInfo(*this, *channel);
}

// ---------------------------------------------------------------- factory

HdlcSlotFactory* HdlcSlotFactory::instance()
{
    static HdlcSlotFactory factory;
    return &factory;
}

char const* HdlcSlotFactory::GetName() const
{
    return "HdlcSlotFactory";
}

Slot* HdlcSlotFactory::INewSlot(LGCP::CreateParams::ConstRef params)
{
    if (traces.signalling.hdlc)
        std::clog << std::endl << std::endl << "HdlcSlotFactory.INewSlot" << std::endl << std::endl << std::endl;
    if (!params.hdlcParams_isSelected())
        return nullptr;
    // The slot counts its trunk from one, and the address fills the frame header's two octets.
    LGCP::HdlcParams::ConstRef const hdlc = params.get_hdlcParams();
    if (!param::inRange("hdlc trunk", hdlc.get_trunk().getValue(), param::linkTrunk) ||
        !param::inRange("hdlc address", hdlc.get_address().getValue(), {0, 0xFFFF}))
        return nullptr;
    return new HdlcSlot(hdlc);
}

void HdlcSlotFactory::Query(LGCP::Resources&) {}

void HdlcSlotFactory::SelfSignal(LGCP::Signal::ConstRef signal)
{
    if (!signal.trunkStatus_isSelected())
        return;
    ACP::TrunkStatus::ConstRef const status = signal.get_trunkStatus();
    for (Slot* slot : slots)
        slot->OnTrunkStatus(static_cast<unsigned>(status.get_trunk().getValue()), status.get_state());
}
