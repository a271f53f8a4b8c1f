/*
 * These tests parse INI text with operator>> into a tree. A File holds named Sections, each
 * Section holds one SubSection per header occurrence with its line number, each SubSection holds
 * named Keys, and each Key holds one SubKey per occurrence with its value and line. render
 * flattens this tree into one line per subsection so whole parses can be compared as strings, and
 * a property test runs the parser on pseudo-random bytes. Other tests check that lookups create
 * absent entries, cleaning, iterators and Dump output. They also check that Open reads a path and
 * reports errno through OpenError, and the typed getters and setters on SubKey.
 */
#include "infra/ini_file.h"

#include "tests/infra/support.h"

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// The parse replaces the model, which also clears any file name kept by Open.
void parse(IniFile::File& file, std::string const& text) {
    std::istringstream in(text);
    in >> file;
}

// One line per subsection, "[name]@line", followed by " (key)=(value)@line" for every occurrence;
// a section without subsections is "[name]". Keys without occurrences do not show.
std::string render(IniFile::File& file) {
    std::string out;
    for (IniFile::Section& section : file) {
        // A section with no subsections, such as one created only by lookup, still shows as a bare
        // header.
        if (section.begin() == section.end()) out += "[" + section.GetName() + "]\n";
        for (IniFile::SubSection& sub : section) {
            // The line number of the header that began this subsection.
            out += "[" + section.GetName() + "]@" + std::to_string(sub.GetLineNo());
            for (IniFile::Key& key : sub) {
                for (IniFile::SubKey& subKey : key)
                    out += " (" + key.GetName() + ")=(" + subKey.GetStr() + ")@" + std::to_string(subKey.GetLineNo());
            }
            out += "\n";
        }
    }
    return out;
}

// Parses into a fresh File and renders it.
std::string parsed(std::string const& text) {
    IniFile::File file;
    parse(file, text);
    return render(file);
}

struct TextCase {
    std::string input;
    std::string expected;
};

// Single lines within a section whose header is on line 1.
TEST(IniFileParse, LinesWithinASection) {
    // Rules shown here: "#" starts a comment only after whitespace, and surrounding spaces are
    // trimmed while a trailing tab is kept. A line without "=" adds nothing. The name ends at the
    // first "=" after its first character, so "=x=y" gives name "=x" and value "y". A trailing
    // carriage return is dropped.
    std::vector<TextCase> const cases = {
        {"speed = 5 # note", "(speed)=(5)@2"},
        {"speed = 5#note", "(speed)=(5#note)@2"},
        {"speed = a  b  ", "(speed)=(a  b)@2"},
        {"speed=", "(speed)=()@2"},
        {"speed = # note", "(speed)=()@2"},
        {"speed", ""},
        {"=x=y", "(=x)=(y)@2"},
        {"\tspeed=5", "(speed)=(5)@2"},
        {"speed\t=5", "(speed\t)=(5)@2"},
        {"   speed   =   5   ", "(speed)=(5)@2"},
        {"a b  c = d e\tf", "(a b  c)=(d e\tf)@2"},
        {"k = v\t", "(k)=(v\t)@2"},
        {"k = \"quoted\"", "(k)=(\"quoted\")@2"},
        {"k = a = b", "(k)=(a = b)@2"},
        {"# k = 1", ""},
        {"  # k = 1", ""},
        {"k#x = 1", "(k#x)=(1)@2"},
        {"k[ = 1", "(k[)=(1)@2"},
        {"k = a #b # c", "(k)=(a)@2"},
        {"k = a#b #c", "(k)=(a#b)@2"},
        {"k = v #c = [x]", "(k)=(v)@2"},
        {"k = 1\r", "(k)=(1)@2"},
        {"k [t]", ""},
    };
    for (TextCase const& c : cases) {
        std::string const expected = "[s]@1" + (c.expected.empty() ? "" : " " + c.expected) + "\n";
        EXPECT_EQ(parsed("[s]\n" + c.input + "\n"), expected) << "line: " << c.input;
        // The same line as the last of the file, without its newline.
        EXPECT_EQ(parsed("[s]\n" + c.input), expected) << "last line: " << c.input;
    }
}

