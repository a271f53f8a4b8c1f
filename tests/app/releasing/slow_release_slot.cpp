// A slot type for the end-to-end tests only, built into a copy of the server program (never into
// the server itself): a TDM channel whose release waits, as a slot waiting for its child process
// does, so that a controller can meet a slot whose destroy is under way.
//
// An `spi-tdm` create, which no factory of the server takes, makes one on switch channel
// `channel` (below 1000), or on `channel` - 1000 for one whose teardown completes at once.
//  - A slot of the first kind answers a teardown request with "later" and finishes when another
//    slot of this type is deactivated, or when one of the second kind is torn down.
//  - A slot of the second kind finishes every release still waiting, and then its own, from
//    inside its teardown request.
// Activate, user data and ioctl are refused, and so is the deactivation of a slot whose own
// release is waiting.

#include "server/slot.h"
#include "server/slot_factory.h"

#include <algorithm>
#include <vector>

namespace {

class SlowReleaseFactory;

class SlowReleaseSlot : public Slot {
public:
    SlowReleaseSlot(SlowReleaseFactory& factory, int channel, bool atOnce)
        : owner(factory), channel(channel), atOnce(atOnce)
    {
    }
    ~SlowReleaseSlot() override;

    bool IBeforeDestroy() override;
    bool IDeactivate() override;
    bool IOnOutputStream() override { return true; }
    bool IOnInputStream() override { return true; }
    int IGetTransmitChannel() override { return channel; }
    int IGetReceiveChannel() override { return channel; }
    char const* GetName() const override { return "slow"; }

private:
    SlowReleaseFactory& owner;
    int const channel;
    bool const atOnce;
};

class SlowReleaseFactory : public SlotFactory {
public:
    char const* GetName() const override { return "SlowRelease"; }

    Slot* INewSlot(LGCP::CreateParams::ConstRef params) override
    {
        if (!params.spi_tdm_isSelected())
            return nullptr;
        int const channel = static_cast<int>(params.get_spi_tdm().get_channel().getValue());
        if (channel < 0)
            return nullptr;
        return new SlowReleaseSlot(*this, channel % 1000, channel >= 1000);
    }

    void Query(LGCP::Resources&) override {}

    void Wait(Slot* slot) { waiting.push_back(slot); }
    void Forget(Slot* slot) { waiting.erase(std::remove(waiting.begin(), waiting.end(), slot), waiting.end()); }

    // Every waiting release but `except`'s finishes.
    void FinishWaiting(Slot* except)
    {
        std::vector<Slot*> finishing;
        finishing.swap(waiting);
        for (Slot* slot : finishing) {
            if (slot == except)
                waiting.push_back(slot);
            else
                slot->on_release(); // deletes it
        }
    }

private:
    std::vector<Slot*> waiting;
};

SlowReleaseSlot::~SlowReleaseSlot()
{
    // Deleted without finishing (the controller left): nothing may point here any more.
    owner.Forget(this);
}

bool SlowReleaseSlot::IBeforeDestroy()
{
    if (!atOnce) {
        owner.Wait(this);
        return false;
    }
    owner.FinishWaiting(this);
    on_release();
    return false;
}

bool SlowReleaseSlot::IDeactivate()
{
    if (is_releasing())
        return false;
    owner.FinishWaiting(this);
    return true;
}

SlowReleaseFactory slowReleaseFactory;

} // namespace
