/*
 * Tests of IniFile::Reader, which binds typed targets to key names and then reads one subsection
 * of a parsed IniFile::File into them. A target is registered through mRequired or mOptional with
 * Field::add. Add returns a reference to a flag that each read sets when the key's value is
 * accepted. Calling the reader with a SubSection returns whether the read succeeded and prints
 * diagnostics, each led by the reader's prefix, to its stream. The cases cover value parsing for
 * bools, enumerations with Symbol tables, strings and custom key objects, and the diagnostics for
 * missing, invalid and repeated keys.
 */
#include "infra/ini_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// A file whose section "s" starts on line 2, so that its keys begin on line 3.
class ReaderTest : public ::testing::Test {
protected:
    // Each call streams a fresh text into the shared member file and hands back the first
    // subsection under "s".
    IniFile::SubSection& load(std::string const& body) {
        std::istringstream in("# head\n[s]\n" + body);
        in >> file;
        return *file["s"].begin();
    }

    // The file and stream are fixture members, so the subsection returned by load and the
    // diagnostics stay readable after the read.
    IniFile::File file;
    std::ostringstream out;
    // Every diagnostic starts with "p: ", so tests compare out.str() against whole expected lines.
    IniFile::Reader reader{"p: ", out};
};

TEST(IniReader, DiagnosticsOfOneKey) {
    struct Case {
        bool required;
        std::string body;
        bool result;
        bool target;  // starts true: a rejected or ignored key leaves it true
        bool wasSet;
        std::string diagnostic;
    };
    std::vector<Case> const cases = {
        {true, "", false, true, false, "p: required key \"k\" not present, line 2\n"},
        {true, "k=no", true, false, true, ""},
        {true, "k = maybe", false, true, false, "p: required key \"k\" has invalid value=\"maybe\", line 3\n"},
        {true, "k=", false, true, false, "p: required key \"k\" has invalid value=\"\", line 3\n"},
        {true, "k=no\nx=1\nk=no", false, true, false,
         "p: required key \"k\" is duplicated!\n"
         "p:  first occurence at 3 line.\n"
         "p:  second occurence at 5 line.\n"},
        {true, "k=1\nk=0\n\nk=yes", false, true, false,
         "p: required key \"k\" specified more than once: 3 4 6 lines\n"},
        {false, "", true, true, false, ""},
        {false, "k=no", true, false, true, ""},
        {false, "k = maybe", true, true, false,
         "p: optional key \"k\" has invalid value=\"maybe\", line 3. Key will be ignored.\n"},
        {false, "k=no\nx=1\nk=no", true, true, false,
         "p: optional key \"k\" is duplicated!\n"
         "p:  first occurence at 3 line.\n"
         "p:  second occurence at 5 line. Both keys will be ignored.\n"},
        {false, "k=1\nk=0\n\nk=yes", true, true, false,
         "p: optional key \"k\" specified more than once: 3 4 6 lines. All keys will be ignored.\n"},
        // Outside input is printed as it stands.
        {false, "k=\x01\xff\x1b[2J", true, true, false,
         "p: optional key \"k\" has invalid value=\"\x01\xff\x1b[2J\", line 3. Key will be ignored.\n"},
        // A NUL byte must not let "1<NUL>junk" pass for "1".
        {false, "k=1\0junk"s, true, true, false,
         "p: optional key \"k\" has invalid value=\"1\0junk\", line 3. Key will be ignored.\n"s},
        {true, "k=no\0"s, false, true, false, "p: required key \"k\" has invalid value=\"no\0\", line 3\n"s},
    };
    // Each case gets its own file, reader and stream, so diagnostics and flags from one case
    // cannot leak into the next.
    for (Case const& c : cases) {
        IniFile::File caseFile;
        std::istringstream in("# head\n[s]\n" + c.body);
        in >> caseFile;
        std::ostringstream caseOut;
        IniFile::Reader caseReader("p: ", caseOut);
        bool target = true;
        IniFile::Reader::Field& field = c.required ? caseReader.mRequired : caseReader.mOptional;
        bool& wasSet = field.add(&target, "k", nullptr);
        EXPECT_EQ(caseReader(*caseFile["s"].begin()), c.result) << c.body;
        EXPECT_EQ(target, c.target) << c.body;
        EXPECT_EQ(wasSet, c.wasSet) << c.body;
        EXPECT_EQ(caseOut.str(), c.diagnostic) << c.body;
    }
}

// Only the lowercase words listed and "1"/"0" are accepted. Other case, "on"/"off", leading blanks
// or trailing text are rejected, and then neither target nor wasSet changes.
TEST(IniReader, BoolWords) {
    struct Case {
        char const* text;
        bool accepted;
        bool value;
    };
    std::vector<Case> const cases = {
        {"true", true, true},     {"yes", true, true},       {"enabled", true, true},  {"enable", true, true},
        {"1", true, true},        {"false", true, false},    {"no", true, false},      {"disabled", true, false},
        {"disable", true, false}, {"0", true, false},        {"Yes", false, false},    {"TRUE", false, false},
        {"on", false, false},     {"off", false, false},     {"2", false, false},      {"01", false, false},
        {"", false, false},       {"yes please", false, false}, {"\tyes", false, false},
    };
    for (Case const& c : cases) {
        // Both starting values are tried, so a rejected text that wrote false (or true) into the
        // target would show.
        for (bool const initial : {false, true}) {
            bool target = initial;
            IniFile::Private::TKeyValue<bool> bound(&target, "k", nullptr);
            EXPECT_EQ(bound.parse(c.text), c.accepted) << c.text;
            EXPECT_EQ(bound.wasSet(), c.accepted) << c.text;
            EXPECT_EQ(target, c.accepted ? c.value : initial) << c.text;
        }
    }
}

