// The value-notation printer and the stream insertion of values.
#include "asn1/printer.h"

#include <boost/scoped_array.hpp>

#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <new>
#include <sstream>

namespace ASN1 {

// ---- simple kinds

bool AVNEncoder::do_visit(const Null&) {
  strm << "NULL";
  return strm.good();
}

bool AVNEncoder::do_visit(const BOOLEAN& value) {
  strm << (value ? "TRUE" : "FALSE");
  return strm.good();
}

// A type with a non-negative lower bound holds values above 2^31 - 1 in the same word.
bool AVNEncoder::do_visit(const INTEGER& value) {
  if (value.constrained() && value.getLowerLimit() >= 0)
    strm << static_cast<std::uint32_t>(value.getValue());
  else
    strm << value.getValue();
  return strm.good();
}

bool AVNEncoder::do_visit(const IntegerWithNamedNumber& value) {
  std::string name;
  if (!value.getName(name)) return do_visit(static_cast<const INTEGER&>(value));
  strm << name;
  return strm.good();
}

bool AVNEncoder::do_visit(const ENUMERATED& value) {
  const std::string name = value.getName();
  if (name.empty())
    strm << value.asInt();
  else
    strm << name;
  return strm.good();
}

bool AVNEncoder::do_visit(const OBJECT_IDENTIFIER& value) {
  strm << "{ ";
  for (unsigned i = 0; i < value.levels(); ++i) strm << value[i] << ' ';
  strm << '}';
  return strm.good();
}

bool AVNEncoder::do_visit(const BIT_STRING& value) {
  strm << '\'';
  for (unsigned i = 0; i < value.size(); ++i) strm << (value[i] ? '1' : '0');
  strm << "'B";
  return strm.good();
}

bool AVNEncoder::do_visit(const OCTET_STRING& value) { return printOctets(value); }

bool AVNEncoder::do_visit(const AbstractString& value) {
  strm << '"' << static_cast<const std::string&>(value) << '"';
  return strm.good();
}

// Characters that the C library converts go out as text; otherwise every character is
// written as its { group, plane, row, cell } quadruple.
bool AVNEncoder::do_visit(const BMPString& value) {
  boost::scoped_array<char> text(new char[value.size() * MB_CUR_MAX + 1]);
  std::mbstate_t state{};
  std::size_t length = 0;
  bool converted = true;
  for (const wchar_t c : value) {
    const std::size_t n = std::wcrtomb(text.get() + length, c, &state);
    if (n == static_cast<std::size_t>(-1)) {
      converted = false;
      break;
    }
    length += n;
  }
  if (converted) {
    strm << '"';
    strm.write(text.get(), static_cast<std::streamsize>(length));
    strm << '"';
    return strm.good();
  }
  strm << '{';
  for (std::size_t i = 0; i < value.size(); ++i) {
    const std::uint32_t code = static_cast<std::uint32_t>(value[i]);
    if (i > 0) strm << ", ";
    strm << "{ 0, 0, " << (code >> 8) << ", " << (code & 0xFFu) << '}';
  }
  strm << '}';
  return strm.good();
}

bool AVNEncoder::do_visit(const GeneralizedTime& value) {
  strm << '"' << value.get() << '"';
  return strm.good();
}

// ---- constructed kinds

// An alternative that arrived from the peer but is unknown to the schema has no value to
// show; it is marked in the text instead of failing, since a failed print would leave the
// trace stream failed for every later line.
bool AVNEncoder::do_visit(const CHOICE& value) {
  if (value.isUnknownSelection()) {
    strm << "<unknown alternative>";
    return strm.good();
  }
  const AbstractData* alternative = value.getSelection();
  if (value.currentSelection() < 0 || !alternative) return false;
  const char* name = value.getSelectionName();
  strm << (name ? name : "") << " : ";
  return alternative->accept(*this) && strm.good();
}

bool AVNEncoder::do_visit(const OpenData& value) {
  if (value.has_data()) return value.get_data()->accept(*this) && strm.good();
  if (value.has_buf()) return printOctets(*value.get_buf());
  return false;
}

bool AVNEncoder::do_visit(const SEQUENCE_OF_Base& value) {
  strm << "{\n";
  indent += 2;
  for (auto element = value.begin(); element != value.end() && strm.good(); ++element) {
    blanks(indent);
    if (!(*element)->accept(*this)) return false;
    if (element + 1 != value.end()) strm << ",\n";
  }
  indent -= 2;
  if (!value.empty() && strm.good()) strm << '\n';
  blanks(indent);
  strm << '}';
  return strm.good();
}

bool AVNEncoder::preVisitExtensionRoots(const SEQUENCE&) {
  fieldWritten.push_back(false);
  strm << "{\n";
  return strm.good();
}

bool AVNEncoder::visitExtensionRoot(const SEQUENCE& value, int index) {
  return printField(value, index);
}

bool AVNEncoder::visitKnownExtension(const SEQUENCE& value, int index) {
  return printField(value, index);
}

bool AVNEncoder::afterVisitSequence(const SEQUENCE&) {
  if (fieldWritten.back()) strm << '\n';
  fieldWritten.pop_back();
  blanks(indent);
  strm << '}';
  return strm.good();
}

bool AVNEncoder::printField(const SEQUENCE& value, int index) {
  if (fieldWritten.back()) strm << ",\n";
  blanks(indent + 2);
  const char* name = value.getFieldName(index);
  strm << (name ? name : "") << ' ';
  const AbstractData* field = value.getField(static_cast<unsigned>(index));
  if (!field) return false;
  indent += 2;
  if (!field->accept(*this)) return false;
  indent -= 2;
  fieldWritten.back() = true;
  return strm.good();
}

// Written digit by digit, so the stream's own base and case flags stay untouched; the fill
// character is left a blank, as the indentation of the rest of a trace expects.
bool AVNEncoder::printOctets(const std::vector<char>& octets) {
  static const char digits[] = "0123456789abcdef";
  strm << '\'';
  for (std::size_t i = 0; i < octets.size(); ++i) {
    const unsigned char octet = static_cast<unsigned char>(octets[i]);
    if (i > 0) strm << ' ';
    strm << digits[octet >> 4] << digits[octet & 0x0F];
  }
  strm << "'H";
  strm.fill(' ');
  return strm.good();
}

void AVNEncoder::blanks(int count) {
  if (count > 0) strm << std::string(static_cast<std::size_t>(count), ' ');
}

// ---- entry points

std::ios_base::iostate print_on(const AbstractData& value, std::ostream& os) {
  AVNEncoder printer(os);
  return value.accept(printer) ? std::ios_base::goodbit : std::ios_base::failbit;
}

std::string asValueNotation(const AbstractData& value) {
  std::ostringstream text;
  print_on(value, text);
  return text.str();
}

namespace {

// One formatted stream operation: runs do_real_io and raises the state bits it answers, or
// the bit for an exception it threw.
class IOWrapper {
 public:
  virtual ~IOWrapper() = default;
  void do_it(std::ios& stream);

