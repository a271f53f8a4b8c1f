// The property the PER decoder's fuzz target checks, shared with the test that replays its
// findings: whatever decodes re-encodes, and that encoding decodes to an equal value.
#pragma once

#include "asn1/per.h"

#include "per_records.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace records {

// Finds a CHOICE holding an alternative beyond its schema: the one thing a decoded value may
// hold that cannot be sent again, since its octets were skipped.
class UnknownSelectionFinder : public ConstVisitor {
 public:
  bool found = false;

 protected:
  bool do_visit(const CHOICE& value) override {
    if (value.isUnknownSelection()) found = true;
    if (const AbstractData* alternative = value.getSelection()) alternative->accept(*this);
    return true;
  }
  bool do_visit(const SEQUENCE_OF_Base& value) override {
    for (const auto& element : value) element->accept(*this);
    return true;
  }
  bool do_visit(const OpenData& value) override {
    if (const AbstractData* data = value.get_data()) data->accept(*this);
    return true;
  }
  bool visitExtensionRoot(const SEQUENCE& value, int index) override { return field(value, index); }
  bool visitKnownExtension(const SEQUENCE& value, int index) override {
    return field(value, index);
  }

 private:
  bool field(const SEQUENCE& value, int index) {
    if (const AbstractData* f = value.getField(static_cast<unsigned>(index))) f->accept(*this);
    return true;
  }
};

// Empty when the property holds for this input, else what went wrong.
inline std::string checkPerRoundTrip(const unsigned char* data, std::size_t size) {
  const char* begin = reinterpret_cast<const char*>(data);
  std::unique_ptr<AbstractData> value(AbstractData::create(&Kinds));
  PERDecoder decoder(begin, begin + size, nullptr);
  if (!value->accept(decoder)) return std::string();

  std::vector<char> octets;
  PEREncoder encoder(octets);
  if (!value->accept(encoder)) {
    UnknownSelectionFinder finder;
    value->accept(finder);
    return finder.found ? std::string() : "a decoded value does not encode";
  }
  std::unique_ptr<AbstractData> again(AbstractData::create(&Kinds));
  PERDecoder second(octets.data(), octets.data() + octets.size(), nullptr);
  if (!again->accept(second)) return "the re-encoded value does not decode";
  if (*again != *value) return "the re-encoded value decodes to another value";
  return std::string();
}

}  // namespace records