TEST(IniFileParse, WholeFiles) {
    // Keys before any header are dropped, and text before "[" is ignored. A name runs to the first
    // "]", and the rest of the header line is ignored. A lone carriage return does not end a line.
    // A repeated header adds a subsection to the existing section, so sections render in order of
    // first appearance: both [s] subsections come before [t]. A repeated key groups its
    // occurrences under the key's first position.
    std::vector<TextCase> const cases = {
        {"", ""},
        {"k=1\n", ""},
        {"# comment\n[s]\nk=1\n", "[s]@2 (k)=(1)@3\n"},
        {"junk [s]\nk=1", "[s]@1 (k)=(1)@2\n"},
        {"[ a b ]\nk=1\n", "[ a b ]@1 (k)=(1)@2\n"},
        {"[]\nk=1\n", "[]@1 (k)=(1)@2\n"},
        {"[[a]\n", "[[a]@1\n"},
        {"[a]b]\nk=1\n", "[a]@1 (k)=(1)@2\n"},
        {"[a#b]\n", "[a#b]@1\n"},
        {"[s] trailing # comment\nk=1\n", "[s]@1 (k)=(1)@2\n"},
        {"[s]#c\nk=1\n", "[s]@1 (k)=(1)@2\n"},
        {"[s]x=1\nk=2\n", "[s]@1 (k)=(2)@2\n"},
        // A header broken by a newline hides every key up to the next header.
        {"[s]\na=1\n[t\nb=2\n[u]\nc=3\n", "[s]@1 (a)=(1)@2\n[u]@5 (c)=(3)@6\n"},
        {"[s]\na=1\n[t\nb=2 [u]\nc=3\n", "[s]@1 (a)=(1)@2\n[u]@4 (c)=(3)@5\n"},
        {"[s]\r\na = 1\r\nb=2\r\n", "[s]@1 (a)=(1)@2 (b)=(2)@3\n"},
        {"[s]\ra=1\n", "[s]@1\n"},
        {"[s]\nk=1\rj=2\n", "[s]@1 (k)=(1j=2)@2\n"},
        {"[s]\n\n\n  \t\n# c\nk=1\n", "[s]@1 (k)=(1)@6\n"},
        {"[s]\n[t]\n", "[s]@1\n[t]@2\n"},
        {"[s]\na=1\n[t]\nb=2\n[s]\nc=3\n", "[s]@1 (a)=(1)@2\n[s]@5 (c)=(3)@6\n[t]@3 (b)=(2)@4\n"},
        {"[s]\na=1\nb=2\na=3\n", "[s]@1 (a)=(1)@2 (a)=(3)@4 (b)=(2)@3\n"},
        // Cut short by the end of the input.
        {"[s]\nk", "[s]@1\n"},
        {"[s]\nk  ", "[s]@1\n"},
        {"[s]\nk=", "[s]@1 (k)=()@2\n"},
        {"[s]\nk = v  ", "[s]@1 (k)=(v)@2\n"},
        {"[s]\nk = v #c", "[s]@1 (k)=(v)@2\n"},
        {"[s", ""},
        {"[s]\n[t", "[s]@1\n"},
    };
    for (TextCase const& c : cases) EXPECT_EQ(parsed(c.input), c.expected) << "input: " << c.input;
}

// GetStr answers with the first occurrence and leaves the count unchanged.
TEST(IniFileParse, RepeatedKeyIsOneKeyWithEveryOccurrence) {
    IniFile::File file;
    parse(file, "[s]\nk = one\nother = x\nk = two\n");
    IniFile::SubSection& sub = *file["s"].begin();
    IniFile::Key& key = sub["k"];
    EXPECT_EQ(key.GetCount(), 2);
    EXPECT_EQ(key.GetFirstSubKey().GetStr(), "one");
    EXPECT_EQ(key.GetFirstSubKey().GetLineNo(), 2);
    EXPECT_EQ(key.GetLastSubKey().GetStr(), "two");
    EXPECT_EQ(key.GetLastSubKey().GetLineNo(), 4);
    EXPECT_EQ(key.GetStr(), "one");
    EXPECT_EQ(key.GetCount(), 2);
}

