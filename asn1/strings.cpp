// The string and time kinds.
#include "asn1/strings.h"

#include "asn1/internal.h"
#include "asn1/visitor.h"

#include <boost/polymorphic_cast.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace ASN1 {

// Implements comparison, cloning and visitor dispatch for the string and time kinds, plus bit
// access for BIT_STRING and text and time_t conversion for GeneralizedTime. Each do_compare
// downcasts the other operand to its own class, so callers must compare only values of the same
// kind. GeneralizedTime::set and get read and write the text form given in the header; set keeps
// any field the text does not supply. The static_asserts require the two extended records to stay
// standard layout.
static_assert(std::is_standard_layout<AbstractString::InfoType>::value, "record layout");
static_assert(std::is_standard_layout<BMPString::InfoType>::value, "record layout");

// ---- BIT_STRING

AbstractData* BIT_STRING::create(const void* info) { return new BIT_STRING(info); }

// The second test guards against an octet vector shorter than totalBits, which getData() can
// produce. Example: i = 10 reads octet 1 with mask 0x80 >> 2 = 0x20.
bool BIT_STRING::operator[](unsigned i) const {
  if (i >= totalBits || i / 8 >= octets.size()) return false;
  return (octets[i / 8] & (0x80u >> (i % 8))) != 0;
}

void BIT_STRING::resize(unsigned n) {
  octets.resize((n + 7) / 8, 0);
  totalBits = n;
  // Clears the unused low bits of the last octet: n = 10 gives 0xFF00 >> 2 = 0x3FC0, cut to 0xC0,
  // keeping two bits. When n is a multiple of 8 (including 0, with no octets) back() is never
  // reached.
  if (n % 8 != 0) octets.back() &= static_cast<unsigned char>(0xFF00u >> (n % 8));
}

int BIT_STRING::do_compare(const AbstractData& other) const {
  const BIT_STRING& that = *boost::polymorphic_downcast<const BIT_STRING*>(&other);
  const std::size_t common = std::min(octets.size(), that.octets.size());
  for (std::size_t i = 0; i < common; ++i) {
    // The first differing octet decides; masking both sides with the differing bits makes the sign
    // follow the highest differing bit, since that bit outweighs all lower ones (0xA0 vs 0x90:
    // difference 0x30, result 0x20 - 0x10 = 16).
    const unsigned difference = octets[i] ^ that.octets[i];
    if (difference != 0)
      return static_cast<int>(octets[i] & difference) -
             static_cast<int>(that.octets[i] & difference);
  }
  // With the common octets equal, the bit counts decide; resize() keeping trailing bits clear is
  // what makes equal bits mean equal octets.
  return internal::wrappingDifference(totalBits, that.totalBits);
}

AbstractData* BIT_STRING::do_clone() const { return new BIT_STRING(*this); }
bool BIT_STRING::do_accept(Visitor& visitor) { return visitor.visit(*this); }
bool BIT_STRING::do_accept(ConstVisitor& visitor) const { return visitor.visit(*this); }

// ---- OCTET_STRING

AbstractData* OCTET_STRING::create(const void* info) { return new OCTET_STRING(info); }

int OCTET_STRING::do_compare(const AbstractData& other) const {
  const OCTET_STRING& that = *boost::polymorphic_downcast<const OCTET_STRING*>(&other);
  return lexicographic_compare_bytes(begin(), end(), that.begin(), that.end());
}

AbstractData* OCTET_STRING::do_clone() const { return new OCTET_STRING(*this); }
bool OCTET_STRING::do_accept(Visitor& visitor) { return visitor.visit(*this); }
bool OCTET_STRING::do_accept(ConstVisitor& visitor) const { return visitor.visit(*this); }

// ---- AbstractString

AbstractData* AbstractString::create(const void* info) { return new AbstractString(info); }

// char_traits<char> compares characters as unsigned octets.
int AbstractString::do_compare(const AbstractData& other) const {
  const AbstractString& that = *boost::polymorphic_downcast<const AbstractString*>(&other);
  // Compares as std::string does: on a shared prefix the shorter string sorts first.
  return std::string::compare(static_cast<const std::string&>(that));
}

AbstractData* AbstractString::do_clone() const { return new AbstractString(*this); }
bool AbstractString::do_accept(Visitor& visitor) { return visitor.visit(*this); }
bool AbstractString::do_accept(ConstVisitor& visitor) const { return visitor.visit(*this); }

// ---- BMPString

AbstractData* BMPString::create(const void* info) { return new BMPString(info); }

int BMPString::do_compare(const AbstractData& other) const {
  const BMPString& that = *boost::polymorphic_downcast<const BMPString*>(&other);
  return std::wstring::compare(static_cast<const std::wstring&>(that));
}

AbstractData* BMPString::do_clone() const { return new BMPString(*this); }
bool BMPString::do_accept(Visitor& visitor) { return visitor.visit(*this); }
bool BMPString::do_accept(ConstVisitor& visitor) const { return visitor.visit(*this); }

// ---- GeneralizedTime

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

AbstractData* GeneralizedTime::create(const void* info) { return new GeneralizedTime(info); }

GeneralizedTime::GeneralizedTime(const char* text) : AbstractData(&theInfo) { set(text); }

GeneralizedTime::GeneralizedTime(int year_, int month_, int day_, int hour_, int minute_,
                                 int second_, int millisecond_, int zoneMinutes_, bool utc_)
    : AbstractData(&theInfo),
      year(year_),
      month(month_),
      day(day_),
      hour(hour_),
      minute(minute_),
      second(second_),
      millisecond(millisecond_),
      zoneMinutes(zoneMinutes_),
      utc(utc_) {}