 private:
  virtual std::ios_base::iostate do_real_io() = 0;
};

// Raises `bit` without the stream throwing on its own; the exception being handled goes on
// to the caller when the stream's mask asks for that bit.
void raiseForException(std::ios& stream, std::ios_base::iostate bit) {
  const std::ios_base::iostate mask = stream.exceptions();
  stream.exceptions(std::ios_base::goodbit);
  stream.setstate(bit);
  if (mask & bit) {
    try {
      stream.exceptions(mask);
    } catch (const std::ios_base::failure&) {
    }
    throw;
  }
  stream.exceptions(mask);
}

void IOWrapper::do_it(std::ios& stream) {
  std::ios_base::iostate state = std::ios_base::goodbit;
  try {
    state = do_real_io();
  } catch (const std::bad_alloc&) {
    raiseForException(stream, std::ios_base::badbit);
  } catch (...) {
    raiseForException(stream, std::ios_base::failbit);
  }
  if (state != std::ios_base::goodbit) stream.setstate(state);
}

class InserterWrapper : public IOWrapper {
 public:
  InserterWrapper(std::ostream& os, const AbstractData& value) : os_(os), value_(value) {}

 private:
  std::ios_base::iostate do_real_io() override {
    const std::ostream::sentry guard(os_);
    if (!guard) return std::ios_base::goodbit;
    return print_on(value_, os_);
  }

  std::ostream& os_;
  const AbstractData& value_;
};

}  // namespace

std::ostream& operator<<(std::ostream& os, const AbstractData& value) {
  if (!os.good()) return os;
  InserterWrapper inserter(os, value);
  inserter.do_it(os);
  return os;
}

std::ostream& operator<<(std::ostream& os, const AbstractString& value) {
  return os << static_cast<const std::string&>(value);
}

}  // namespace ASN1
