/*
 * Simulates the QSIG port by wrapping one MccModel that stands for the D channel, alongside three
 * slots naming the opens that hold the B channels. Opens, reads, writes and write readiness go
 * straight to the wrapped model. onRequest handles the port's own words: it turns the first
 * timeslot request into an MCC allocate and timeslot request made on the asking open. Closing an
 * open frees whatever it holds. command() serves the control socket: it prints the state or hands
 * far-end verbs to the wrapped model for the D channel.
 */
#include "board/sim/dsp_data.h"

#include "board/dsp_data.h"
#include "board/mcc.h"
#include "board/sim/core.h"

#include <cerrno>
#include <ostream>
#include <sstream>

namespace Board {
namespace Sim {

namespace {

std::string error(std::string const& why)
{
    return "error " + why + "\n";
}

} // namespace

DspDataModel::DspDataModel()
{
    // One data channel starting at defaultDChannel, so by default dChannel() is 240 and B channels
    // 0 to 2 sit on 241 to 243.
    frames.firstChannel = defaultDChannel;
    frames.dataChannels = 1;
    frames.briChannels = 0;
    frames.transparentChannels = 0;
}

int DspDataModel::onOpen(Channel& ch)
{
    return frames.onOpen(ch);
}

void DspDataModel::onClose(Channel& ch)
{
    // The frame model is told first, then every slot naming this channel is cleared, so the D
    // channel and its B channels become free to other opens.
    frames.onClose(ch);
    if (dHolder == &ch)
        dHolder = nullptr;
    for (Channel*& holder : bHolders)
        if (holder == &ch)
            holder = nullptr;
}

long DspDataModel::takeDChannel(Channel& ch)
{
    // A repeat request from the holder answers the channel again without allocating twice.
    if (dHolder == &ch)
        return dChannel();
    if (dHolder)
        return -EBUSY;
    // Builds an allocate record as a caller would and sends it through the frame model's own
    // request path, so the D channel gets the same allocation and checks as an MCC data channel.
    mcc_allocate a;
    a.type = MCC_TYPE_DATA;
    a.rxPacketSize = 512;
    a.rxThreshold = 1;
    a.txThreshold = 1;
    std::uint8_t record[mccAllocateSize];
    pack(a, record);
    RequestArg arg;
    arg.record = record;
    arg.isRecord = true;
    // A failed allocate leaves dHolder unset and passes the frame model's error back.
    if (long const r = frames.onRequest(ch, MCC_ALLOCATE, arg); r < 0)
        return r;
    dHolder = &ch;
    // The caller receives the answer of the frame model's timeslot request, made with no argument.
    return frames.onRequest(ch, MCC_TIMESLOT, RequestArg());
}

long DspDataModel::onRequest(Channel& ch, RequestWord word, RequestArg const& arg)
{
    if (word == DspData::qsigTimeslot)
        return takeDChannel(ch);
    if (word != DspData::addBChannel && word != DspData::removeBChannel)
        return -ENOTTY;
    if (!arg.isRecord || !arg.record)
        return -EFAULT;
    std::uint8_t* const record = static_cast<std::uint8_t*>(arg.record);
    // The first word is the B channel number, big-endian; read as signed, 0xFFFFFFFF is -1 and
    // fails with EINVAL.
    std::int32_t const n = static_cast<std::int32_t>(load32be(record));
    if (n < 0 || n >= DspData::bChannels)
        return -EINVAL;
    Channel*& holder = bHolders[static_cast<std::size_t>(n)];
    if (word == DspData::addBChannel) {
        if (holder)
            return -EBUSY;
        holder = &ch;
        // The TDM channel is written into the record's second word: for n = 1 with D channel 240
        // it is 242.
        store32be(record + 4, static_cast<std::uint32_t>(bChannel(n)));
        return 0;
    }
    // A remove by an open that did not add the channel, or of a free channel, fails with ENOENT.
    if (holder != &ch)
        return -ENOENT;
    holder = nullptr;
    return 0;
}

void DspDataModel::onRead(Channel& ch)
{
    frames.onRead(ch);
}

long DspDataModel::onWrite(Channel& ch, std::uint8_t const* data, std::size_t length)
{
    return frames.onWrite(ch, data, length);
}

bool DspDataModel::writeReady(Channel& ch) const
{
    return frames.writeReady(ch);
}

void DspDataModel::inspect(std::ostream& out) const
{
    out << "d-channel " << dChannel() << " ";
    // Queue counters are printed only while an open holds the D channel and the frame model knows
    // that channel.
    if (dHolder) {
        out << "open " << dHolder->id();
        if (MccModel::Info const* i = frames.find(dChannel()))
            out << " to-server=" << i->toServer << " to-far-end=" << i->toFarEnd << " rx-dropped=" << i->rxDropped
                << " tx-blocked=" << i->txBlocked << " line=" << (i->lineConnected ? "connected" : "none");
    } else {
        out << "free";
    }
    out << "\n";
    for (std::int32_t n = 0; n < DspData::bChannels; ++n) {
        out << "b-channel " << n << " tdm " << bChannel(n) << " ";
        if (Channel const* holder = bHolders[static_cast<std::size_t>(n)])
            out << "open " << holder->id();
        else
            out << "free";
        out << "\n";
    }
}

std::string DspDataModel::command(Core& core, std::vector<std::string> const& w, std::string const& directory)
{
    static char const usage[] = "usage: dsp-data [send HEX | take | line]";
    Device* d = core.device(DspData::path);
    DspDataModel* model = d ? dynamic_cast<DspDataModel*>(d->model) : nullptr;
    if (!model)
        return error(std::string("no QSIG port model on ") + DspData::path);
    // With only the command word, the state is printed between an "ok" line and a "." line.
    if (w.size() == 1) {
        std::ostringstream out;
        model->inspect(out);
        return "ok\n" + out.str() + ".\n";
    }
    // Far-end verbs act on the D channel's queues, so they need an open holding it.
    if (!model->dHolder)
        return error("no open holds the D channel");
    std::vector<std::string> const verb(w.begin() + 1, w.end());
    // Without a directory an empty path is passed, and the line socket's path is left empty.
    std::string const linePath = directory.empty() ? std::string() : directory + "/server-dsp-data.sock";
    std::string const answer = model->frames.farEndCommand(model->dChannel(), verb, linePath);
    // An empty answer from the frame model means the verb was not taken, and the usage is returned
    // as the error.
    return answer.empty() ? error(usage) : answer;
}

} // namespace Sim
} // namespace Board