// NUL and high bytes are ordinary characters in names and values.
TEST(IniFileParse, BinaryBytesAreKeptAsText) {
    std::vector<TextCase> const cases = {
        {"[s\0x]\nk\0=\xff\x01v\n\0"s, "[s\0x]@1 (k\0)=(\xff\x01v)@2\n"s},
        {"\0\0[s]\n\0=\0\n"s, "[s]@1 (\0)=(\0)@2\n"s},
        {"[\xc3\xa9t\xc3\xa9]\n\x80\x81 = \xfe \xfe\n"s, "[\xc3\xa9t\xc3\xa9]@1 (\x80\x81)=(\xfe \xfe)@2\n"s},
        {"[s]\nk = a\x7f\x1b[0m\n"s, "[s]@1 (k)=(a\x7f\x1b[0m)@2\n"s},
    };
    for (TextCase const& c : cases) EXPECT_EQ(parsed(c.input), c.expected);
}

TEST(IniFileParse, HugeLines) {
    std::string const longValue(8u << 20, 'v');
    std::string const longName(1u << 20, 'n');
    std::string text = "[s]\n";
    text += "a = " + longValue + "\n";
    text += longName + " = x\n";
    text += "# " + std::string(4u << 20, '#') + "\n";
    text += "b = 1" + std::string(4u << 20, ' ') + "2" + std::string(1u << 20, ' ') + "\n";
    text += "c = " + std::string(2u << 20, 'c');  // no final newline
    IniFile::File file;
    parse(file, text);
    IniFile::SubSection& sub = *file["s"].begin();
    EXPECT_EQ(sub["a"].GetStr(), longValue);
    EXPECT_EQ(sub["a"].GetFirstSubKey().GetLineNo(), 2);
    EXPECT_EQ(sub[longName].GetStr(), "x");
    EXPECT_EQ(sub[longName].GetFirstSubKey().GetLineNo(), 3);
    EXPECT_EQ(sub["b"].GetStr(), "1" + std::string(4u << 20, ' ') + "2");
    EXPECT_EQ(sub["b"].GetFirstSubKey().GetLineNo(), 5);
    EXPECT_EQ(sub["c"].GetStr().size(), 2u << 20);
    EXPECT_EQ(sub["c"].GetFirstSubKey().GetLineNo(), 6);
}

TEST(IniFileParse, ManyEntriesAreFreedWithoutDeepRecursion) {
    std::string text;
    // 20000 identical headers give one section with 20000 subsections.
    for (int i = 0; i < 20000; ++i) text += "[s]\n";
    text += "[t]\n";
    for (int i = 0; i < 200000; ++i) text += "k=" + std::to_string(i) + "\n";
    IniFile::File file;
    parse(file, text);
    int subsections = 0;
    for (IniFile::SubSection& sub : file["s"]) {
        (void)sub;
        ++subsections;
    }
    EXPECT_EQ(subsections, 20000);
    IniFile::Key& key = (*file["t"].begin())["k"];
    EXPECT_EQ(key.GetCount(), 200000);
    EXPECT_EQ(key.GetLastSubKey().GetStr(), "199999");
    EXPECT_EQ(key.GetLastSubKey().GetLineNo(), 20001 + 200000);
    // Close must release the whole model, leaving no section to iterate.
    file.Close();
    EXPECT_TRUE(file.begin() == file.end());
}

