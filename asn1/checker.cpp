// Constraint tests of the kinds and the three checking visitors built on them.
#include "asn1/checker.h"

#include <bitset>
#include <cstddef>
#include <cstdint>

namespace ASN1 {

namespace {

// ---- Shared tests

// Sizes and lengths are compared unsigned, the lower limit read as an unsigned 32-bit number.
// The size is taken whole, so a container larger than 32 bits cannot wrap into range.
bool sizeBelow(const ConstrainedObject& value, std::size_t size) {
  return static_cast<std::uint64_t>(size) < static_cast<std::uint32_t>(value.getLowerLimit());
}
bool sizeAbove(const ConstrainedObject& value, std::size_t size) {
  return static_cast<std::uint64_t>(size) > value.getUpperLimit();
}

// BIT STRING and OCTET STRING: only a Bounded size has an upper limit in the relaxed test.
bool relaxedBitSize(const ConstrainedObject& value, std::size_t size) {
  return !sizeBelow(value, size) &&
         (value.getConstraintType() != Bounded || !sizeAbove(value, size));
}
// Character strings and lists: an Extendable size admits any size above its lower limit.
bool relaxedSize(const ConstrainedObject& value, std::size_t size) {
  return !sizeBelow(value, size) && (value.extendable() || !sizeAbove(value, size));
}
bool strictSize(const ConstrainedObject& value, std::size_t size) {
  return !sizeBelow(value, size) && !sizeAbove(value, size);
}

// An INTEGER is read signed when its lower limit is negative, otherwise unsigned (which is how a
// range such as 0..4294967295 holds values above 2147483647).
bool readSigned(const INTEGER& value) { return value.getLowerLimit() < 0; }

bool integerBelow(const INTEGER& value) {
  if (value.getConstraintType() == Unconstrained) return false;
  if (readSigned(value)) return value.getValue() < value.getLowerLimit();
  return static_cast<std::uint32_t>(value.getValue()) <
         static_cast<std::uint32_t>(value.getLowerLimit());
}

// The upper limit of a LowerBounded or Unconstrained type is 0xFFFFFFFF, meaning "none"; read
// signed beside a negative lower limit it would be -1 and refuse every positive value.
bool integerAbove(const INTEGER& value) {
  const ConstraintType type = value.getConstraintType();
  if (type != Bounded && type != Extendable) return false;
  if (readSigned(value)) return value.getValue() > static_cast<std::int32_t>(value.getUpperLimit());
  return static_cast<std::uint32_t>(value.getValue()) > value.getUpperLimit();
}

// An ENUMERATED travels as its number in 0..maxValue: a negative number has no encoding.
bool enumeratedInRoot(const ENUMERATED& value) {
  return value.asInt() >= 0 && value.asInt() <= value.getMaximum();
}
bool enumeratedRelaxed(const ENUMERATED& value) {
  return value.asInt() >= 0 && (value.extendable() || value.asInt() <= value.getMaximum());
}

bool timeValid(const GeneralizedTime& value) {
  return value.year > 0 && value.month >= 1 && value.month <= 12 && value.day >= 1 &&
         value.day <= 31 && value.hour >= 0 && value.hour <= 24 && value.minute >= 0 &&
         value.minute <= 59 && value.second >= 0 && value.second <= 59 &&
         value.zoneMinutes >= -720 && value.zoneMinutes <= 720;
}

bool knownSelection(const CHOICE& value) {
  const int selection = value.currentSelection();
  return selection >= 0 && static_cast<unsigned>(selection) < value.info()->knownSelectionCount;
}
bool rootSelection(const CHOICE& value) {
  const int selection = value.currentSelection();
  return selection >= 0 && static_cast<unsigned>(selection) < value.info()->rootSelectionCount;
}

// A component name from the record, or its index when the record has no name for it.
void writeName(std::ostream& os, const char* name, int index) {
  if (name)
    os << name;
  else
    os << index;
}

}  // namespace

// ---- Tests on the kinds

bool AbstractData::isValid() const {
  ValidChecker checker;
  return accept(checker);
}

bool AbstractData::isStrictlyValid() const {
  StrictlyValidChecker checker;
  return accept(checker);
}

bool INTEGER::isValid() const { return isStrictValid() || extendable(); }

bool INTEGER::isStrictValid() const { return !integerBelow(*this) && !integerAbove(*this); }

int AbstractString::find_first_invalid() const {
  const unsigned char* set = getCharacterSet();
  const unsigned setSize = getCharacterSetSize();
  if (setSize == 0 || set == nullptr) return -1;  // no restriction (or none known yet)
  std::bitset<256> permitted;
  for (unsigned i = 0; i < setSize; ++i) permitted.set(set[i]);
  for (std::size_t i = 0; i < size(); ++i) {
    if (!permitted.test(static_cast<unsigned char>((*this)[i]))) return static_cast<int>(i);
  }
  return -1;
}

bool BMPString::legalCharacter(wchar_t code) const {
  const std::int32_t c = static_cast<std::int32_t>(code);
  return static_cast<std::int32_t>(getFirstChar()) <= c &&
         c <= static_cast<std::int32_t>(getLastChar());
}

unsigned BMPString::first_illegal_at() const {
  unsigned i = 0;
  while (i < size() && legalCharacter((*this)[i])) ++i;
  return i;
}

// ---- ConstraintChecker

bool ConstraintChecker::sizeValid(const ConstrainedObject& value, std::size_t size,
                                  bool bits) const {
  if (strict) return strictSize(value, size);
  return bits ? relaxedBitSize(value, size) : relaxedSize(value, size);
}

// A missing component (no object) is never valid.
bool ConstraintChecker::valid(const AbstractData* component) const {
  if (component == nullptr) return false;
  return strict ? component->isStrictlyValid() : component->isValid();
}

bool ConstraintChecker::do_visit(const Null&) { return true; }
bool ConstraintChecker::do_visit(const BOOLEAN&) { return true; }
bool ConstraintChecker::do_visit(const INTEGER& value) {
  return strict ? value.isStrictValid() : value.isValid();
}
bool ConstraintChecker::do_visit(const ENUMERATED& value) {
  return strict ? enumeratedInRoot(value) : enumeratedRelaxed(value);
}
// An OBJECT IDENTIFIER needs an arc, and arcs that the coders can send.
bool ConstraintChecker::do_visit(const OBJECT_IDENTIFIER& value) {
  return value.levels() > 0 && value.encodable();
}
bool ConstraintChecker::do_visit(const BIT_STRING& value) {
  return sizeValid(value, value.size(), true);
}
bool ConstraintChecker::do_visit(const OCTET_STRING& value) {
  return sizeValid(value, value.size(), true);
}
bool ConstraintChecker::do_visit(const AbstractString& value) {
  return sizeValid(value, value.size(), false) && value.find_first_invalid() < 0;
}
bool ConstraintChecker::do_visit(const BMPString& value) {
  return sizeValid(value, value.size(), false) && value.first_illegal_at() == value.size();
}
bool ConstraintChecker::do_visit(const CHOICE& value) {
  const bool selectable = strict ? rootSelection(value)
                                 : value.currentSelection() >= 0 &&
                                       (rootSelection(value) || value.extendable());
  return selectable && valid(value.getSelection());
}
bool ConstraintChecker::do_visit(const OpenData& value) {
  if (value.has_data()) return valid(value.get_data());
  return value.has_buf();
}
bool ConstraintChecker::do_visit(const GeneralizedTime& value) { return timeValid(value); }
bool ConstraintChecker::do_visit(const SEQUENCE_OF_Base& value) {
  if (!sizeValid(value, value.size(), false)) return false;
  for (const auto& element : value) {
    if (!valid(element.get())) return false;
  }
  return true;
}
bool ConstraintChecker::visitExtensionRoot(const SEQUENCE& value, int index) {
  return valid(value.getField(static_cast<unsigned>(index)));
}
bool ConstraintChecker::visitKnownExtension(const SEQUENCE& value, int index) {
  return valid(value.getField(static_cast<unsigned>(index)));
}

// ---- InvalidTracer

namespace {

// The size messages of strings and lists: the lower limit always, the upper one for Bounded.
bool traceSize(std::ostream& os, const char* what, const ConstrainedObject& value,
               std::size_t size) {
  if (sizeBelow(value, size)) {
    os << what << size << " smaller than its lower bound " << value.getLowerLimit();
    return false;
  }
  if (value.getConstraintType() == Bounded && sizeAbove(value, size)) {
    os << what << size << " greater than its upper bound " << value.getUpperLimit();
    return false;
  }
  return true;
}

void writeInteger(std::ostream& os, const INTEGER& value) {
  if (readSigned(value))
    os << value.getValue();
  else
    os << static_cast<std::uint32_t>(value.getValue());
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const InvalidTracer& tracer) {
  return os << tracer.strm.str();
}

bool trace_invalid(std::ostream& os, const char* name, const AbstractData& value) {
  InvalidTracer tracer;
  if (value.accept(tracer)) return true;
  if (name) os << name;
  os << tracer << std::endl;
  return false;
}

bool InvalidTracer::do_visit(const Null&) { return true; }
bool InvalidTracer::do_visit(const BOOLEAN&) { return true; }

// An extendable range excuses values above the upper limit only.
bool InvalidTracer::do_visit(const INTEGER& value) {
  if (integerBelow(value)) {
    strm << " The INTEGER value ";
    writeInteger(strm, value);
    strm << " is smaller than lower bound " << value.getLowerLimit();
    return false;
  }
  if (!value.extendable() && integerAbove(value)) {
    strm << " The INTEGER value ";
    writeInteger(strm, value);
    strm << " is greater than upper bound " << value.getUpperLimit();
    return false;
  }
  return true;
}

// The extension marker does not excuse a number outside the root.
bool InvalidTracer::do_visit(const ENUMERATED& value) {
  if (enumeratedInRoot(value)) return true;
  strm << " This ENUMERATED has invalid value " << value.asInt();
  return false;
}

bool InvalidTracer::do_visit(const OBJECT_IDENTIFIER& value) {
  if (value.levels() == 0) {
    strm << " This OBJECT IDENTIFIER is not assigned";
    return false;
  }
  if (value.encodable()) return true;
  strm << " This OBJECT IDENTIFIER has ";
  if (value[0] > 2)
    strm << "the first arc " << value[0] << ", above 2";
  else if (value.levels() == 1)
    strm << "a single arc";
  else
    strm << "the second arc " << value[1] << " under the first arc " << value[0] << ", above 39";
  return false;
}

bool InvalidTracer::do_visit(const BIT_STRING& value) {
  return traceSize(strm, " This BIT STRING has size ", value, value.size());
}

bool InvalidTracer::do_visit(const OCTET_STRING& value) {
  return traceSize(strm, " This OCTET STRING has size ", value, value.size());
}

bool InvalidTracer::do_visit(const AbstractString& value) {
  if (!traceSize(strm, " This AbstractString has size ", value, value.size())) return false;
  const int invalid = value.find_first_invalid();
  if (invalid < 0) return true;
  strm << " The character '" << value[static_cast<std::size_t>(invalid)]
       << "' is not valid for the string";
  return false;
}

bool InvalidTracer::do_visit(const BMPString& value) {
  if (!traceSize(strm, " This BMPString has size ", value, value.size())) return false;
  const unsigned invalid = value.first_illegal_at();
  if (invalid == value.size()) return true;
  strm << " The character '" << static_cast<std::int32_t>(value[invalid])
       << "' is not valid for the string";
  return false;
}

// The alternative's name goes in before its result is known; a valid alternative leaves it in
// a tracer whose text nobody reads.
bool InvalidTracer::do_visit(const CHOICE& value) {
  if (value.currentSelection() == -1) {
    strm << " This CHOICE is not selected";
    return false;
  }
  if (!knownSelection(value)) {
    strm << " This selection is not understood by this decoder";
    return false;
  }
  const AbstractData* selected = value.getSelection();
  if (!selected) {
    strm << " This CHOICE is not selected";
    return false;
  }
  strm << '.';
  writeName(strm, value.getSelectionName(), value.currentSelection());
  return selected->accept(*this);
}

bool InvalidTracer::do_visit(const OpenData& value) {
  if (value.has_data()) return value.get_data()->accept(*this);
  if (value.has_buf()) return true;
  strm << " This Open Type does not contain any valid data";
  return false;
}

bool InvalidTracer::do_visit(const GeneralizedTime& value) {
  if (timeValid(value)) return true;
  strm << " This GeneralizedTime is not valid";
  return false;
}

bool InvalidTracer::do_visit(const SEQUENCE_OF_Base& value) {
  if (!traceSize(strm, " This SEQUENCE OF has size ", value, value.size())) return false;
  unsigned index = 0;
  for (const auto& element : value) {
    InvalidTracer elementTracer;
    if (!elementTracer.check(element.get())) {
      strm << '[' << index << ']' << elementTracer;
      return false;
    }
    ++index;
  }
  return true;
}

bool InvalidTracer::visitExtensionRoot(const SEQUENCE& value, int index) {
  return visitField(value, index);
}

bool InvalidTracer::visitKnownExtension(const SEQUENCE& value, int index) {
  return visitField(value, index);
}

bool InvalidTracer::check(const AbstractData* component) {
  if (component) return component->accept(*this);
  strm << " This component has no value";
  return false;
}

bool InvalidTracer::visitField(const SEQUENCE& value, int index) {
  InvalidTracer fieldTracer;
  if (fieldTracer.check(value.getField(static_cast<unsigned>(index)))) return true;
  strm << '.';
  writeName(strm, value.getFieldName(index), index);
  strm << fieldTracer;
  return false;
}

}  // namespace ASN1
