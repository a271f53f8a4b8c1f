/*
 * Helpers for the LGCP codec benchmarks and tests. Lines of hexadecimal text become octets and
 * octets become text again. Messages are decoded and encoded with PER through a fresh CoderEnv on
 * each call. Random commands are built and checked to come back unchanged. RandomValues fills any
 * value from its type's info record, tells the kind apart by its create function, and caches a
 * height per record so that recursive types still give finite values, while Random supplies every
 * draw.
 */
#include "bench/codec_tools.h"

#include "asn1/coder.h"
#include "asn1/printer.h"
#include "asn1/strings.h"
#include "messages/LGCP.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <iterator>
#include <set>

namespace codectools {

// ---- hexadecimal text lines

namespace {

// Carriage returns are skipped along with spaces and tabs, so a line ending in CRLF reads like one
// ending in LF.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Either letter case is accepted; -1 marks a character that is no hexadecimal digit.
int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Digits pair into octets wherever the blanks fall, so "0A B 1" gives 0x0A, 0xB1. On BadCharacter
// or OddDigitCount the octets are cleared, so callers never see half a line. A line holding only
// blanks is Empty.
HexLine readHexLine(const std::string& line, std::vector<char>& octets) {
  octets.clear();
  octets.reserve(line.size() / 2);
  int high = -1;  // the first digit of an octet, until its second comes
  for (char c : line) {
    if (isBlank(c)) continue;
    const int digit = digitValue(c);
    if (digit < 0) {
      octets.clear();
      return HexLine::BadCharacter;
    }
    if (high < 0) {
      high = digit;
    } else {
      // '7' then 'F' give 0x7F.
      octets.push_back(static_cast<char>(high << 4 | digit));
      high = -1;
    }
  }
  if (high >= 0) {
    octets.clear();
    return HexLine::OddDigitCount;
  }
  return octets.empty() ? HexLine::Empty : HexLine::Octets;
}

// Gives upper-case digit pairs joined by single spaces, so {0x0A, 0xFF} gives "0A FF"; no octets
// give an empty string.
std::string toHex(const std::vector<char>& octets) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(octets.size() * 3);
  for (char c : octets) {
    // The octet is read through unsigned char, so 0xFF gives 255 and the digits F F rather than a
    // negative index.
    const unsigned octet = static_cast<unsigned char>(c);
    if (!text.empty()) text += ' ';
    text += digits[octet >> 4];
    text += digits[octet & 0x0F];
  }
  return text;
}

// ---- coding

bool decodeMessage(const char* begin, const char* end, LGCP::Message& message) {
  ASN1::CoderEnv env;
  env.set_encodingRule(ASN1::CoderEnv::per);
  return ASN1::decode(begin, end, &env, message, true);
}

bool encodeMessage(const ASN1::AbstractData& message, std::vector<char>& octets) {
  ASN1::CoderEnv env;
  env.set_encodingRule(ASN1::CoderEnv::per);
  // The encoding is appended, not written over, so callers pass an empty vector or clear it first,
  // as RandomCommands::next does.
  return ASN1::encode(message, &env, std::back_inserter(octets));
}

// ---- payload files

Payloads readPayloads(std::istream& in) {
  // Every line counts in `lines`, blank ones included. Blank lines are neither kept nor
  // undecodable. Any other line is kept only when it decodes, so a benchmark over `octets` never
  // meets a failing decode.
  Payloads payloads;
  std::string line;
  std::vector<char> octets;
  while (std::getline(in, line)) {
    ++payloads.lines;
    const HexLine form = readHexLine(line, octets);
    if (form == HexLine::Empty) continue;
    LGCP::Message message;
    if (form == HexLine::Octets &&
        decodeMessage(octets.data(), octets.data() + octets.size(), message)) {
      payloads.octets.push_back(octets);
      continue;
    }
    if (payloads.undecodable++ == 0) payloads.firstUndecodableLine = payloads.lines;
  }
  return payloads;
}

// Answers an empty string for a blank line and ERROR for text that is not whole octets or does not
// decode and re-encode. Otherwise it answers the re-encoded message as toHex text.
std::string echoLine(const std::string& line) {
  std::vector<char> octets;
  switch (readHexLine(line, octets)) {
    case HexLine::Empty:
      return std::string();
    case HexLine::Octets:
      break;
    case HexLine::OddDigitCount:
    case HexLine::BadCharacter:
      return "ERROR";
  }
  LGCP::Message message;
  std::vector<char> again;
  if (!decodeMessage(octets.data(), octets.data() + octets.size(), message) ||
      !encodeMessage(message, again))
    return "ERROR";
  return toHex(again);
}

void echo(std::istream& in, std::ostream& out) {
  std::string line;
  while (std::getline(in, line)) {
    const std::string answer = echoLine(line);
    if (!answer.empty()) out << answer << '\n';
  }
}

// ---- random numbers

std::uint64_t Random::next() {
  // The state moves on by a fixed constant on each call, and the sum is mixed by two
  // xor-shift-multiply rounds and a last xor-shift.
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Both ends are inclusive and lo must not exceed hi. The span is taken in 64 bits, so between(0,
// UINT32_MAX) gets a span of 2^32 without wrapping.
std::uint32_t Random::between(std::uint32_t lo, std::uint32_t hi) {
  const std::uint64_t span = std::uint64_t{hi} - lo + 1;
  // Draws above the last whole multiple of the span are drawn again, so that every value
  // is equally likely.
  const std::uint64_t limit = UINT64_MAX - UINT64_MAX % span;
  std::uint64_t draw;
  do {
    draw = next();
  } while (draw >= limit);
  // With lo 5 and hi 7 the span is 3, so the result is 5, 6 or 7.
  return static_cast<std::uint32_t>(lo + draw % span);
}

// ---- random values

namespace {

enum class Kind {
  Null,
  Boolean,
  Integer,
  Enumerated,
  ObjectIdentifier,
  OctetString,
  CharacterString,
  Sequence,
  Choice,
  List,
  Other  // BIT STRING, BMPString, GeneralizedTime, open types: no schema uses them
};

// The kind is told by comparing the record's create function with each class's create function,
// and a record that matches none is Other. An IntegerWithNamedNumber counts as Integer.
Kind kindOf(const void* info) {
  const ASN1::CreateFn create = static_cast<const ASN1::AbstractData::InfoType*>(info)->createFn;
  if (create == &ASN1::Null::create) return Kind::Null;
  if (create == &ASN1::BOOLEAN::create) return Kind::Boolean;
  if (create == &ASN1::INTEGER::create || create == &ASN1::IntegerWithNamedNumber::create)
    return Kind::Integer;
  if (create == &ASN1::ENUMERATED::create) return Kind::Enumerated;
  if (create == &ASN1::OBJECT_IDENTIFIER::create) return Kind::ObjectIdentifier;
  if (create == &ASN1::OCTET_STRING::create) return Kind::OctetString;
  if (create == &ASN1::AbstractString::create) return Kind::CharacterString;
  if (create == &ASN1::SEQUENCE::create) return Kind::Sequence;
  if (create == &ASN1::CHOICE::create) return Kind::Choice;
  if (create == &ASN1::SEQUENCE_OF_Base::create) return Kind::List;
  return Kind::Other;
}

// These casts hold only for a record that kindOf has put in the matching kind.
const ASN1::SEQUENCE::InfoType& sequenceRecord(const void* info) {
  return *static_cast<const ASN1::SEQUENCE::InfoType*>(info);
}
const ASN1::CHOICE::InfoType& choiceRecord(const void* info) {
  return *static_cast<const ASN1::CHOICE::InfoType*>(info);
}
const ASN1::SEQUENCE_OF_Base::InfoType& listRecord(const void* info) {
  return *static_cast<const ASN1::SEQUENCE_OF_Base::InfoType*>(info);
}

// Levels that grow freely (random alternatives, optional components, several list elements);
// deeper values take their smallest form.
constexpr unsigned GrowingLevels = 6;
// Lengths and list sizes above the lower bound of their SIZE range, near the top and deeper.
constexpr unsigned StringSpread = 24;
constexpr unsigned ListSpreadNearTop = 3;
constexpr unsigned ListSpreadDeep = 1;
// The longest string the decoder takes back without the fragmented length form.
constexpr unsigned LongestString = 16383;

constexpr unsigned Endless = UINT_MAX;
unsigned oneMore(unsigned height) { return height == Endless ? Endless : height + 1; }

// The records that a value of `info` may contain, `info` included.
std::vector<const void*> reachableRecords(const void* info) {
  // Walks depth-first with an explicit stack; the seen set lets recursive types end, and null
  // records are skipped. A SEQUENCE adds its root and extension fields, a CHOICE its known
  // selections, and a list its element.
  std::vector<const void*> found;
  std::set<const void*> seen;
  std::vector<const void*> pending{info};
  while (!pending.empty()) {
    const void* record = pending.back();
    pending.pop_back();
    if (!record || !seen.insert(record).second) continue;
    found.push_back(record);
    switch (kindOf(record)) {
      case Kind::Sequence: {
        const auto& r = sequenceRecord(record);
        for (unsigned i = 0; i < r.rootFieldCount + r.extensionFieldCount; ++i)
          pending.push_back(r.fieldInfos[i]);
        break;
      }
      case Kind::Choice: {
        const auto& r = choiceRecord(record);
        for (unsigned i = 0; i < r.knownSelectionCount; ++i) pending.push_back(r.selectionInfos[i]);
        break;
      }
      case Kind::List:
        pending.push_back(listRecord(record).elementInfo);
        break;
      default:
        break;
    }
  }
  return found;
}

// The bounds of a SIZE constraint; `hi` is UINT_MAX when there is none.
void sizeRange(const ASN1::ConstrainedObject::InfoType& r, unsigned& lo, unsigned& hi) {
  // Without a constraint the range is 0..UINT_MAX. A negative lower limit counts as 0, and a
  // LowerBounded type keeps no upper bound.
  lo = 0;
  hi = UINT_MAX;
  if (r.constraintType == ASN1::Unconstrained) return;
  lo = r.lowerLimit > 0 ? static_cast<unsigned>(r.lowerLimit) : 0;
  if (r.constraintType != ASN1::LowerBounded) hi = r.upperLimit;
}

}  // namespace

// The height of a record is the number of nesting levels of its smallest value: 0 for a simple
// kind, one more than the highest mandatory component for a SEQUENCE, one more than the lowest
// alternative for a CHOICE, 1 for a list that may be empty. Recursive records make this a
// fixed point: every new record starts endless and the heights are lowered until none changes.
unsigned RandomValues::heightOf(const void* info) {
  const auto known = heights_.find(info);
  if (known != heights_.end()) return known->second;

  std::map<const void*, unsigned> fresh;
  for (const void* record : reachableRecords(info)) {
    // Only records with no settled height take part in the fixed point, and each starts Endless.
    if (heights_.count(record) == 0) fresh[record] = Endless;
  }
  const auto height = [&](const void* record) {
    const auto settled = heights_.find(record);
    return settled != heights_.end() ? settled->second : fresh.at(record);
  };
  // Heights only fall, and every pass that lowers one is followed by another, so the loop ends.
  // For example, a SEQUENCE whose one mandatory field is a SIZE(0..MAX) list of itself settles at
  // 1 for the list and 2 for the SEQUENCE. One whose mandatory field is itself stays Endless,
  // because oneMore keeps Endless.
  for (bool changed = true; changed;) {
    changed = false;
    for (auto& [record, current] : fresh) {
      unsigned h = 0;
      switch (kindOf(record)) {
        case Kind::Sequence: {
          const auto& r = sequenceRecord(record);
          for (unsigned i = 0; i < r.rootFieldCount; ++i) {
            // Optional and extension fields can be left out, so only mandatory root fields raise
            // the height.
            if (r.fieldIds[i] < 0) h = std::max(h, height(r.fieldInfos[i]));
          }
          h = oneMore(h);
          break;
        }
        case Kind::Choice: {
          const auto& r = choiceRecord(record);
          h = Endless;
          for (unsigned i = 0; i < r.knownSelectionCount; ++i)
            h = std::min(h, height(r.selectionInfos[i]));
          h = oneMore(h);
          break;
        }
        case Kind::List: {
          const auto& r = listRecord(record);
          unsigned lo, hi;
          sizeRange(r.constraint, lo, hi);
          // A list that may be empty has height 1 whatever its element; any other list is one more
          // than its element.
          h = lo == 0 ? 1 : oneMore(height(r.elementInfo));
          break;
        }
        default:
          break;
      }
      if (h < current) {
        current = h;
        changed = true;
      }
    }
  }
  // Every record settled here is kept, not only `info`, so later calls for those records are plain
  // look-ups.
  heights_.insert(fresh.begin(), fresh.end());
  return heights_.at(info);
}

// Keeps the reason for error() and answers false, so callers can write return fail(...).
bool RandomValues::fail(const std::string& why) {
  error_ = why;
  return false;
}

bool RandomValues::fill(ASN1::AbstractData& value) {
  error_.clear();
  // error_ is cleared first so that error() speaks only of this call. A type with no finite value
  // is refused before anything is filled.
  if (heightOf(value.info()) == Endless)
    return fail("a type whose every value contains itself has no value to make");
  return fillAt(value, 0);
}

bool RandomValues::fillAt(ASN1::AbstractData& value, unsigned depth) {
  switch (kindOf(value.info())) {
    case Kind::Null:
      return true;
    case Kind::Boolean:
      static_cast<ASN1::BOOLEAN&>(value) = random_.coin();
      return true;
    case Kind::Integer:
      return fillInteger(static_cast<ASN1::INTEGER&>(value));
    case Kind::Enumerated:
      return fillEnumerated(static_cast<ASN1::ENUMERATED&>(value));
    case Kind::ObjectIdentifier:
      return fillObjectIdentifier(static_cast<ASN1::OBJECT_IDENTIFIER&>(value));
    case Kind::OctetString: {
      auto& octets = static_cast<ASN1::OCTET_STRING&>(value);
      unsigned n;
      // The length comes from the SIZE range, capped at LongestString, and each octet is any value
      // from 0 to 255.
      if (!length(octets, LongestString, StringSpread, n)) return false;
      octets.resize(n);
      for (char& c : octets) c = static_cast<char>(random_.between(0, 255));
      return true;
    }
    case Kind::CharacterString: {
      auto& text = static_cast<ASN1::AbstractString&>(value);
      // Characters are drawn from the type's permitted set, which must hold at least one
      // character.
      const unsigned alphabet = text.getCharacterSetSize();
      if (alphabet == 0 || text.getCharacterSet() == nullptr)
        return fail("a character string type without permitted characters");
      unsigned n;
      if (!length(text, LongestString, StringSpread, n)) return false;
      text.resize(n);
      for (char& c : text)
        c = static_cast<char>(text.getCharacterSet()[random_.between(0, alphabet - 1)]);
      return true;
    }
    case Kind::Sequence:
      return fillSequence(static_cast<ASN1::SEQUENCE&>(value), depth);
    case Kind::Choice:
      return fillChoice(static_cast<ASN1::CHOICE&>(value), depth);
    case Kind::List:
      return fillList(static_cast<ASN1::SEQUENCE_OF_Base&>(value), depth);
    case Kind::Other:
      break;
  }
  return fail("no random value for a value of tag " + std::to_string(value.getTag()));
}

// Bounded ranges: the bounds themselves now and then, else any value between. Unconstrained:
// a random width of one to four octets, so that every length of the encoding occurs.
bool RandomValues::fillInteger(ASN1::INTEGER& value) {
  const ASN1::ConstrainedObject::InfoType& r = *value.info();
  const std::int64_t lo = r.lowerLimit;
  switch (r.constraintType) {
    case ASN1::Bounded:
    case ASN1::Extendable: {
      // A negative lower bound makes the range signed; a non-negative one unsigned.
      const std::int64_t hi =
          lo < 0 ? static_cast<std::int64_t>(static_cast<std::int32_t>(r.upperLimit))
                 : static_cast<std::int64_t>(r.upperLimit);
      if (hi < lo) return fail("an INTEGER type with an empty range");
      const std::uint32_t span = static_cast<std::uint32_t>(hi - lo);
      std::uint32_t offset;
      // One draw in eight takes the lower bound and one takes the upper bound. The other six take
      // any value in the range, bounds included.
      switch (random_.between(0, 7)) {
        case 0:
          offset = 0;
          break;
        case 1:
          offset = span;
          break;
        default:
          offset = random_.between(0, span);
      }
      // With lo -10 and an upper limit that reads -5 as int32, span is 5, and an offset of 2 gives
      // -8.
      value.setValue(static_cast<int>(static_cast<std::uint32_t>(lo + offset)));
      return true;
    }
    case ASN1::LowerBounded: {
      // Adds up to 65535 to lo, held at INT_MAX.
      const std::int64_t v = std::min<std::int64_t>(lo + random_.between(0, 0xFFFF), INT_MAX);
      value.setValue(static_cast<int>(v));
      return true;
    }
    case ASN1::Unconstrained: {
      const unsigned bits = 8 * random_.between(1, 4);
      const std::uint32_t word = static_cast<std::uint32_t>(random_.next());
      // Sign-extends the low `bits` bits.
      const unsigned shift = 32 - bits;
      // With 8 bits the shift is 24: a low octet 0x80 moves to the top and comes back as -128, so
      // one-octet values lie in -128..127.
      value.setValue(static_cast<int>(word << shift) >> shift);
      return true;
    }
  }
  return fail("an INTEGER type of unknown constraint " + std::to_string(r.constraintType));
}

// An item of the schema whose number the encoder can write (0..maxValue); an item with a
// negative number exists in the schema but cannot travel.
bool RandomValues::fillEnumerated(ASN1::ENUMERATED& value) {
  const ASN1::ENUMERATED::InfoType& r = *value.info();
  std::vector<int> numbers;
  for (unsigned i = 0; r.names != nullptr && i < r.nameCount; ++i) {
    const std::string item = r.names[i];
    // Only the part of each entry before any '=' goes to setFromName. That call writes into
    // `value`, which is why setFromInt sets it again at the end. Numbers outside 0..maxValue are
    // left out.
    if (!value.setFromName(item.substr(0, item.find('=')))) continue;
    if (value.asInt() >= 0 && value.asInt() <= r.maxValue) numbers.push_back(value.asInt());
  }
  if (numbers.empty()) return fail("an ENUMERATED type without an item that can be encoded");
  value.setFromInt(numbers[random_.between(0, static_cast<std::uint32_t>(numbers.size() - 1))]);
  return true;
}

// Two to seven arcs; the first two within what their combined first subidentifier allows.
bool RandomValues::fillObjectIdentifier(ASN1::OBJECT_IDENTIFIER& value) {
  value = ASN1::OBJECT_IDENTIFIER(value.info());
  const std::uint32_t first = random_.between(0, 2);
  value.append(first);
  value.append(first < 2 ? random_.between(0, 39) : random_.between(0, 175));
  for (unsigned n = random_.between(0, 5); n > 0; --n) {
    const unsigned bits = random_.between(1, 32);
    // Takes the top `bits` bits of a 64-bit draw, so arcs of every width from 1 to 32 bits occur;
    // with 1 bit the arc is 0 or 1.
    value.append(static_cast<std::uint32_t>(random_.next() >> (64 - bits)));
  }
  return true;
}

// The range is capped at `limit`, and a lower bound beyond the cap fails. The draw runs from lo to
// lo + spread, or to hi when the range is narrower. SIZE(2..100) with spread 24 gives 2..26,
// SIZE(2..10) gives 2..10, and spread 0 always gives lo.
bool RandomValues::length(const ASN1::ConstrainedObject& value, unsigned limit, unsigned spread,
                          unsigned& n) {
  unsigned lo, hi;
  sizeRange(*value.info(), lo, hi);
  hi = std::min(hi, limit);
  if (lo > hi) {
    return fail("a SIZE range from " + std::to_string(lo) + " lies beyond what can be decoded (" +
                std::to_string(limit) + ")");
  }
  n = random_.between(lo, hi - lo > spread ? lo + spread : hi);
  return true;
}

bool RandomValues::fillSequence(ASN1::SEQUENCE& value, unsigned depth) {
  const ASN1::SEQUENCE::InfoType& r = *value.info();
  // Down to depth 5 each optional and extension field is present on a coin toss; from depth 6
  // every one is left out.
  const bool grow = depth < GrowingLevels;
  for (unsigned i = 0; i < r.rootFieldCount + r.extensionFieldCount; ++i) {
    const bool root = i < r.rootFieldCount;
    // Mandatory root fields are always filled, through the object that getField returns.
    if (root && r.fieldIds[i] < 0) {
      ASN1::AbstractData* field = value.getField(i);
      if (field == nullptr) return fail(std::string("no object for ") + r.fieldNames[i]);
      if (!fillAt(*field, depth + 1)) return false;
      continue;
    }
    const unsigned id =
        root ? static_cast<unsigned>(r.fieldIds[i]) : r.optionalFieldCount + (i - r.rootFieldCount);
    if (!grow || !random_.coin()) {
      // Fields left out are removed, so earlier contents of `value` do not stay present.
      value.removeOptionalField(id);
      continue;
    }
    ASN1::AbstractData* field = value.includeOptionalField(id, i);
    if (field == nullptr) return fail(std::string("no object for ") + r.fieldNames[i]);
    if (!fillAt(*field, depth + 1)) return false;
  }
  return true;
}

// Any alternative that has a value while the tree may grow; then one of the lowest, so that
// the value ends.
bool RandomValues::fillChoice(ASN1::CHOICE& value, unsigned depth) {
  const ASN1::CHOICE::InfoType& r = *value.info();
  const bool grow = depth < GrowingLevels;
  unsigned lowest = Endless;
  for (unsigned i = 0; i < r.knownSelectionCount; ++i)
    lowest = std::min(lowest, heightOf(r.selectionInfos[i]));
  std::vector<unsigned> candidates;
  for (unsigned i = 0; i < r.knownSelectionCount; ++i) {
    const unsigned h = heightOf(r.selectionInfos[i]);
    // Endless alternatives are never taken. From depth 6 only the lowest alternatives remain, and
    // the CHOICE's height is one more than theirs, so each deep step goes into a lower height and
    // the value ends.
    if (h != Endless && (grow || h == lowest)) candidates.push_back(i);
  }
  if (candidates.empty()) return fail("a CHOICE type without an alternative that has a value");
  const unsigned index = candidates[random_.between(0, candidates.size() - 1)];
  ASN1::AbstractData* selected = value.setSelection(
      static_cast<int>(index), ASN1::AbstractData::create(r.selectionInfos[index]));
  if (selected == nullptr) return fail(std::string("no object for ") + r.selectionNames[index]);
  return fillAt(*selected, depth + 1);
}

bool RandomValues::fillList(ASN1::SEQUENCE_OF_Base& value, unsigned depth) {
  const bool grow = depth < GrowingLevels;
  unsigned n;
  // Allows up to 3 elements above the lower bound at depths 0..2 and up to 1 at depths 3..5.
  // Deeper lists get exactly the lower bound, and every length is capped at MaximumArraySize.
  if (!length(value, ASN1::MaximumArraySize,
              grow ? (depth < 3 ? ListSpreadNearTop : ListSpreadDeep) : 0, n))
    return false;
  value.clear();
  value.resize(n);
  // A size short of n after resize means an element object was not made.
  if (value.size() != n) return fail("no object for a list element");
  for (auto& element : value) {
    if (!fillAt(*element, depth + 1)) return false;
  }
  return true;
}

// ---- random commands

bool randomCommand(RandomValues& values, LGCP::Message& message) {
  // set_seq and set_slot are called only when their coin comes up true, while the command under
  // set_pdu is always filled.
  if (values.random().coin() && !values.fill(message.set_seq())) return false;
  if (values.random().coin() && !values.fill(message.set_slot().kind())) return false;
  return values.fill(message.set_pdu().select_command().kind());
}

// Encodes a random command, decodes the octets and encodes again; the second encoding must match
// the first octet for octet. Each failure puts its reason in `error`, with the hex text and the
// command in value notation where they exist.
bool RandomCommands::next(std::vector<char>& octets, std::string& error) {
  octets.clear();
  LGCP::Message message;
  if (!randomCommand(values_, message)) {
    error = values_.error();
    return false;
  }
  if (!encodeMessage(message, octets)) {
    error = "a command that does not encode: " + ASN1::asValueNotation(message);
    return false;
  }
  LGCP::Message decoded;
  std::vector<char> again;
  if (!decodeMessage(octets.data(), octets.data() + octets.size(), decoded)) {
    error = "a command whose encoding does not decode: " + toHex(octets) + "\n" +
            ASN1::asValueNotation(message);
    return false;
  }
  if (!encodeMessage(decoded, again) || again != octets) {
    error = "a command that does not come back the same: " + toHex(octets) + " came back as " +
            (again.empty() ? std::string("nothing") : toHex(again)) + "\n" +
            ASN1::asValueNotation(message);
    return false;
  }
  return true;
}

}  // namespace codectools
