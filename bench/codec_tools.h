// What the controller-message codec programs share (lgcp_codec_bench, lgcp_random_commands):
// payloads as hexadecimal text lines, coding an LGCP::Message as the controller link does, and
// random values made from the types' info records alone.
#pragma once

#include "asn1/kinds.h"

#include <cstdint>
#include <istream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace LGCP {
class Message;
}

namespace codectools {

// ---- hexadecimal text lines

// One line of hex text. Digits in either case; blanks (space, tab, and the carriage return of
// a CRLF file) are ignored anywhere in the line, so "8001 07 18" and "80010718" are the same
// four octets. A line of blanks only is empty.
enum class HexLine { Empty, Octets, OddDigitCount, BadCharacter };

// Fills `octets` for HexLine::Octets; leaves them empty otherwise.
HexLine readHexLine(const std::string& line, std::vector<char>& octets);

// Upper-case pairs separated by one space: "80 01 07 18"; "" for no octets.
std::string toHex(const std::vector<char>& octets);

// ---- the controller link's coding (aligned PER through the coder environment)

bool decodeMessage(const char* begin, const char* end, LGCP::Message& message);
// Appends nothing when the value cannot be encoded.
bool encodeMessage(const ASN1::AbstractData& message, std::vector<char>& octets);

// ---- payload files

// The lines of a payload file that hold a decodable message, and what was wrong with the rest.
struct Payloads {
  std::vector<std::vector<char>> octets;  // one per decodable line, in file order
  unsigned lines = 0;                     // every line read, empty ones included
  unsigned undecodable = 0;               // non-empty lines that are not hex or do not decode
  unsigned firstUndecodableLine = 0;      // 1-based; 0 when every line decodes
};

Payloads readPayloads(std::istream& in);

// The re-encoding of the message on one line in hex, or "ERROR" when the line is not hex text,
// does not decode or its value does not encode again. Empty for an empty line.
std::string echoLine(const std::string& line);

// One echo line per non-empty input line.
void echo(std::istream& in, std::ostream& out);

// ---- random values

// splitmix64: the same numbers for a seed on every platform and library (the standard
// distributions are not specified bit for bit).
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next();
  // Uniform in lo..hi, both included (any lo <= hi).
  std::uint32_t between(std::uint32_t lo, std::uint32_t hi);
  bool coin() { return (next() >> 63) != 0; }

 private:
  std::uint64_t state_;
};

// Fills values with random contents within every constraint of their types, reading nothing but
// the info records: a random known alternative of each CHOICE, OPTIONAL components and extension
// additions present at random, lengths and list sizes within their SIZE ranges (kept short, and
// within what the decoder accepts), numbers within their ranges, enumeration items of the
// schema, characters of the permitted alphabet. Below a few levels every value is kept to its
// smallest form, so recursive types end.
class RandomValues {
 public:
  explicit RandomValues(std::uint64_t seed) : random_(seed) {}

  // False for a kind or constraint that cannot be given a value the decoder takes back; the
  // value is then partly filled and error() says why.
  bool fill(ASN1::AbstractData& value);
  const std::string& error() const { return error_; }

  Random& random() { return random_; }

 private:
  bool fillAt(ASN1::AbstractData& value, unsigned depth);
  bool fillInteger(ASN1::INTEGER& value);
  bool fillEnumerated(ASN1::ENUMERATED& value);
  bool fillObjectIdentifier(ASN1::OBJECT_IDENTIFIER& value);
  bool fillSequence(ASN1::SEQUENCE& value, unsigned depth);
  bool fillChoice(ASN1::CHOICE& value, unsigned depth);
  bool fillList(ASN1::SEQUENCE_OF_Base& value, unsigned depth);
  // A length within the record's SIZE range and `limit`; false when none is.
  bool length(const ASN1::ConstrainedObject& value, unsigned limit, unsigned spread, unsigned& n);
  bool fail(const std::string& why);

  // Nesting levels of the smallest value of each record met so far (see heightOf).
  unsigned heightOf(const void* info);

  Random random_;
  std::map<const void*, unsigned> heights_;
  std::string error_;
};

// Makes LGCP::Message commands: a random alternative of the command CHOICE with random contents,
// seq and slot each present at random. Each command is checked to encode, decode and encode
// again to the same octets before it is handed out.
class RandomCommands {
 public:
  explicit RandomCommands(std::uint64_t seed) : values_(seed) {}

  // The next command's encoding; false with `error` set when it could not be made or does not
  // come back the same.
  bool next(std::vector<char>& octets, std::string& error);

 private:
  RandomValues values_;
};

// The command part of RandomCommands: fills a fresh message.
bool randomCommand(RandomValues& values, LGCP::Message& message);

}  // namespace codectools
