// The build record: only the tag is printed; the type texts cover every stored value.

#include "infra/version.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

TEST(VersionTest, CurrentPrintsItsTagOnly)
{
    std::ostringstream out;
    out << Version::current;
    // Streaming the record prints its tag and none of the other fields.
    EXPECT_EQ("T230906-1947", out.str());
    EXPECT_STREQ("T230906-1947", Version::current.tag());
    EXPECT_STREQ("2023-09-06 19:47", Version::current.date());
    EXPECT_STREQ("ppc", Version::current.architecture());
    ASSERT_NE(nullptr, Version::current.builder());
    EXPECT_STRNE("", Version::current.builder());
}

TEST(VersionTest, AnyRecordPrintsItsTagOnly)
{
    // put and operator<< both print only the tag, so the joined output is the tag twice around
    // '|'.
    Version v(Version::release, 4, "", "builder", "2024-01-01 00:00", "R240101-0000", "x86");
    std::ostringstream out;
    out << v << '|';
    v.put(out);
    EXPECT_EQ("R240101-0000|R240101-0000", out.str());
}

TEST(VersionTest, TypeTextsAndSuffixes)
{
    struct Case {
        int type;
        char const* text;
        char const* suffix;
    } const cases[] = {
        {0, "snapshot", "S"}, {1, "test", "T"},   {2, "release", "R"},
        {3, "unit-test", "T"}, {7, "unknown", "U"}, {-1, "unknown", "U"},
    };
    for (auto const& c : cases) {
        auto const type = static_cast<Version::Type>(c.type);
        EXPECT_STREQ(c.text, version_string(type)) << c.type;
        EXPECT_STREQ(c.suffix, version_suffix(type)) << c.type;
        std::ostringstream out;
        // operator<< on a Type prints the same text as version_string.
        out << type;
        EXPECT_EQ(c.text, out.str()) << c.type;
    }
}

} // namespace