// Properties that hold for any input, checked on deterministic pseudo-random bytes rich in the
// characters that matter to the syntax.
TEST(IniFileParse, ArbitraryBytesGiveAConsistentModel) {
    // Newline appears three times to weigh the choice toward line breaks.
    std::string const special = "[]=# \t\r\n\n\nab";
    std::uint32_t seed = 12345;
    // A linear congruential generator keeps every round reproducible. Shifting out the low 8 bits
    // drops its least random bits.
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    int keysSeen = 0;  // guards against a generator that never reaches a key
    for (int round = 0; round < 200; ++round) {
        std::string text;
        std::size_t const length = next() % 3000;
        for (std::size_t i = 0; i < length; ++i) {
            std::uint32_t const r = next();
            // One byte in four is arbitrary and the rest come from the syntax characters.
            text.push_back(r % 4 == 0 ? static_cast<char>(r >> 8) : special[(r >> 8) % special.size()]);
        }
        // Newlines plus one is the highest line number any entry can carry.
        int lines = 1;
        for (char c : text) lines += c == '\n';

        IniFile::File file;
        parse(file, text);
        for (IniFile::Section& section : file) {
            // A lookup by name returns the same object, so section names are unique.
            ASSERT_EQ(&file[section.GetName()], &section);
            EXPECT_EQ(section.GetName().find_first_of("\r\n]"), std::string::npos);
            int previous = 0;
            for (IniFile::SubSection& sub : section) {
                EXPECT_GT(sub.GetLineNo(), previous);
                EXPECT_LE(sub.GetLineNo(), lines);
                previous = sub.GetLineNo();
                for (IniFile::Key& key : sub) {
                    std::string const& name = key.GetName();
                    ASSERT_EQ(&sub[name], &key);
                    ASSERT_FALSE(name.empty());
                    EXPECT_EQ(name.find_first_of("\r\n"), std::string::npos);
                    // Together these checks show a name is never empty, never contains a line
                    // break, and never starts with whitespace, "#" or "[", nor ends with a space.
                    EXPECT_EQ(name.find('=', 1), std::string::npos);  // only a leading "=" is part of a name
                    EXPECT_EQ(std::string(" \t#[").find(name.front()), std::string::npos);
                    EXPECT_NE(name.back(), ' ');
                    int count = 0;
                    // Occurrences come after their subsection's header and in strictly increasing
                    // line order.
                    int keyLine = sub.GetLineNo();
                    for (IniFile::SubKey& subKey : key) {
                        ++count;
                        std::string const& value = subKey.GetStr();
                        EXPECT_EQ(value.find_first_of("\r\n"), std::string::npos);
                        if (!value.empty()) {
                            EXPECT_NE(value.front(), ' ');
                            EXPECT_NE(value.back(), ' ');
                            EXPECT_NE(value.front(), '#');
                        }
                        EXPECT_GT(subKey.GetLineNo(), keyLine);
                        EXPECT_LE(subKey.GetLineNo(), lines);
                        keyLine = subKey.GetLineNo();
                    }
                    keysSeen += count;
                    EXPECT_EQ(count, key.GetCount());
                    EXPECT_GT(count, 0);
                }
            }
        }
        std::ostringstream dump;
        // Dump must succeed on whatever model the bytes produced.
        file.Dump(dump);
    }
    // Ensures the generator produced enough keys for the checks to mean anything.
    EXPECT_GT(keysSeen, 1000);
}

// An absent section is appended empty at the end, and a second lookup returns the same object.
TEST(IniFileModel, AbsentSectionIsAppendedEmpty) {
    IniFile::File file;
    parse(file, "[a]\nk=1\n");
    IniFile::Section& absent = file["b"];
    EXPECT_TRUE(absent.begin() == absent.end());
    EXPECT_EQ(&file["b"], &absent);
    EXPECT_EQ(render(file), "[a]@1 (k)=(1)@2\n[b]\n");
}

// An absent key is added with no occurrences. GetStr then adds one empty occurrence with line -1,
// once only, and the key is listed after the existing ones.
TEST(IniFileModel, AbsentKeyIsAddedWithoutOccurrences) {
    IniFile::File file;
    parse(file, "[s]\nk=1\n");
    IniFile::SubSection& sub = *file["s"].begin();
    IniFile::Key& absent = sub["missing"];
    EXPECT_EQ(absent.GetCount(), 0);
    EXPECT_TRUE(absent.begin() == absent.end());
    EXPECT_EQ(&sub["missing"], &absent);

    EXPECT_EQ(absent.GetStr(), "");
    EXPECT_EQ(absent.GetCount(), 1);
    EXPECT_EQ(absent.GetFirstSubKey().GetLineNo(), -1);
    EXPECT_EQ(absent.GetStr(), "");
    EXPECT_EQ(absent.GetCount(), 1);

    std::vector<std::string> names;
    for (IniFile::Key& key : sub) names.push_back(key.GetName());
    EXPECT_EQ(names, (std::vector<std::string>{"k", "missing"}));
}