enum class Mode : int { alpha = 1, beta = 2 };
enum class Small : std::uint8_t { zero = 0 };

TEST(IniReader, EnumerationTexts) {
    // The table ends with a row whose name is nullptr. Names match exactly and the first matching
    // row wins, so "beta" gives 2, not 9. Names are tried before numbers, so "7" gives beta (2).
    // Numbers follow C prefixes: "0x4" is 4 and "010" is 8.
    static IniFile::Symbol<Mode> const symbols[] = {
        {"alpha", Mode::alpha}, {"beta", Mode::beta}, {"beta", Mode{9}}, {"7", Mode::beta}, {nullptr, Mode{}},
    };
    struct Case {
        char const* text;
        bool accepted;
        int value;
    };
    std::vector<Case> const cases = {
        {"alpha", true, 1},
        {"beta", true, 2},  // the first matching row
        {"7", true, 2},     // a name wins over a number
        {"Alpha", false, 0},
        {"0x4", true, 4},
        {"010", true, 8},
        {"-3", true, -3},
        {"123", true, 123},
        {"4x", false, 0},
        {"0x", false, 0},
        {"", false, 0},
        {"4 ", false, 0},
        {"2147483647", true, 2147483647},
        {"2147483648", false, 0},
        {"99999999999999999999", false, 0},
    };
    for (Case const& c : cases) {
        // -50 appears in no case, so any write by a rejected text would show in the check below.
        Mode target = Mode{-50};
        IniFile::Private::TKeyValue<Mode> key(&target, "mode", symbols);
        EXPECT_EQ(key.parse(c.text), c.accepted) << c.text;
        EXPECT_EQ(static_cast<int>(target), c.accepted ? c.value : -50) << c.text;
    }

    Mode target = Mode{-50};
    // With no table only numeric text is accepted.
    IniFile::Private::TKeyValue<Mode> noTable(&target, "mode", nullptr);
    EXPECT_FALSE(noTable.parse("alpha"));
    EXPECT_TRUE(noTable.parse("3"));
    EXPECT_EQ(static_cast<int>(target), 3);

    // The range is that of the underlying type: uint8_t takes 255 but rejects 256 and -1, and the
    // rejections leave 255 in place.
    Small small = Small::zero;
    IniFile::Private::TKeyValue<Small> narrow(&small, "small", nullptr);
    EXPECT_TRUE(narrow.parse("255"));
    EXPECT_EQ(static_cast<int>(small), 255);
    EXPECT_FALSE(narrow.parse("256"));
    EXPECT_FALSE(narrow.parse("-1"));
    EXPECT_EQ(static_cast<int>(small), 255);
}

// An empty value is accepted and overwrites "before". For "a b\tc # d" the comment and outer
// blanks go, and the inner blank and tab stay.
TEST_F(ReaderTest, StringTakesAnyText) {
    IniFile::SubSection& sub = load("empty=\ntext = a b\tc # d\n");
    std::string empty = "before";
    std::string text;
    bool& emptySet = reader.mRequired.add(&empty, "empty", nullptr);
    reader.mRequired.add(&text, "text", nullptr);
    EXPECT_TRUE(reader(sub));
    EXPECT_TRUE(emptySet);
    EXPECT_EQ(empty, "");
    EXPECT_EQ(text, "a b\tc");
    EXPECT_EQ(out.str(), "");
}

TEST_F(ReaderTest, FirstRequiredFaultEndsTheRead) {
    IniFile::SubSection& sub = load("a=A\nb=bad\nc=C\no=bad\n");
    std::string a, c = "unchanged";
    bool b = true;
    bool o = true;
    reader.mRequired.add(&a, "a", nullptr);
    reader.mRequired.add(&b, "b", nullptr);
    reader.mRequired.add(&c, "c", nullptr);
    reader.mOptional.add(&o, "o", nullptr);
    reader.mOptional.add(&o, "never", nullptr);
    EXPECT_FALSE(reader(sub));
    EXPECT_EQ(out.str(), "p: required key \"b\" has invalid value=\"bad\", line 4\n");
    EXPECT_EQ(a, "A");
    EXPECT_TRUE(b);
    EXPECT_EQ(c, "unchanged");
    EXPECT_TRUE(o);
    std::vector<std::string> names;
    for (IniFile::Key& key : sub) names.push_back(key.GetName());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c", "o"}));
}

