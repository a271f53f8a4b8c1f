// ASN.1 string and time kinds: BIT STRING, OCTET STRING, the 8-bit character strings,
// BMPString and GeneralizedTime, with their records and permitted-character tables.
// Octets and characters are compared as unsigned values 0..255. Storing never checks sizes
// or alphabets; the encoders and checkers do.
#pragma once

#include "asn1/kinds.h"

#include <ctime>
#include <string>
#include <vector>

namespace ASN1 {

namespace detail {
// Codes First .. First + Count - 1, ascending.
template <unsigned First, unsigned Count>
struct CodeRange {
  unsigned char codes[Count];
  constexpr CodeRange() : codes() {
    for (unsigned i = 0; i < Count; ++i) codes[i] = static_cast<unsigned char>(First + i);
  }
};
inline constexpr unsigned char numericCodes[] = " 0123456789";
inline constexpr unsigned char printableCodes[] =
    " '()+,-./0123456789:=?ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
inline constexpr CodeRange<32, 95> visibleCodes{};
inline constexpr CodeRange<0, 128> ia5Codes{};
inline constexpr CodeRange<0, 256> generalCodes{};
}  // namespace detail

// Permitted characters in ascending code order; the records carry their counts.
inline constexpr const unsigned char* NumericStringSet = detail::numericCodes;      // 11
inline constexpr const unsigned char* PrintableStringSet = detail::printableCodes;  // 74
inline constexpr const unsigned char* VisibleStringSet = detail::visibleCodes.codes;  // 95
inline constexpr const unsigned char* IA5StringSet = detail::ia5Codes.codes;          // 128
inline constexpr const unsigned char* GeneralStringSet = detail::generalCodes.codes;  // 256

// totalBits bits packed most significant first: bit i is octet i / 8, mask 0x80 >> i % 8.
// Bits of the last octet past totalBits are kept clear by resize().
class BIT_STRING : public ConstrainedObject, public detail::Allocator<BIT_STRING> {
 public:
  static AbstractData* create(const void* info);
  static constexpr InfoType theInfo = {{&create, 3}, Unconstrained, 0, 0xFFFFFFFFu};

  explicit BIT_STRING(const void* info) : ConstrainedObject(info) {}

  unsigned size() const { return totalBits; }
  // False at or beyond size().
  bool operator[](unsigned i) const;
  // Keeps the existing bits below n; new bits are clear.
  void resize(unsigned n);
  const std::vector<unsigned char>& getData() const { return octets; }
  // For decoders that fill the octets in place after resize().
  std::vector<unsigned char>& getData() { return octets; }

 protected:
  int do_compare(const AbstractData& other) const override;
  AbstractData* do_clone() const override;
  bool do_accept(Visitor& visitor) override;
  bool do_accept(ConstVisitor& visitor) const override;

 private:
  unsigned totalBits = 0;
  std::vector<unsigned char> octets;
};

class OCTET_STRING : public ConstrainedObject,
                     public std::vector<char>,
                     public detail::Allocator<OCTET_STRING> {
 public:
  static AbstractData* create(const void* info);
  static constexpr InfoType theInfo = {{&create, 4}, Unconstrained, 0, 0xFFFFFFFFu};

  OCTET_STRING() : ConstrainedObject(&theInfo) {}
  explicit OCTET_STRING(const void* info) : ConstrainedObject(info) {}
  OCTET_STRING(unsigned n, unsigned char fill, const void* info)
      : ConstrainedObject(info), std::vector<char>(n, static_cast<char>(fill)) {}
  OCTET_STRING(const std::vector<char>& octets, const void* info)
      : ConstrainedObject(info), std::vector<char>(octets) {}

  OCTET_STRING& operator=(const std::vector<char>& octets) {
    std::vector<char>::operator=(octets);
    return *this;
  }
  operator std::string() const { return std::string(begin(), end()); }

 protected:
  int do_compare(const AbstractData& other) const override;
  AbstractData* do_clone() const override;
  bool do_accept(Visitor& visitor) override;
  bool do_accept(ConstVisitor& visitor) const override;
};

// NumericString, PrintableString, VisibleString, IA5String and GeneralString values: one
// octet per character, the alphabet and PER widths in the record.
class AbstractString : public ConstrainedObject,
                       public std::string,
                       public detail::Allocator<AbstractString> {
 public:
  struct InfoType {
    ConstrainedObject::InfoType constraint;  // the SIZE constraint
    const unsigned char* characterSet;
    unsigned characterSetSize;
    unsigned canonicalBits;
    unsigned unalignedBits;
    unsigned alignedBits;
  };

  static AbstractData* create(const void* info);

  explicit AbstractString(const void* info) : ConstrainedObject(info) {}
  AbstractString(const void* info, const std::string& text)
      : ConstrainedObject(info), std::string(text) {}
  AbstractString(const void* info, const char* text)
      : ConstrainedObject(info), std::string(text ? text : "") {}

  using AbstractData::compare;
  using AbstractData::operator==;
  using AbstractData::operator!=;

  const InfoType* info() const { return static_cast<const InfoType*>(AbstractData::info()); }
  AbstractString& assign(const std::string& text) {
    std::string::assign(text);
    return *this;
  }
  const unsigned char* getCharacterSet() const { return info()->characterSet; }
  unsigned getCharacterSetSize() const { return info()->characterSetSize; }
  unsigned getCanonicalSetBits() const { return info()->canonicalBits; }
  unsigned getNumBits(bool aligned) const {
    return aligned ? info()->alignedBits : info()->unalignedBits;
  }
  // Index of the first character outside the permitted set, or -1.
  int find_first_invalid() const;

 protected:
  int do_compare(const AbstractData& other) const override;
  AbstractData* do_clone() const override;
  bool do_accept(Visitor& visitor) override;
  bool do_accept(ConstVisitor& visitor) const override;
};

class IA5String : public AbstractString {
 public:
  static constexpr InfoType theInfo = {
      {{&AbstractString::create, 22}, Unconstrained, 0, 0xFFFFFFFFu}, IA5StringSet, 128, 7, 7, 8};