// CheckEmpty adds a subsection with line -1 only if there is none, so the second call does
// nothing. On a key that already has an occurrence it adds nothing.
TEST(IniFileModel, CheckEmptyAddsOnlyWhenEmpty) {
    IniFile::File file;
    IniFile::Section& section = file["s"];
    section.CheckEmpty();
    section.CheckEmpty();
    EXPECT_EQ(render(file), "[s]@-1\n");

    IniFile::SubSection& sub = *section.begin();
    sub.NewSubKey("k", "v", 3);
    sub["k"].CheckEmpty();
    EXPECT_EQ(sub["k"].GetCount(), 1);
    EXPECT_EQ(render(file), "[s]@-1 (k)=(v)@3\n");
}

// CleanKeys empties both the key list and the name index, so a later sub["b"] creates a fresh key
// with count 0.
TEST(IniFileModel, CleaningEmptiesListsAndIndexes) {
    IniFile::File file;
    parse(file, "[s]\na=1\na=2\nb=3\n[s]\n");
    IniFile::Section& section = file["s"];
    IniFile::SubSection& sub = *section.begin();
    sub["a"].CleanSubKeys();
    EXPECT_EQ(sub["a"].GetCount(), 0);
    EXPECT_TRUE(sub["a"].begin() == sub["a"].end());
    sub.CleanKeys();
    EXPECT_TRUE(sub.begin() == sub.end());
    EXPECT_EQ(sub["b"].GetCount(), 0);  // a fresh key: the index was emptied too
    section.CleanSubSections();
    EXPECT_TRUE(section.begin() == section.end());
}

// Post-increment returns the old position. Stepping past the end stays at the end, and a
// default-constructed iterator equals end.
TEST(IniFileModel, IteratorStepsAndStopsAtTheEnd) {
    IniFile::File file;
    parse(file, "[a]\n[b]\n");
    IniFile::File::iterator it = file.begin();
    IniFile::File::iterator const old = it++;
    EXPECT_EQ(old->GetName(), "a");
    EXPECT_EQ((*it).GetName(), "b");
    ++it;
    EXPECT_TRUE(it == file.end());
    ++it;
    it++;
    EXPECT_FALSE(it != file.end());
    EXPECT_TRUE(IniFile::File::iterator() == file.end());
}

// Dump shows the empty file name of a stream parse, the counts at each level and every occurrence.
// A section made by lookup shows zero subsections.
TEST(IniFileModel, DumpPrintsEveryLevel) {
    IniFile::File file;
    parse(file, "[s]\nk = v\nk = w\n");
    file["empty"];
    std::ostringstream out;
    file.Dump(out);
    EXPECT_EQ(out.str(),
              "dumping IniFile::File\n"
              "mFileName=\"\"\n"
              "\n"
              "mSectionCount=2\n"
              "dumping IniFile::Section\n"
              "mName=\"s\"\n"
              "mSubSectionCount=1\n"
              "dumping IniFile::SubSection\n"
              "mLineNo=\"1\"\n"
              "mKeyCount=1\n"
              "dumping IniFile::Key\n"
              "mName=\"k\"\n"
              "mSubKeyCount=2\n"
              "dumping IniFile::SubKey\n"
              "mValue=\"v\"\n"
              "mLineNo=2\n"
              "dumping IniFile::SubKey\n"
              "mValue=\"w\"\n"
              "mLineNo=3\n"
              "dumping IniFile::Section\n"
              "mName=\"empty\"\n"
              "mSubSectionCount=0\n");
}

