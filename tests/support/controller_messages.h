// Controller messages as the tests carry them: commands built, the aligned PER body of an
// LGCP::Message in a std::string, and a message summed up in one line ("seq 7, no slot,
// success").
#pragma once

#include "asn1/printer.h"
#include "messages/LGCP.h"
#include "tests/messages/wire.h"

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

// Value notation on one line: "{ value 1, timeout 3000 }".
inline std::string oneLine(std::string const& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            c = ' ';
        if (c == ' ' && !out.empty() && out.back() == ' ')
            continue;
        out += c;
    }
    return out;
}

// A command message; seq and slot are left out when negative.
inline LGCP::Message command(int seq, int slot, std::function<void(LGCP::Command::Ref)> const& select)
{
    LGCP::Message m;
    if (seq >= 0)
        m.set_seq(seq);
    if (slot >= 0)
        m.set_slot(static_cast<unsigned>(slot));
    select(m.set_pdu().select_command());
    return m;
}

// Empty when the message cannot be encoded.
inline std::string encodeMessage(LGCP::Message const& message)
{
    std::vector<char> out;
    wire::encode(message, out);
    return std::string(out.begin(), out.end());
}

inline bool decodeMessage(std::string const& body, LGCP::Message& message)
{
    return wire::decode(std::vector<char>(body.begin(), body.end()), message);
}

// "seq 7, no slot, success", "no seq, slot 5, error unexpectedMsgType", "no seq, slot 3, signal
// activated"; a PDU that is no answer or signal is written in value notation. The slots' stream
// signals are told apart by describe() below.
inline std::string summary(LGCP::Message const& m)
{
    std::ostringstream os;
    if (m.seq_isPresent())
        os << "seq " << m.get_seq().getValue();
    else
        os << "no seq";
    if (m.slot_isPresent())
        os << ", slot " << m.get_slot().getValue();
    else
        os << ", no slot";
    LGCP::PDU::ConstRef pdu = m.get_pdu();
    if (pdu.response_isSelected() && pdu.get_response().success_isSelected())
        os << ", success";
    else if (pdu.response_isSelected() && pdu.get_response().error_isSelected())
        os << ", error " << pdu.get_response().get_error();
    else if (pdu.signal_isSelected())
        os << ", signal " << LGCP::Signal::theInfo.selectionNames[pdu.get_signal().kind().currentSelection()];
    else
        os << ", " << pdu;
    return os.str();
}

// A stream's text: "active 8197" or "inactive".
inline std::string streamText(LGCP::Stream::ConstRef stream)
{
    if (stream.active_isSelected())
        return "active " + std::to_string(stream.get_active().getValue());
    return "inactive";
}

// The summary, with the channel of the stream signals: "no seq, slot 1, signal transmitter
// active 37".
inline std::string describe(LGCP::Message const& m)
{
    std::string text = summary(m);
    LGCP::PDU::ConstRef pdu = m.get_pdu();
    if (pdu.signal_isSelected()) {
        LGCP::Signal::ConstRef signal = pdu.get_signal();
        if (signal.transmitter_isSelected())
            text += " " + streamText(signal.get_transmitter());
        else if (signal.receiver_isSelected())
            text += " " + streamText(signal.get_receiver());
    }
    return text;
}

} // namespace testsupport
