// The property the message decoding fuzz target checks, shared with the test that replays its
// findings: any octets, decoded as the controller link's LGCP::Message and as the agent link's
// MON::Message, either fail to decode, or print, re-encode and decode again to an equal value.
// The one thing a decoded value may hold that cannot be sent again is a CHOICE alternative
// beyond the schema, whose octets the decoder skipped.
#pragma once

#include "messages/LGCP.h"
#include "messages/MON.h"
#include "roundtrip_roots.h"

#include "asn1/printer.h"
#include "asn1/visitor.h"

#include "wire.h"

#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

namespace roundtrip {

// Finds a CHOICE holding an alternative outside the schema anywhere in a value.
class UnknownSelectionFinder : public ASN1::ConstVisitor {
 public:
  bool found = false;

 protected:
  bool do_visit(const ASN1::CHOICE& value) override {
    if (value.isUnknownSelection()) found = true;
    if (const ASN1::AbstractData* alternative = value.getSelection()) alternative->accept(*this);
    return true;
  }
  bool do_visit(const ASN1::SEQUENCE_OF_Base& value) override {
    for (const auto& element : value) element->accept(*this);
    return true;
  }
  bool visitExtensionRoot(const ASN1::SEQUENCE& value, int index) override {
    return field(value, index);
  }
  bool visitKnownExtension(const ASN1::SEQUENCE& value, int index) override {
    return field(value, index);
  }

 private:
  bool field(const ASN1::SEQUENCE& value, int index) {
    if (const ASN1::AbstractData* f = value.getField(static_cast<unsigned>(index))) {
      f->accept(*this);
    }
    return true;
  }
};

// Does nothing with a decoded value.
struct IgnoreDecoded {
  void operator()(const ASN1::AbstractData&) const {}
};

// Empty when the property holds for these octets decoded as a Message, else what went wrong.
// `decoded` sees the value whenever the octets decode (the fuzz target's schema feedback).
template <class Message, class OnDecoded = IgnoreDecoded>
std::string check(const std::vector<char>& octets, OnDecoded&& decoded = OnDecoded()) {
  Message value;
  if (!wire::decode(octets, value)) return std::string();
  decoded(static_cast<const ASN1::AbstractData&>(value));
  // Error and trace lines print what was received.
  std::ostringstream printed;
  printed << value;
  if (!printed.good()) return "a decoded value does not print";

  std::vector<char> again;
  if (!wire::encode(value, again)) {
    UnknownSelectionFinder finder;
    value.accept(finder);
    return finder.found ? std::string() : "a decoded value does not encode";
  }
  Message second;
  if (!wire::decode(again, second)) return "the re-encoded value does not decode";
  if (second != value) return "the re-encoded value decodes to another value";
  return std::string();
}

// Both root types in turn; empty when the property holds for both.
template <class OnDecoded = IgnoreDecoded>
std::string checkMessages(const unsigned char* data, std::size_t size,
                          OnDecoded&& decoded = OnDecoded()) {
  const std::vector<char> octets(data, data + size);
  return roundtriproots::eachRoot(
      [&](auto root) { return check<typename decltype(root)::Type>(octets, decoded); });
}

}  // namespace roundtrip