// Open keeps the path for Dump, and the constructor taking a path parses the same model.
TEST(IniFileOpen, ReadsTheFileAndKeepsItsName) {
    testsupport::TempDir dir;
    std::string const path = dir.write("server.conf", "[traces]\nsignalling.hdlc = yes\n");
    IniFile::File file;
    ASSERT_TRUE(file.Open(path));
    EXPECT_EQ(render(file), "[traces]@1 (signalling.hdlc)=(yes)@2\n");
    std::ostringstream out;
    file.Dump(out);
    EXPECT_EQ(out.str().rfind("dumping IniFile::File\nmFileName=\"" + path + "\"\n\n", 0), 0u);

    IniFile::File byConstructor(path);
    EXPECT_EQ(render(byConstructor), render(file));
}

// Open discards the previous model, including sections added by lookup. A failed Open leaves the
// model empty.
TEST(IniFileOpen, ReopeningReplacesTheModel) {
    testsupport::TempDir dir;
    std::string const first = dir.write("a.conf", "[a]\nk=1\n");
    std::string const second = dir.write("b.conf", "[b]\nk=2\n");
    IniFile::File file;
    ASSERT_TRUE(file.Open(first));
    file["extra"];
    ASSERT_TRUE(file.Open(second));
    EXPECT_EQ(render(file), "[b]@1 (k)=(2)@2\n");

    EXPECT_FALSE(file.Open(dir.path("missing.conf")));
    EXPECT_TRUE(file.begin() == file.end());
}

// A section added before the failed Open is discarded too, yet later lookups still answer with new
// empty sections.
TEST(IniFileOpen, MissingFileLeavesAnEmptyModelThatStillAnswers) {
    testsupport::TempDir dir;
    IniFile::File file;
    file["before"];  // added before any parse: belongs to the model all the same
    EXPECT_FALSE(file.Open(dir.path("missing.conf")));
    EXPECT_TRUE(file.begin() == file.end());

    IniFile::Section& section = file["snmpagent"];
    EXPECT_TRUE(section.begin() == section.end());
    file.Close();
    EXPECT_TRUE(file.begin() == file.end());
}

// Something that is not there is the usual case; anything else that keeps the file from being
// read is told apart by its reason, and read as no file at all.
TEST(IniFileOpen, SaysWhyNoFileWasRead) {
    testsupport::TempDir dir;
    std::string const plain = dir.write("plain.conf", "[x]\nk=1\n");
    ASSERT_EQ(0, ::mkdir(dir.path("folder.conf").c_str(), 0755));
    struct Case {
        std::string path;
        int error;
    };
    for (Case const& c : {Case{dir.path("missing.conf"), ENOENT}, Case{dir.path("folder.conf"), EISDIR},
                          Case{plain + "/below", ENOTDIR}}) {
        IniFile::File file;
        ASSERT_TRUE(file.Open(plain));
        EXPECT_FALSE(file.Open(c.path)) << c.path;
        EXPECT_EQ(c.error, file.OpenError()) << c.path;
        EXPECT_TRUE(file.begin() == file.end()) << c.path;
        ASSERT_TRUE(file.Open(plain));
        EXPECT_EQ(0, file.OpenError());
        EXPECT_EQ(render(file), "[x]@1 (k)=(1)@2\n");
    }
}

