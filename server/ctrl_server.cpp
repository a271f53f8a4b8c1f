#include "server/ctrl_server.h"

#include "server/ctrl_service.h"

#include "asn1/coder.h"
#include "asn1/printer.h"
#include "runtime/ext.h"

#include <algorithm>
#include <iostream>
#include <iterator>

CtrlSrv::Server ctrlServer;

namespace CtrlSrv {

namespace {

// Bytes of a payload that does not decode shown in the log.
constexpr unsigned dumpLimit = 256;

} // namespace

Server::~Server()
{
    Deactivate();
}

void Server::Bind(Service* service)
{
    services.push_back(service);
    service->server = this;
}

void Server::Activate(std::unique_ptr<Control::Service> fresh)
{
    Deactivate();
    link = std::move(fresh);
    if (!link)
        return;
    link->service_name("server");
    link->Bind(this);
    link->Activate();
}

void Server::Deactivate()
{
    if (!link)
        return;
    link->Deactivate();
    // The link reports nothing once deactivated, so the services hear it from here.
    OnDisconnect();
    link->UnBind();
    link.reset();
}

void Server::OnConnect()
{
    std::clog << ext::header(this) << "controller connect." << std::endl;
    if (droppedSignals != 0) {
        std::clog << ext::header(this) << droppedSignals << " signals dropped while no controller was connected."
                  << std::endl;
        droppedSignals = 0;
    }
    for (size_t i = 0; i < services.size(); ++i)
        services[i]->OnConnect();
}

void Server::OnDisconnect()
{
    for (size_t i = 0; i < services.size(); ++i)
        services[i]->OnDisconnect();
}

void Server::OnMessage(char const* data, int length)
{
    ASN1::CoderEnv env;
    env.set_encodingRule(ASN1::CoderEnv::per);
    LGCP::Message message;
    // An empty frame comes as no bytes at all, and no message is that short.
    if (length > 0 && ASN1::decode(data, data + length, &env, message, true)) {
        OnMessage(message);
    } else {
        std::cerr << ext::header(this) << "receive fail: decode error!" << std::endl;
        // The start of a payload tells what went wrong; the whole of a long one would put three
        // times its size into the log for every frame a faulty controller sends.
        unsigned const total = length > 0 ? static_cast<unsigned>(length) : 0u;
        unsigned const shown = std::min(total, dumpLimit);
        std::cerr << " msg: " << ext::hex(data, shown);
        if (shown < total)
            std::cerr << "... (" << total << " bytes, first " << shown << " shown)";
        std::cerr << std::endl;
    }
    slot = -1;
}

void Server::OnMessage(LGCP::Message const& message)
{
    responseState = Unanswered;
    seqPresent = message.seq_isPresent();
    if (seqPresent)
        seq = message.get_seq().getValue();

    LGCP::PDU::ConstRef pdu = message.get_pdu();
    if (!pdu.command_isSelected()) {
        // The controller never sends responses or signals; no service sees them.
        slot = -1;
        Error(LGCP::ErrorCause::unexpectedMsgType);
        return;
    }

    slot = -1;
    if (message.slot_isPresent()) {
        unsigned const value = message.get_slot().getValue();
        if (value > 1023) {
            Error(LGCP::ErrorCause::invalidSlot);
            return;
        }
        slot = static_cast<int>(value);
    }

    LGCP::Command::ConstRef command = pdu.get_command();
    bool taken = false;
    for (size_t i = 0; i < services.size() && !taken; ++i)
        taken = services[i]->OnCommand(command);

    if (!taken) {
        Error(LGCP::ErrorCause::unexpectedMsgType);
    } else if (responseState == Unanswered) {
        std::cerr << ext::header(this) << "software error: server do NOT send ack!!!" << std::endl;
        Error(LGCP::ErrorCause::internal);
    }
}

void Server::Success()
{
    if (responseState != Unanswered)
        return;
    LGCP::Message answer;
    AssignSeq(answer);
    AssignSlot(answer);
    answer.set_pdu().select_response().select_success();
    SendMsg(answer);
    responseState = Answered;
}

void Server::Error(LGCP::ErrorCause::NamedNumber cause)
{
    if (responseState == ErrorSent)
        return;
    LGCP::Message answer;
    AssignSeq(answer);
    AssignSlot(answer);
    answer.set_pdu().select_response().select_error(cause);
    SendMsg(answer);
    responseState = ErrorSent;
}

int Server::delayResponse()
{
    responseState = Answered;
    return seq;
}

void Server::delayedSuccess(unsigned answerSlot, unsigned answerSeq)
{
    LGCP::Message answer;
    answer.set_seq(static_cast<int>(answerSeq));
    answer.set_slot(answerSlot);
    answer.set_pdu().select_response().select_success();
    SendMsg(answer);
}

void Server::SendSignal(LGCP::Signal::ConstRef signal)
{
    LGCP::Message message;
    AssignSlot(message);
    message.set_pdu().select_signal(signal);
    SendMsg(message);
}

void Server::SendSignal(unsigned signalSlot, LGCP::Signal::ConstRef signal)
{
    LGCP::Message message;
    message.set_slot(signalSlot);
    message.set_pdu().select_signal(signal);
    SendMsg(message);
}

bool Server::CheckServerConnection(bool& connected) const
{
    if (!link)
        return false;
    connected = link->IsConnected();
    return true;
}

void Server::OnHeartbeatTimeout()
{
    if (link)
        link->Disconnect();
}

void Server::PutHeader(std::ostream& os) const
{
    if (!link)
        os << "ctrl [null]: ";
    else if (link->IsConnected())
        os << "ctrl [" << link->GetAddr() << "]: ";
    else
        os << "ctrl [not connected]: ";
}

void Server::AssignSeq(LGCP::Message& message) const
{
    if (seqPresent)
        message.set_seq(seq);
}

void Server::AssignSlot(LGCP::Message& message) const
{
    if (slot != -1)
        message.set_slot(static_cast<unsigned>(slot));
}

void Server::SendMsg(LGCP::Message& message)
{
    // The buffer of the last answer is used again, which saves an allocation per answer. It is
    // taken out while in use, so that a send that came back here would get a fresh one.
    std::vector<char> bytes = std::move(encoded);
    bytes.clear();
    bytes.reserve(200);
    ASN1::CoderEnv env;
    env.set_encodingRule(ASN1::CoderEnv::per);
    if (!ASN1::encode(message, &env, std::back_inserter(bytes))) {
        // The text as far as it prints: a value that does not encode may not print whole
        // either, and a failed print would leave the error stream failed for good.
        std::cerr << ext::header(this) << "send fail: encode error!" << ASN1::asValueNotation(message) << std::endl;
    } else if (!link) {
        std::cerr << ext::header(this) << "send fail: Service not attached!" << std::endl;
    } else if (message.get_pdu().signal_isSelected() && !link->IsConnected()) {
        // The periodic signals go on while nobody listens (trunk status every second): a line
        // each would flood the log, so there is one for the whole wait and a count at its end.
        if (droppedSignals++ == 0)
            std::clog << ext::header(this) << "no controller: signals are dropped until one connects." << std::endl;
    } else {
        link->Send(bytes.data(), static_cast<int>(bytes.size()));
    }
    encoded = std::move(bytes);
}

} // namespace CtrlSrv