  IA5String(const std::string& text, const void* info) : AbstractString(info, text) {}
  IA5String& operator=(const std::string& text) {
    assign(text);
    return *this;
  }
};

// The other character string kinds have no class: their values are AbstractString objects.
namespace NumericString {
inline constexpr AbstractString::InfoType theInfo = {
    {{&AbstractString::create, 18}, Unconstrained, 0, 0xFFFFFFFFu}, NumericStringSet, 11, 4, 4, 4};
}
namespace PrintableString {
inline constexpr AbstractString::InfoType theInfo = {
    {{&AbstractString::create, 19}, Unconstrained, 0, 0xFFFFFFFFu}, PrintableStringSet, 74, 7, 7, 8};
}
namespace VisibleString {
inline constexpr AbstractString::InfoType theInfo = {
    {{&AbstractString::create, 26}, Unconstrained, 0, 0xFFFFFFFFu}, VisibleStringSet, 95, 7, 7, 8};
}
namespace GeneralString {
inline constexpr AbstractString::InfoType theInfo = {
    {{&AbstractString::create, 27}, Unconstrained, 0, 0xFFFFFFFFu}, GeneralStringSet, 256, 8, 8, 8};
}

// Characters 0..65535, one wide character each.
class BMPString : public ConstrainedObject,
                  public std::wstring,
                  public detail::Allocator<BMPString> {
 public:
  struct InfoType {
    ConstrainedObject::InfoType constraint;  // the SIZE constraint
    unsigned firstChar;
    unsigned lastChar;
    unsigned unalignedBits;
    unsigned alignedBits;
  };

  static AbstractData* create(const void* info);
  static constexpr InfoType theInfo = {
      {{&create, 30}, Unconstrained, 0, 0xFFFFFFFFu}, 0, 65535, 16, 16};

  BMPString() : ConstrainedObject(&theInfo) {}
  explicit BMPString(const void* info) : ConstrainedObject(info) {}
  BMPString(const std::wstring& text, const void* info)
      : ConstrainedObject(info), std::wstring(text) {}
  BMPString(const wchar_t* text, const void* info)
      : ConstrainedObject(info), std::wstring(text ? text : L"") {}

  using AbstractData::compare;
  using AbstractData::operator==;
  using AbstractData::operator!=;

  const InfoType* info() const { return static_cast<const InfoType*>(AbstractData::info()); }
  // Replaces the characters by the first n of `text`.
  BMPString& assign(const wchar_t* text, unsigned n) {
    std::wstring::assign(text, n);
    return *this;
  }
  unsigned getFirstChar() const { return info()->firstChar; }
  unsigned getLastChar() const { return info()->lastChar; }
  // firstChar <= code <= lastChar, compared signed.
  bool legalCharacter(wchar_t code) const;
  // Index of the first character outside firstChar..lastChar, or the length.
  unsigned first_illegal_at() const;
  unsigned getNumBits(bool aligned) const {
    return aligned ? info()->alignedBits : info()->unalignedBits;
  }

 protected:
  int do_compare(const AbstractData& other) const override;
  AbstractData* do_clone() const override;
  bool do_accept(Visitor& visitor) override;
  bool do_accept(ConstVisitor& visitor) const override;
};

// A time with seconds: month 1..12, millisecond 0 for no fraction, zoneMinutes the local
// differential (0: none), utc for the "Z" form. Text form YYYYMMDDhhmmss[.fff][Z|+hhmm|-hhmm].
class GeneralizedTime : public AbstractData, public detail::Allocator<GeneralizedTime> {
 public:
  static AbstractData* create(const void* info);
  static constexpr InfoType theInfo = {&create, 24};

  // Year 1, month 1, day 1, everything else 0, not UTC.
  GeneralizedTime() : AbstractData(&theInfo) {}
  explicit GeneralizedTime(const void* info) : AbstractData(info) {}
  // The default value with `set(text)` applied.
  explicit GeneralizedTime(const char* text);
  GeneralizedTime(int year, int month, int day, int hour, int minute, int second,
                  int millisecond, int zoneMinutes, bool utc);
  void swap(GeneralizedTime& other);

  // Reads what the text gives and keeps every other field; never reads beyond the text.
  void set(const char* text);
  std::string get() const;
  // Date and time read as local time; millisecond, zoneMinutes and utc are ignored.
  std::time_t get_time_t() const;
  // Date and time from t read as UTC; millisecond, zoneMinutes and utc stay.
  void set_time_t(std::time_t t);

  int year = 1;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
  int zoneMinutes = 0;
  bool utc = false;

 protected:
  int do_compare(const AbstractData& other) const override;
  AbstractData* do_clone() const override;
  bool do_accept(Visitor& visitor) override;
  bool do_accept(ConstVisitor& visitor) const override;
};

}  // namespace ASN1
