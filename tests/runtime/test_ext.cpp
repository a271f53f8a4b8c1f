// Output adapters: prefixes through the object's own PutHeader, the standard streams taken back
// after a failed output, hex dumps that leave the stream as they found it, and the text table's
// cell, row and delimiter layout.

#include "runtime/ext.h"

#include "runtime/measure.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>

namespace {

// ------------------------------------------------------------------ prefixes

struct Base {
    virtual ~Base() = default;
    // This is Base's header text; the next test shows it is not used when the object is a Derived.
    virtual void PutHeader(std::ostream& os) const { os << "base: "; }
};

struct Derived : Base {
    int id = 3;
    void PutHeader(std::ostream& os) const override { os << "derived[" << id << "]: "; }
    void PutShortInfo(std::ostream& os) const { os << "d" << id; }
};

TEST(PrefixTest, HeaderCallsTheObjectsOwnPutHeaderOnItsDynamicType)
{
    Derived d;
    Base const* b = &d;
    std::ostringstream out;
    // header takes a base pointer, yet the output shows Derived's prefix, so PutHeader is
    // dispatched on the dynamic type.
    out << ext::header(b) << "link up" << std::endl;
    EXPECT_EQ("derived[3]: link up\n", out.str());
}

TEST(PrefixTest, ShortInfoAndQuotedPrintWithoutCopying)
{
    Derived d;
    std::string state = "in service";
    char const* text = "say \"hi\"";
    std::ostringstream out;
    out << ext::shortinfo(&d) << ' ' << ext::quoted(state) << ' ' << ext::quoted(text);
    // quoted puts one pair of double quotes around the text and leaves any quotes inside it as
    // they are.
    EXPECT_EQ("d3 \"in service\" \"say \"hi\"\"", out.str());
}

// ------------------------------------------------------------------ the standard streams

TEST(StandardStreamsTest, AStreamSilencedByANullTextIsTakenBackWithOneLine)
{
    std::ostringstream text;
    std::streambuf* const saved = std::cerr.rdbuf(text.rdbuf());
    // The null text puts cerr into a failed state, so " here" and the whole next line never reach
    // the buffer.
    std::cerr << "cut " << static_cast<char const*>(nullptr) << " here" << std::endl;
    std::cerr << "lost too" << std::endl;
    // The first call clears the failure, writes a notice line and returns 1. The second finds
    // every standard stream good and returns 0.
    int const first = ext::restoreStandardStreams();
    int const second = ext::restoreStandardStreams();
    std::cerr << "after" << std::endl;
    // Putting the saved buffer back returns cerr to its real target for later tests.
    std::cerr.rdbuf(saved);
    EXPECT_EQ(1, first);
    EXPECT_EQ(0, second) << "a good stream is left alone";
    EXPECT_EQ("cut (log lines lost: an output of this stream failed)\nafter\n", text.str());
}

TEST(StandardStreamsTest, AStreamWithoutABufferIsLeftAsItIs)
{
    // Setting a null buffer makes rdbuf set badbit. restoreStandardStreams neither counts nor
    // clears such a stream, and installing a buffer again clears the state.
    std::streambuf* const saved = std::clog.rdbuf(nullptr);
    EXPECT_TRUE(std::clog.bad());
    EXPECT_EQ(0, ext::restoreStandardStreams());
    EXPECT_TRUE(std::clog.bad());
    std::clog.rdbuf(saved);
    EXPECT_TRUE(std::clog.good());
}

// ------------------------------------------------------------------ hex

TEST(HexTest, BytesPrintAsTwoUpperCaseDigitsEachFollowedByABlank)
{
    unsigned char const bytes[] = {0x00, 0x0A, 0xFF};
    std::ostringstream out;
    out << ext::hex(bytes, bytes + sizeof bytes);
    EXPECT_EQ("00 0A FF ", out.str());
}

TEST(HexTest, CharBufferBytesAbove0x7FPrintAsUnsigned)
{
    char const data[] = {'\x80', '\xFE', 'A'};
    std::ostringstream out;
    // Plain char bytes above 0x7F print as 80 and FE rather than as negative values, and 'A'
    // prints as 41.
    out << ext::hex(data, 3);
    EXPECT_EQ("80 FE 41 ", out.str());
}

TEST(HexTest, AfterwardsFlagsAreRestoredAndTheFillIsABlank)
{
    unsigned char const bytes[] = {0x01};
    // Both the empty range and the one-byte range must leave the flags as they were set and the
    // fill as a blank; showpos still makes 10 print as +10 afterwards.
    for (unsigned char const* end : {bytes, bytes + 1}) { // empty range and one byte
        std::ostringstream out;
        out.fill('*');
        out.flags(std::ios_base::dec | std::ios_base::showpos | std::ios_base::left);
        std::ios_base::fmtflags const before = out.flags();
        out << ext::hex(bytes, end);
        EXPECT_EQ(before, out.flags());
        EXPECT_EQ(' ', out.fill());
        out << 10;
        EXPECT_EQ(end == bytes ? "+10" : "01 +10", out.str());
    }
    std::ostringstream out;
    out.fill('*');
    // With a minimum of 4 digits, 31 prints as 0x001F, and the 31 that follows is decimal again.
    out << ext::hex(31u, 4u) << ' ' << 31;
    EXPECT_EQ(' ', out.fill());
    EXPECT_EQ("0x001F 31", out.str());
}

TEST(HexTest, UnsignedValueWithMinimumDigits)
{
    struct Case {
        unsigned value, width;
        char const* text;
    } const cases[] = {
        {255, 0, "0xFF"},
        {0, 0, "0x0"},
        {31, 4, "0x001F"},
        {0xDEADBEEF, 4, "0xDEADBEEF"},
    };
    // The minimum pads with zeros but never cuts: 0xDEADBEEF keeps all eight digits, and 0 with no
    // minimum prints one digit.
    for (auto const& c : cases) {
        std::ostringstream out;
        out << ext::hex(c.value, c.width);
        EXPECT_EQ(c.text, out.str()) << c.value << " width " << c.width;
    }
}

// ------------------------------------------------------------------ tables

TEST(TableTest, WorkedExampleRowThenDelimiter)
{
    // The table has two columns, 4 and 6 wide. A cell is written when nextrow arrives, and
    // delimeter draws a + at each column edge with dashes across each width.
    ext::Table t(4, 6);
    std::ostringstream out;
    out << t << ext::beginrow << "ab" << ext::nextrow << "x" << ext::nextrow << ext::delimeter;
    // "x" in the 6-wide column leaves 5 blanks, 2 before and 3 after.
    EXPECT_EQ("| ab |  x   |\n"
              "+----+------+\n",
              out.str());
}

// Text is centred, with an odd blank going to the right: "ab" in 4 gets one blank on each side,
// while "abc" gets one after.
TEST(TableTest, CellTextsAreCentredAndWiderTextsWrittenWhole)
{
    struct Case {
        char const* text;
        char const* row;
    } const cases[] = {
        {"abcd", "|abcd|\n"},   // exactly as wide: no blanks
        {"abc", "|abc |\n"},    // one shorter: the blank goes right
        {"ab", "| ab |\n"},
        {"", "|    |\n"},
        {"abcdef", "|abcdef|\n"}, // wider: whole, no blanks
    };
    for (auto const& c : cases) {
        ext::Table t(4);
        std::ostringstream out;
        out << t << ext::beginrow << c.text << ext::nextrow;
        EXPECT_EQ(c.row, out.str()) << '"' << c.text << '"';
    }
}

TEST(TableTest, ValuesOfEveryInsertedKindFormOneCell)
{
    ext::Table t(3, 3, 3, 3, 3, 30);
    std::string s = "s";
    char const* p = "p";
    Measure m;
    std::ostringstream out;
    out << t << ext::beginrow << "lit" << ext::nextrow << s << ext::nextrow << 7u << ext::nextrow
        << -5 << ext::nextrow << p << "q" << 1 << ext::nextrow << m << ext::nextrow;
    // p, "q" and 1 join into the one cell "pq1". The Measure's 27-character text leaves 3 blanks
    // in its 30-wide cell, 1 before and 2 after.
    EXPECT_EQ("|lit| s | 7 |-5 |pq1| min=0 max=0 cur=0 counter=0  |\n", out.str());
}

TEST(TableTest, PartialRowIsClosedWithBlankCellsWhenTheStatementEnds)
{
    ext::Table t(2, 3, 1);
    std::ostringstream out;
    out << t << ext::beginrow << "a" << ext::nextrow << "dropped";
    // Once the statement's insertions end, the open row is completed with blank cells for columns
    // 2 and 3. "dropped", lacking a nextrow, is discarded.
    EXPECT_EQ("|a |   | |\n", out.str());
}

TEST(TableTest, CellsPastTheLastColumnPrintNothingUntilBeginrow)
{
    ext::Table t(1, 1);
    std::ostringstream out;
    out << t << ext::beginrow << "a" << ext::nextrow << "b" << ext::nextrow << "c" << ext::nextrow
        << "d" << ext::nextrow;
    out << t << "e" << ext::nextrow;
    out << t << ext::beginrow << "f" << ext::nextrow;
    // Cells past the last column are ignored, and a new statement with the table but without
    // beginrow writes nothing; beginrow starts a row again.
    EXPECT_EQ("|a|b|\n"
              "|f| |\n",
              out.str());
}

TEST(TableTest, TextWithoutNextrowIsNotPrinted)
{
    ext::Table t(3);
    std::ostringstream out;
    out << t << ext::beginrow << "lost";
    // Text without a following nextrow never becomes a cell, and with no cell written the row is
    // not closed with blanks either.
    EXPECT_EQ("", out.str());
}

TEST(TableTest, DelimiterMidRowCompletesTheRowFirst)
{
    ext::Table t(2, 2, 2);
    std::ostringstream out;
    out << t << ext::beginrow << "a" << ext::nextrow << ext::delimeter;
    EXPECT_EQ("|a |  |  |\n"
              "+--+--+--+\n",
              out.str());
}

TEST(TableTest, RowStaysOpenAcrossStatementsUntilCompleted)
{
    ext::Table t(1, 1);
    // add appends a third column of width 1. row writes one cell at a time and leaves the row
    // open; gap completes it with a blank cell and then writes a full blank row.
    t.add(1);
    std::ostringstream out;
    t.row(out, "a");
    t.row(out, "b");
    EXPECT_EQ("|a|b", out.str());
    t.gap(out);
    EXPECT_EQ("|a|b| |\n"
              "| | | |\n",
              out.str());
}

TEST(TableTest, BeginrowAbandonsAnOpenRow)
{
    ext::Table t(1, 1);
    std::ostringstream out;
    t.row(out, "a");
    out << t << ext::beginrow << "b" << ext::nextrow << "c" << ext::nextrow;
    // beginrow does not close the row holding "a". "b" and "c" fill a fresh row written right
    // after it, so one line shows three cells.
    EXPECT_EQ("|a|b|c|\n", out.str());
}

TEST(TableTest, ConstructorWidthsAreColumnsInOrder)
{
    ext::Table t(1, 2, 3, 4, 5, 6, 7);
    std::ostringstream out;
    out << t << ext::delimeter;
    EXPECT_EQ("+-+--+---+----+-----+------+-------+\n", out.str());
}

TEST(TableTest, ZeroWidthColumnTakesNoTextButABlankWhenFilled)
{
    ext::Table t(0, 0);
    std::ostringstream out;
    out << t << ext::beginrow << "x" << ext::nextrow;
    out << t << ext::delimeter;
    // The wider-text rule writes "x" whole in a zero-width column, an empty cell still takes one
    // blank, and the delimiter shows no dashes.
    EXPECT_EQ("|x| |\n"
              "+++\n",
              out.str());
}

TEST(TableTest, TableWithoutColumnsWritesNothing)
{
    ext::Table t;
    std::ostringstream out;
    // With no columns, neither the inserts nor gap and finalize write anything.
    out << t << ext::delimeter << ext::beginrow << "a" << ext::nextrow;
    t.gap(out);
    t.finalize(out);
    EXPECT_EQ("", out.str());
}

} // namespace
