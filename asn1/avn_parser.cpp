// The value-notation parser and the stream extraction of values.
#include "asn1/avn_parser.h"

#include <cwchar>
#include <memory>
#include <new>
#include <sstream>

namespace ASN1 {

namespace {

constexpr int EndOfInput = std::char_traits<char>::eof();

// Raw text between quotes, before conversion: room for the largest string the decoders
// accept, printed with blanks between octets.
constexpr std::size_t MaximumTextLength = 4 * MaximumStringSize;

bool input_success(const std::istream& is) {
  return (is.rdstate() & (std::ios_base::failbit | std::ios_base::badbit)) == 0;
}

bool is_space_or_newline(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool isLetter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(int c) { return c >= '0' && c <= '9'; }
// Characters of a name: an ASN.1 identifier's letters, digits and hyphens, and the underscores
// that the modules keep in some component and alternative names (tdm_inputs, trunk_bri).
bool isNameChar(int c) { return isLetter(c) || isDigit(c) || c == '-' || c == '_'; }

// The next character after white space, without taking it; EndOfInput when there is none.
// At the end of the input only eofbit is raised, so a value that ends the text reads cleanly.
int peekChar(std::istream& is) {
  is >> std::ws;
  if (!is.good()) return EndOfInput;
  return is.peek();
}

// The next character after white space.
bool nextChar(std::istream& is, char& c) {
  if (peekChar(is) == EndOfInput) return false;
  c = static_cast<char>(is.get());
  return true;
}

// A name (a run of identifier characters), or else the single character that stands there.
// A value is followed by "," or "}" without a blank, so a word stops before them.
bool readWord(std::istream& is, std::string& word) {
  word.clear();
  const int first = peekChar(is);
  if (first == EndOfInput) return false;
  if (!isNameChar(first)) {
    word.assign(1, static_cast<char>(is.get()));
    return true;
  }
  while (is.good() && isNameChar(is.peek())) {
    if (word.size() >= AVNDecoder::MaximumNameLength) return false;
    word += static_cast<char>(is.get());
  }
  return true;
}

// The letters that follow, blanks between them skipped, up to the first other character.
bool readLetters(std::istream& is, std::string& letters, std::size_t limit) {
  letters.clear();
  while (isLetter(peekChar(is))) {
    if (letters.size() >= limit) return false;
    letters += static_cast<char>(is.get());
  }
  return !letters.empty();
}

// Everything up to `close` (which is taken), at most `limit` characters.
bool readUpTo(std::istream& is, char close, std::string& text, std::size_t limit) {
  text.clear();
  for (;;) {
    const int c = is.get();
    if (c == EndOfInput) return false;
    if (c == close) return true;
    if (text.size() >= limit) return false;
    text += static_cast<char>(c);
  }
}

// "text": the characters between the double quotes, no escapes.
bool get_string(std::istream& is, std::string& text, std::size_t limit) {
  char c = 0;
  if (!nextChar(is, c) || c != '"') return false;
  return readUpTo(is, '"', text, limit) && input_success(is);
}

// 'digits'B or 'digits'H: the digit text and its base.
bool get_value_from(std::istream& is, std::string& digits, unsigned& base) {
  char c = 0;
  if (!nextChar(is, c) || c != '\'') return false;
  if (!readUpTo(is, '\'', digits, MaximumTextLength)) return false;
  if (!nextChar(is, c)) return false;
  if (c == 'B') base = 2;
  else if (c == 'H') base = 16;
  else return false;
  return true;
}

int digitValue(char c, unsigned base) {
  int value = -1;
  if (isDigit(c)) value = c - '0';
  else if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
  return value >= 0 && static_cast<unsigned>(value) < base ? value : -1;
}

// The digits (blanks and line ends dropped) as octets, the last completed with 0 digits;
// `count` is the number of digits. Anything but a digit of the base fails.
bool get_from_string(const std::string& text, unsigned base, std::vector<char>& octets,
                     unsigned& count) {
  const unsigned perOctet = base == 2 ? 8 : 2;
  std::string digits;
  for (const char c : text) {
    if (!is_space_or_newline(c)) digits += c;
  }
  count = static_cast<unsigned>(digits.size());
  digits.append((perOctet - count % perOctet) % perOctet, '0');
  octets.clear();
  octets.reserve(digits.size() / perOctet);
  for (std::size_t i = 0; i < digits.size(); i += perOctet) {
    unsigned octet = 0;
    for (unsigned j = 0; j < perOctet; ++j) {
      const int digit = digitValue(digits[i + j], base);
      if (digit < 0) return false;
      octet = octet * base + static_cast<unsigned>(digit);
    }
    octets.push_back(static_cast<char>(octet));
  }
  return true;
}

bool get_from_bstring(const std::string& text, std::vector<char>& octets, unsigned& count) {
  return get_from_string(text, 2, octets, count);
}

bool get_from_hstring(const std::string& text, std::vector<char>& octets, unsigned& count) {
  return get_from_string(text, 16, octets, count);
}

// Octets and the size in bits of a bit or hex string.
bool readBitsOrOctets(std::istream& is, std::vector<char>& octets, unsigned& bits) {
  std::string text;
  unsigned base = 0;
  unsigned count = 0;
  if (!get_value_from(is, text, base)) return false;
  const bool ok = base == 2 ? get_from_bstring(text, octets, count)
                            : get_from_hstring(text, octets, count);
  bits = base == 2 ? count : 4 * count;
  return ok;
}

// Whether a mandatory root field lies at `first` or after it: a closing brace there would
// leave that field as constructed, a value the text never gave.
bool mandatoryFrom(const SEQUENCE& value, unsigned first) {
  const SEQUENCE::InfoType* record = value.info();
  for (unsigned i = first; i < record->rootFieldCount; ++i) {
    if (!record->fieldIds || record->fieldIds[i] < 0) return true;
  }
  return false;
}

// Index of `name` among the first `count` names; -1 when it is not there.
int get_id(const std::string& name, const char* const* names, unsigned count) {
  if (!names) return -1;
  for (unsigned i = 0; i < count; ++i) {
    if (names[i] && name == names[i]) return static_cast<int>(i);
  }
  return -1;
}

// A decimal number that fits 32 bits unsigned.
bool parseArcNumber(const std::string& text, std::size_t first, std::size_t last,
                    std::uint32_t& arc) {
  if (first >= last) return false;
  std::uint64_t value = 0;
  for (std::size_t i = first; i < last; ++i) {
    if (!isDigit(text[i])) return false;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
    if (value > 0xFFFFFFFFu) return false;
  }
  arc = static_cast<std::uint32_t>(value);
  return true;
}

// "840" or "iso(1)": the identifier in front of a number in parentheses is ignored.
bool parseArc(const std::string& word, std::uint32_t& arc) {
  const std::size_t open = word.find('(');
  if (open == std::string::npos) return parseArcNumber(word, 0, word.size(), arc);
  if (open == 0 || word.back() != ')') return false;
  for (std::size_t i = 0; i < open; ++i) {
    if (!isNameChar(word[i])) return false;
  }
  return parseArcNumber(word, open + 1, word.size() - 1, arc);
}

// Characters of the C library's multibyte form; each must fit in 16 bits.
bool toWide(const std::string& text, std::wstring& wide) {
  std::mbstate_t state{};
  const char* p = text.data();
  std::size_t left = text.size();
  wide.clear();
  while (left > 0) {
    wchar_t c = 0;
    std::size_t n = std::mbrtowc(&c, p, left, &state);
    if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) return false;
    if (n == 0) n = 1;  // an embedded NUL
    if (static_cast<std::uint32_t>(c) > 0xFFFFu) return false;
    wide += c;
    p += n;
    left -= n;
  }
  return true;
}

}  // namespace

AVNDecoder::AVNDecoder(std::istream& is, CoderEnv* env) : Visitor(env), strm(is) {}

bool AVNDecoder::readNested(AbstractData& value) {
  if (depth >= MaximumDepth) return false;
  ++depth;
  const bool ok = value.accept(*this);
  --depth;
  return ok;
}

bool AVNDecoder::readKeyword(const char* expected) {
  std::string letters;
  return readLetters(strm, letters, 8) && letters == expected;
}

// ---- simple kinds

bool AVNDecoder::do_visit(Null&) { return readKeyword("NULL"); }

bool AVNDecoder::do_visit(BOOLEAN& value) {
  std::string letters;
  if (!readLetters(strm, letters, 8)) return false;
  if (letters == "TRUE") value = true;
  else if (letters == "FALSE") value = false;
  else return false;
  return true;
}

// Signed or unsigned as the printer writes it; a type with a non-negative lower bound holds
// values above 2^31 - 1 in the same word and has no minus sign.
bool AVNDecoder::do_visit(INTEGER& value) {
  const bool isSigned = !value.constrained() || value.getLowerLimit() < 0;
  const int first = peekChar(strm);
  if (isSigned) {
    int number = 0;
    strm >> number;
    if (!input_success(strm)) return false;
    value.setValue(number);
    return true;
  }
  if (first == '-') return false;
  unsigned number = 0;
  strm >> number;
  if (!input_success(strm)) return false;
  value.setValue(static_cast<int>(number));
  return true;
}

bool AVNDecoder::do_visit(IntegerWithNamedNumber& value) {
  const int first = peekChar(strm);
  if (isDigit(first) || first == '-') return do_visit(static_cast<INTEGER&>(value));
  std::string name;
  return readWord(strm, name) && value.setFromName(name);
}

bool AVNDecoder::do_visit(ENUMERATED& value) {
  std::string name;
  return readWord(strm, name) && value.setFromName(name);
}

bool AVNDecoder::do_visit(OBJECT_IDENTIFIER& value) {
  char c = 0;
  std::string body;
  if (!nextChar(strm, c) || c != '{' || !readUpTo(strm, '}', body, MaximumTextLength))
    return false;
  OBJECT_IDENTIFIER arcs(value.info());
  std::istringstream words(body);
  std::string word;
  while (words >> word) {
    std::uint32_t arc = 0;
    if (!parseArc(word, arc)) return false;
    arcs.append(arc);
  }
  value = arcs;
  return true;
}

bool AVNDecoder::do_visit(BIT_STRING& value) {
  std::vector<char> octets;
  unsigned bits = 0;
  if (!readBitsOrOctets(strm, octets, bits) || bits > MaximumStringSize) return false;
  value.resize(bits);
  std::vector<unsigned char>& data = value.getData();
  for (std::size_t i = 0; i < data.size() && i < octets.size(); ++i)
    data[i] = static_cast<unsigned char>(octets[i]);
  // Bits past the size take no part in the value; keep them clear as resize() does.
  if (bits % 8 != 0) data.back() &= static_cast<unsigned char>(0xFF00u >> (bits % 8));
  return true;
}

bool AVNDecoder::do_visit(OCTET_STRING& value) {
  std::vector<char> octets;
  unsigned bits = 0;
  if (!readBitsOrOctets(strm, octets, bits) || octets.size() > MaximumStringSize) return false;
  value = octets;
  return true;
}

bool AVNDecoder::do_visit(AbstractString& value) {
  std::string text;
  if (!get_string(strm, text, MaximumStringSize)) return false;
  value.assign(text);
  return true;
}

bool AVNDecoder::do_visit(BMPString& value) {
  std::string text;
  std::wstring wide;
  if (!get_string(strm, text, MaximumTextLength) || !toWide(text, wide) ||
      wide.size() > MaximumStringSize)
    return false;
  value.assign(wide.data(), static_cast<unsigned>(wide.size()));
  return true;
}

bool AVNDecoder::do_visit(GeneralizedTime& value) {
  std::string text;
  if (!get_string(strm, text, MaximumStringSize)) return false;
  value.set(text.c_str());
  return true;
}

// ---- constructed kinds

bool AVNDecoder::do_visit(CHOICE& value) {
  std::string name;
  char colon = 0;
  if (!readWord(strm, name) || !nextChar(strm, colon) || colon != ':') return false;
  const CHOICE::InfoType* record = value.info();
  const int index = get_id(name, record->selectionNames, record->knownSelectionCount);
  if (index < 0 || !value.select(index)) return false;
  AbstractData* alternative = value.getSelection();
  return alternative && readNested(*alternative);
}

bool AVNDecoder::do_visit(SEQUENCE_OF_Base& value) {
  char c = 0;
  if (!nextChar(strm, c) || c != '{') return false;
  const int next = peekChar(strm);
  if (next == EndOfInput) return false;
  value.clear();
  if (next == '}') {
    strm.get();
    return true;
  }
  for (;;) {
    if (value.size() >= MaximumArraySize) return false;
    std::unique_ptr<AbstractData> element(value.createElement());
    if (!element || !readNested(*element)) return false;
    value.push_back(element.release());
    if (!nextChar(strm, c)) return false;
    if (c == '}') return true;
    if (c != ',') return false;
  }
}

// An open type has no text of its own to read back: the printer shows its contents.
bool AVNDecoder::do_visit(OpenData&) { return false; }
bool AVNDecoder::do_revisit(OpenData&) { return false; }

bool AVNDecoder::do_visit(TypeConstrainedOpenData& value) {
  AbstractData* carried = value.get_data();
  return carried && readNested(*carried);
}

// ---- SEQUENCE

// Presence follows the text alone: every OPTIONAL field starts absent and is marked present
// when its name comes.
int AVNDecoder::preVisitExtensionRoots(SEQUENCE& value) {
  char c = 0;
  if (!nextChar(strm, c) || c != '{') return 0;
  const SEQUENCE::InfoType* record = value.info();
  for (unsigned id = 0; id < record->optionalFieldCount + record->extensionFieldCount; ++id)
    value.removeOptionalField(id);
  if (peekChar(strm) == '}') {
    strm.get();
    return mandatoryFrom(value, 0) ? 0 : 1;
  }
  std::string name;
  if (!readWord(strm, name)) return 0;
  fieldNames.push_back(name);
  return 3;
}

int AVNDecoder::visitExtensionRoot(SEQUENCE& value, int index, int optionalId) {
  return readField(value, index, optionalId);
}

int AVNDecoder::visitKnownExtension(SEQUENCE& value, int index, int optionalId) {
  return readField(value, index, optionalId);
}

int AVNDecoder::readField(SEQUENCE& value, int index, int optionalId) {
  const bool optional = optionalId >= 0;
  const char* name = value.getFieldName(index);
  if (!name || fieldNames.back() != name) return optional ? 3 : 0;

  const unsigned slot = static_cast<unsigned>(index);
  AbstractData* field =
      optional ? value.includeOptionalField(static_cast<unsigned>(optionalId), slot)
               : value.getField(slot);
  if (!field || !readNested(*field)) return 0;
  char c = 0;
  if (!nextChar(strm, c)) return 0;
  if (c == ',') return readWord(strm, fieldNames.back()) ? 3 : 0;
  if (c != '}' || mandatoryFrom(value, slot + 1)) return 0;
  fieldNames.pop_back();
  return 1;
}

// Every field of the schema has been passed after a ",", and the word after it named none of
// them: a field the schema does not have, or a closing brace where a comma promised a field.
bool AVNDecoder::visitUnknownExtensions(SEQUENCE&) { return false; }

// ---- entry points

std::ios_base::iostate get_from(AbstractData& value, std::istream& is) {
  AVNDecoder decoder(is, nullptr);
  return value.accept(decoder) ? std::ios_base::goodbit : std::ios_base::failbit;
}

bool setFromValueNotation(AbstractData& value, const std::string& text) {
  std::istringstream is(text);
  AVNDecoder decoder(is, nullptr);
  return value.accept(decoder);
}

namespace {

// Raises `bit` without the stream throwing on its own; the exception being handled goes on
// to the caller when the stream's mask asks for that bit.
void raiseForException(std::istream& is, std::ios_base::iostate bit) {
  const std::ios_base::iostate mask = is.exceptions();
  is.exceptions(std::ios_base::goodbit);
  is.setstate(bit);
  if (mask & bit) {
    try {
      is.exceptions(mask);
    } catch (const std::ios_base::failure&) {
    }
    throw;
  }
  is.exceptions(mask);
}

}  // namespace

std::istream& operator>>(std::istream& is, AbstractData& value) {
  if (!is.good()) return is;
  std::ios_base::iostate state = std::ios_base::goodbit;
  try {
    const std::istream::sentry guard(is);
    if (guard) state = get_from(value, is);
  } catch (const std::bad_alloc&) {
    raiseForException(is, std::ios_base::badbit);
  } catch (...) {
    raiseForException(is, std::ios_base::failbit);
  }
  if (state != std::ios_base::goodbit) is.setstate(state);
  return is;
}

}  // namespace ASN1