// Without read permission: as root too, whose capabilities would override the file's mode, the
// open runs in a child that has given up those capabilities.
TEST(IniFileOpen, AFileWithoutReadPermissionIsNotRead) {
    testsupport::TempDir dir;
    std::string const path = dir.write("secret.conf", "[traces]\nsignalling.hdlc = yes\n");
    // Mode 0200 lets the owner write but not read.
    ASSERT_EQ(0, ::chmod(path.c_str(), 0200));
    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child removes CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH from its effective set. Exit
        // codes 100 and 101 mark a failed capget or capset, and 102 marks an open that succeeded.
        // Any other code is the errno from OpenError, which must be EACCES.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct caps[2] = {};
        if (::syscall(SYS_capget, &header, caps) != 0) ::_exit(100);
        caps[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        if (::syscall(SYS_capset, &header, caps) != 0) ::_exit(101);
        IniFile::File file;
        bool const opened = file.Open(path);
        ::_exit(opened ? 102 : file.OpenError());
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(EACCES, WEXITSTATUS(status));
}

// Parsing from a stream after Open clears the kept file name in Dump.
TEST(IniFileOpen, StreamParseClearsTheName) {
    testsupport::TempDir dir;
    IniFile::File file;
    ASSERT_TRUE(file.Open(dir.write("x.conf", "[x]\n")));
    parse(file, "[y]\n");
    EXPECT_EQ(render(file), "[y]@1\n");
    std::ostringstream out;
    file.Dump(out);
    EXPECT_EQ(out.str().rfind("dumping IniFile::File\nmFileName=\"\"\n\n", 0), 0u);
}

TEST(IniFileSubKey, TypedReads) {
    struct Case {
        char const* value;
        bool asBool;  // read with the default false and with the default true
        bool boolKnown;
        int asInt;  // default -99
        float asFloat;  // default -1.5
    };
    // Only lowercase true, yes, on and 1, and false, no, off and 0, are booleans; anything else
    // returns the default. Integers skip leading spaces, read decimal digits up to the first other
    // character and fall back to the default outside int range. Floats also take exponents and
    // "0x10" as 16.
    std::vector<Case> const cases = {
        {"true", true, true, -99, -1.5f},
        {"yes", true, true, -99, -1.5f},
        {"on", true, true, -99, -1.5f},
        {"1", true, true, 1, 1.0f},
        {"false", false, true, -99, -1.5f},
        {"no", false, true, -99, -1.5f},
        {"off", false, true, -99, -1.5f},
        {"0", false, true, 0, 0.0f},
        {"Yes", false, false, -99, -1.5f},
        {"enabled", false, false, -99, -1.5f},
        {"", false, false, -99, -1.5f},
        {"42", false, false, 42, 42.0f},
        {"-7", false, false, -7, -7.0f},
        {"+5", false, false, 5, 5.0f},
        {"  12abc", false, false, 12, 12.0f},
        {"2.5e1x", false, false, 2, 25.0f},
        {"0x10", false, false, 0, 16.0f},
        {"2147483647", false, false, INT_MAX, 2147483647.0f},
        {"-2147483648", false, false, INT_MIN, -2147483648.0f},
        {"2147483648", false, false, -99, 2147483648.0f},
        {"-2147483649", false, false, -99, -2147483649.0f},
        {"99999999999999999999", false, false, -99, 99999999999999999999.0f},
        {"abc", false, false, -99, -1.5f},
    };
    IniFile::File file;
    IniFile::SubSection& sub = *file.NewSubSection("s", 1);
    for (Case const& c : cases) {
        IniFile::SubKey& subKey = *sub.NewSubKey(c.value, c.value, 1);
        if (c.boolKnown) {
            EXPECT_EQ(subKey.GetBool(false), c.asBool) << c.value;
            EXPECT_EQ(subKey.GetBool(true), c.asBool) << c.value;
        } else {
            EXPECT_FALSE(subKey.GetBool(false)) << c.value;
            EXPECT_TRUE(subKey.GetBool(true)) << c.value;
        }
        EXPECT_EQ(subKey.GetInt(-99), c.asInt) << c.value;
        EXPECT_FLOAT_EQ(subKey.GetFloat(-1.5f), c.asFloat) << c.value;
    }
}

// Booleans are written as yes and no. Floats are written in a short form, such as "0.1", "2" and
// "1e+10".
TEST(IniFileSubKey, TypedWrites) {
    IniFile::File file;
    IniFile::SubKey& subKey = *file.NewSubSection("s", 1)->NewSubKey("k", "", 1);
    subKey.SetBool(true);
    EXPECT_EQ(subKey.GetStr(), "yes");
    subKey.SetBool(false);
    EXPECT_EQ(subKey.GetStr(), "no");
    subKey.SetInt(-12);
    EXPECT_EQ(subKey.GetStr(), "-12");
    subKey.SetInt(INT_MIN);
    EXPECT_EQ(subKey.GetStr(), "-2147483648");
    subKey.SetFloat(0.1f);
    EXPECT_EQ(subKey.GetStr(), "0.1");
    subKey.SetFloat(2.0f);
    EXPECT_EQ(subKey.GetStr(), "2");
    subKey.SetFloat(1e10f);
    EXPECT_EQ(subKey.GetStr(), "1e+10");
}

}  // namespace