// The missing required key ends the read before the repeated optional o could be reported.
TEST_F(ReaderTest, MissingRequiredKeySkipsTheOptionalOnes) {
    IniFile::SubSection& sub = load("o = 1\no = 2\n");
    std::string host;
    bool o = false;
    reader.mRequired.add(&host, "host", nullptr);
    reader.mOptional.add(&o, "o", nullptr);
    EXPECT_FALSE(reader(sub));
    EXPECT_EQ(out.str(), "p: required key \"host\" not present, line 2\n");
}

// After a complete read, registered names absent from the file are appended as keys with count 0.
// The unregistered z is kept in place.
TEST_F(ReaderTest, CompleteReadLeavesEveryNameAsAKey) {
    IniFile::SubSection& sub = load("a=1\nz=9\n");
    std::string a, x, y;
    reader.mRequired.add(&a, "a", nullptr);
    reader.mOptional.add(&x, "x", nullptr);
    reader.mOptional.add(&y, "y", nullptr);
    EXPECT_TRUE(reader(sub));
    std::vector<std::string> names;
    std::vector<int> counts;
    for (IniFile::Key& key : sub) {
        names.push_back(key.GetName());
        counts.push_back(key.GetCount());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a", "z", "x", "y"}));
    EXPECT_EQ(counts, (std::vector<int>{1, 1, 0, 0}));
}

// The flag is reset to false when v is absent, but the value from the earlier read stays.
TEST_F(ReaderTest, OptionalFlagIsClearedOnEveryRead) {
    std::string value = "default";
    bool& set = reader.mOptional.add(&value, "v", nullptr);
    IniFile::File other;
    std::istringstream first("[s]\nv=given\n");
    first >> other;
    EXPECT_TRUE(reader(*other["s"].begin()));
    EXPECT_TRUE(set);
    EXPECT_EQ(value, "given");
    EXPECT_TRUE(reader(load("w=1\n")));
    EXPECT_FALSE(set);
    EXPECT_EQ(value, "given");
}

enum class AddressType : int { none = 0, ip = 1, name = 2 };

// The same key read twice, as text and through a table, as the agent link reads its name.
TEST_F(ReaderTest, OneKeyRegisteredWithTwoTargets) {
    // Both registrations read the same text. In the second reader the string target takes
    // "agent-1" while the table rejects it, so the read fails and type keeps ip.
    static IniFile::Symbol<AddressType> const types[] = {
        {"ip", AddressType::ip}, {"name", AddressType::name}, {nullptr, AddressType::none}};
    std::string instance;
    AddressType type = AddressType::none;
    reader.mRequired.add(&instance, "name", nullptr);
    reader.mRequired.add(&type, "name", types);
    EXPECT_TRUE(reader(load("name = ip\n")));
    EXPECT_EQ(instance, "ip");
    EXPECT_EQ(type, AddressType::ip);

    IniFile::Reader second("snmpagent: ", out);
    second.mRequired.add(&instance, "name", nullptr);
    second.mRequired.add(&type, "name", types);
    out.str("");
    EXPECT_FALSE(second(load("name = agent-1\n")));
    EXPECT_EQ(instance, "agent-1");
    EXPECT_EQ(type, AddressType::ip);
    EXPECT_EQ(out.str(), "snmpagent: required key \"name\" has invalid value=\"agent-1\", line 3\n");
}

// A custom key named "custom" that records every text it is given and accepts only the first.
class Recorder : public IniFile::Private::KeyValue {
public:
    explicit Recorder(std::vector<std::string>& seen) : mSeen(seen) {}
    char const* name() const override { return "custom"; }
    bool do_parse(char const* text) override {
        mSeen.push_back(text);
        return mSeen.size() == 1;
    }

private:
    std::vector<std::string>& mSeen;
};

// The flag for an added object behaves as for built-in keys. An empty pointer is refused with
// std::invalid_argument.
TEST_F(ReaderTest, ExistingKeyObjectsCanBeRegistered) {
    std::vector<std::string> seen;
    bool& set = reader.mOptional.add(std::make_unique<Recorder>(seen));
    EXPECT_TRUE(reader(load("custom = first\n")));
    EXPECT_TRUE(set);
    EXPECT_TRUE(reader(load("custom = second\n")));
    EXPECT_FALSE(set);
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(out.str(), "p: optional key \"custom\" has invalid value=\"second\", line 3. Key will be ignored.\n");
    EXPECT_THROW(reader.mOptional.add(std::unique_ptr<IniFile::Private::KeyValue>()), std::invalid_argument);
}

TEST_F(ReaderTest, ManyOccurrencesAreListedOnOneLine) {
    std::string body;
    for (int i = 0; i < 1000; ++i) body += "k = " + std::to_string(i) + "\n";
    std::string k;
    reader.mOptional.add(&k, "k", nullptr);
    EXPECT_TRUE(reader(load(body)));
    std::string expected = "p: optional key \"k\" specified more than once:";
    for (int i = 0; i < 1000; ++i) expected += " " + std::to_string(3 + i);
    expected += " lines. All keys will be ignored.\n";
    EXPECT_EQ(out.str(), expected);
    EXPECT_EQ(k, "");
}

}  // namespace
