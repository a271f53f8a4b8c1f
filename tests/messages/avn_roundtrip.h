// The property the value-notation fuzz target checks, shared with the test that replays its
// findings: any text, parsed as the controller link's LGCP::Message and as the agent link's
// MON::Message, either fails to parse, or prints, and that text parses again to an equal value
// and prints again to the same text.
#pragma once

#include "messages/LGCP.h"
#include "messages/MON.h"
#include "roundtrip_roots.h"

#include "asn1/avn_parser.h"
#include "asn1/printer.h"

#include <cstddef>
#include <sstream>
#include <string>

namespace avnroundtrip {

// Does nothing with a parsed value.
struct IgnoreParsed {
  void operator()(const ASN1::AbstractData&) const {}
};

// The trace form of a value; false when it cannot be printed.
inline bool print(const ASN1::AbstractData& value, std::string& text) {
  std::ostringstream out;
  out << value;
  text = out.str();
  return out.good();
}

// Empty when the property holds for this text parsed as a Message, else what went wrong.
// `parsed` sees the value whenever the text parses (the fuzz target's schema feedback).
template <class Message, class OnParsed = IgnoreParsed>
std::string check(const std::string& text, OnParsed&& parsed = OnParsed()) {
  Message value;
  if (!ASN1::setFromValueNotation(value, text)) return std::string();
  parsed(static_cast<const ASN1::AbstractData&>(value));

  std::string printed;
  if (!print(value, printed)) return "a parsed value does not print";
  Message again;
  if (!ASN1::setFromValueNotation(again, printed)) return "the printed text does not parse";
  if (again != value) return "the printed text parses to another value";
  std::string reprinted;
  if (!print(again, reprinted) || reprinted != printed)
    return "the value parsed back prints another text";
  return std::string();
}

// Both root types in turn; empty when the property holds for both.
template <class OnParsed = IgnoreParsed>
std::string checkMessages(const unsigned char* data, std::size_t size,
                          OnParsed&& parsed = OnParsed()) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  return roundtriproots::eachRoot(
      [&](auto root) { return check<typename decltype(root)::Type>(text, parsed); });
}

}  // namespace avnroundtrip
