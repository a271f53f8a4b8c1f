// GeneralizedTime: text form both ways, calendar time, copy and comparison.
#include "asn1/strings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

using namespace ASN1;

namespace {

// Plain copy of the nine public fields of a GeneralizedTime, so a whole value can be checked
// against one brace list; the members follow the order the nine-value constructor takes.
struct Fields {
  int year, month, day, hour, minute, second, millisecond, zoneMinutes;
  bool utc;
};

Fields fieldsOf(const GeneralizedTime& t) {
  return {t.year,   t.month,       t.day,         t.hour, t.minute,
          t.second, t.millisecond, t.zoneMinutes, t.utc};
}

// Compares field by field, so two values that differ only in utc, or only in zoneMinutes, are
// unequal.
bool operator==(const Fields& a, const Fields& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
         a.minute == b.minute && a.second == b.second && a.millisecond == b.millisecond &&
         a.zoneMinutes == b.zoneMinutes && a.utc == b.utc;
}

TEST(GeneralizedTime, DefaultValue) {
  GeneralizedTime plain;
  EXPECT_EQ(plain.info(), &GeneralizedTime::theInfo);
  EXPECT_TRUE(fieldsOf(plain) == (Fields{1, 1, 1, 0, 0, 0, 0, 0, false}));
  EXPECT_EQ(plain.get(), "00010101000000");
  std::unique_ptr<AbstractData> created(AbstractData::create(&GeneralizedTime::theInfo));
  EXPECT_TRUE(*created == plain);
}

// Each text is parsed and printed back. The fraction is printed as three digits only when
// millisecond is non-zero, and "Z" when utc is set; otherwise a signed hhmm differential is
// printed when zoneMinutes is non-zero. For example ".5" is 500 ms, ".0456" keeps 45 ms and
// "-0745" is -(7*60+45) = -465.
TEST(GeneralizedTime, TextRoundTrips) {
  const struct {
    const char* text;
    Fields fields;
    const char* back;
  } cases[] = {
      {"20240305070809Z", {2024, 3, 5, 7, 8, 9, 0, 0, true}, "20240305070809Z"},
      {"20240305070809.5+0130", {2024, 3, 5, 7, 8, 9, 500, 90, false}, "20240305070809.500+0130"},
      {"20240305070809-0745", {2024, 3, 5, 7, 8, 9, 0, -465, false}, "20240305070809-0745"},
      {"20240305070809.0456", {2024, 3, 5, 7, 8, 9, 45, 0, false}, "20240305070809.045"},
      {"20240305070809.045-0030", {2024, 3, 5, 7, 8, 9, 45, -30, false},
       "20240305070809.045-0030"},
      {"20240305070809", {2024, 3, 5, 7, 8, 9, 0, 0, false}, "20240305070809"},
      {"2024", {2024, 1, 1, 0, 0, 0, 0, 0, false}, "20240101000000"},
      {"202403", {2024, 3, 1, 0, 0, 0, 0, 0, false}, "20240301000000"},
      {"", {1, 1, 1, 0, 0, 0, 0, 0, false}, "00010101000000"},
      {"+013", {13, 1, 1, 0, 0, 0, 0, 0, false}, "00130101000000"},  // too short for a zone
      {"x+0130", {1, 1, 1, 0, 0, 0, 0, 90, false}, "00010101000000+0130"},
      {"20240305070809+01a0", {2024, 3, 5, 7, 8, 9, 0, 0, false}, "20240305070809"},
  };
  // An unreadable date still lets a trailing differential be read ("x+0130" gives 90). A
  // differential with a non-digit is dropped, and "+013" is read as year 13.
  for (const auto& c : cases) {
    GeneralizedTime t(c.text);
    EXPECT_TRUE(fieldsOf(t) == c.fields) << c.text;
    EXPECT_EQ(t.get(), c.back) << c.text;
  }
}

// set changes only what the text carries: "Z" keeps zoneMinutes at 60, an offset leaves utc true,
// and a null pointer changes nothing.
TEST(GeneralizedTime, SetKeepsWhatTheTextDoesNotGive) {
  GeneralizedTime t(2020, 12, 31, 23, 59, 58, 7, 60, false);
  t.set("2024");
  EXPECT_TRUE(fieldsOf(t) == (Fields{2024, 12, 31, 23, 59, 58, 7, 60, false}));
  t.set("20240101000000Z");  // "Z" leaves the differential
  EXPECT_TRUE(fieldsOf(t) == (Fields{2024, 1, 1, 0, 0, 0, 7, 60, true}));
  t.set("20240101000000-0100");  // a differential leaves utc
  EXPECT_EQ(t.zoneMinutes, -60);
  EXPECT_TRUE(t.utc);
  t.set(nullptr);
  EXPECT_EQ(t.year, 2024);
}

// The text is built from the public fields on each call, and utc wins over a differential; -6000
// minutes is 100 hours, printed with all three hour digits.
TEST(GeneralizedTime, NineValueConstructorAndText) {
  GeneralizedTime t(2024, 3, 5, 7, 8, 9, 45, 90, false);
  EXPECT_EQ(t.info(), &GeneralizedTime::theInfo);
  EXPECT_EQ(t.get(), "20240305070809.045+0130");
  t.zoneMinutes = -30;
  EXPECT_EQ(t.get(), "20240305070809.045-0030");
  t.utc = true;
  EXPECT_EQ(t.get(), "20240305070809.045Z");
  t.zoneMinutes = -6000;
  t.utc = false;
  EXPECT_EQ(t.get(), "20240305070809.045-10000");
}

// TZ is forced to UTC so that local-time conversion cannot shift the results. 86400 + 3661 is one
// day plus 1 h 1 min 1 s; millisecond, zoneMinutes and utc keep their earlier values.
TEST(GeneralizedTime, CalendarTime) {
  ASSERT_EQ(setenv("TZ", "UTC0", 1), 0);
  tzset();
  GeneralizedTime t(1999, 9, 9, 9, 9, 9, 123, 45, true);
  t.set_time_t(86400 + 3661);
  EXPECT_TRUE(fieldsOf(t) == (Fields{1970, 1, 2, 1, 1, 1, 123, 45, true}));
  EXPECT_EQ(t.get_time_t(), 86400 + 3661);
  GeneralizedTime later("20240305070809Z");
  EXPECT_EQ(later.get_time_t(), 1709622489);
}

TEST(GeneralizedTime, CompareAndCopy) {
  GeneralizedTime a("20240305070809Z"), b("20240305070809");
  EXPECT_TRUE(a != b);  // differ only in utc
  EXPECT_GT(a.compare(b), 0);
  GeneralizedTime c("20240305070810Z");
  EXPECT_LT(a.compare(c), 0);
  GeneralizedTime zoned("20240305070809+0100");
  EXPECT_TRUE(zoned != b);

  GeneralizedTime target;
  // Other shares the create function but is a different record. Assignment copies the fields and
  // keeps the target's record, and swap exchanges the fields while each object keeps its own
  // record.
  static constexpr AbstractData::InfoType Other = {&GeneralizedTime::create, 24};
  GeneralizedTime other(&Other);
  other = a;
  EXPECT_TRUE(other == a);
  EXPECT_EQ(other.info(), &Other);
  target.swap(other);
  EXPECT_TRUE(target == a);
  EXPECT_EQ(target.info(), &GeneralizedTime::theInfo);
  EXPECT_TRUE(fieldsOf(other) == (Fields{1, 1, 1, 0, 0, 0, 0, 0, false}));
  std::unique_ptr<AbstractData> copy(a.clone());
  EXPECT_TRUE(*copy == a);
}

}  // namespace