void GeneralizedTime::swap(GeneralizedTime& other) {
  std::swap(year, other.year);
  std::swap(month, other.month);
  std::swap(day, other.day);
  std::swap(hour, other.hour);
  std::swap(minute, other.minute);
  std::swap(second, other.second);
  std::swap(millisecond, other.millisecond);
  std::swap(zoneMinutes, other.zoneMinutes);
  std::swap(utc, other.utc);
}

void GeneralizedTime::set(const char* text) {
  if (!text) return;
  int fields[6];
  // sscanf returns how many fields it filled, or EOF (negative) on empty text, so the loop assigns
  // only those. Text holding only eight digits sets year, month and day and leaves the time fields
  // untouched.
  const int read = std::sscanf(text, "%4d%2d%2d%2d%2d%2d", &fields[0], &fields[1], &fields[2],
                               &fields[3], &fields[4], &fields[5]);
  int* const targets[6] = {&year, &month, &day, &hour, &minute, &second};
  for (int i = 0; i < read && i < 6; ++i) *targets[i] = fields[i];

  const std::size_t length = std::strlen(text);
  if (length > 14 && text[14] == '.') {
    // The fraction in thousandths, truncated: .5 gives 500, .0456 gives 45.
    int fraction = 0;
    int scale = 100;
    // scale reaches 0 after the third digit, so later digits are still scanned but add nothing.
    for (std::size_t i = 15; i < length && isDigit(text[i]); ++i) {
      fraction += (text[i] - '0') * scale;
      scale /= 10;
    }
    millisecond = fraction;
  }
  // A trailing 'Z' sets utc but leaves zoneMinutes; an offset sets zoneMinutes but does not clear
  // utc. With neither suffix both keep their previous values.
  if (length > 0 && text[length - 1] == 'Z') {
    utc = true;
  } else if (length >= 5 && (text[length - 5] == '+' || text[length - 5] == '-')) {
    const char* zone = text + length - 4;
    if (isDigit(zone[0]) && isDigit(zone[1]) && isDigit(zone[2]) && isDigit(zone[3])) {
      // "+0130" gives 1 * 60 + 30 = 90 minutes.
      const int minutes =
          ((zone[0] - '0') * 10 + (zone[1] - '0')) * 60 + (zone[2] - '0') * 10 + (zone[3] - '0');
      zoneMinutes = text[length - 5] == '-' ? -minutes : minutes;
    }
  }
}

std::string GeneralizedTime::get() const {
  char text[128];
  int length = std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", year, month, day,
                             hour, minute, second);
  // snprintf returns a negative count on error; clamping to 0 yields an empty piece instead of an
  // invalid length.
  std::string result(text, static_cast<std::size_t>(std::max(length, 0)));
  // A fraction of 0 prints nothing, and %03d pads: 45 prints ".045", which set() reads back as 45.
  if (millisecond != 0) {
    length = std::snprintf(text, sizeof text, ".%03d", millisecond);
    result.append(text, static_cast<std::size_t>(std::max(length, 0)));
  }
  if (utc) {
    result += 'Z';
  } else if (zoneMinutes != 0) {
    // Widened before llabs so that the most negative int does not overflow. -90 gives "-0130".
    const long long size = std::llabs(static_cast<long long>(zoneMinutes));
    length = std::snprintf(text, sizeof text, "%c%02lld%02lld", zoneMinutes < 0 ? '-' : '+',
                           size / 60, size % 60);
    result.append(text, static_cast<std::size_t>(std::max(length, 0)));
  }
  return result;
}

std::time_t GeneralizedTime::get_time_t() const {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;  // let the system decide whether daylight-saving time applies
  // mktime normalises out-of-range fields (month 13 becomes January of the next year) and returns
  // -1 when the time cannot be represented.
  return std::mktime(&local);
}

void GeneralizedTime::set_time_t(std::time_t t) {
  std::tm utcTime{};
  // On failure of gmtime_r every field keeps its value.
  if (!gmtime_r(&t, &utcTime)) return;
  year = utcTime.tm_year + 1900;
  month = utcTime.tm_mon + 1;
  day = utcTime.tm_mday;
  hour = utcTime.tm_hour;
  minute = utcTime.tm_min;
  second = utcTime.tm_sec;
}

// The date and time fields, then utc, then (for local times) the differential: two values
// compare equal exactly when their texts are equal.
int GeneralizedTime::do_compare(const AbstractData& other) const {
  const GeneralizedTime& that = *boost::polymorphic_downcast<const GeneralizedTime*>(&other);
  const int mine[] = {year, month, day, hour, minute, second, millisecond};
  const int theirs[] = {that.year, that.month, that.day, that.hour,
                        that.minute, that.second, that.millisecond};
  for (std::size_t i = 0; i < 7; ++i) {
    // Fields are compared in order from year to millisecond; the first one that differs decides.
    if (mine[i] != theirs[i]) return internal::wrappingDifference(mine[i], theirs[i]);
  }
  if (utc != that.utc) return static_cast<int>(utc) - static_cast<int>(that.utc);
  // For UTC values zoneMinutes is ignored, matching get(), which prints no differential when utc
  // is set.
  return utc ? 0 : internal::wrappingDifference(zoneMinutes, that.zoneMinutes);
}

AbstractData* GeneralizedTime::do_clone() const { return new GeneralizedTime(*this); }
bool GeneralizedTime::do_accept(Visitor& visitor) { return visitor.visit(*this); }
bool GeneralizedTime::do_accept(ConstVisitor& visitor) const { return visitor.visit(*this); }

}  // namespace ASN1
