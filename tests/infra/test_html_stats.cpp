#include "infra/html_stats.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

using namespace std::string_literals;

namespace {

static_assert(!std::is_convertible<Stat::Value, int>::value, "a value must not pass for a number");

// A statistics object made of three maps; it counts the questions it is asked.
class MapObject : public Stat::Object {
public:
    std::map<std::string, std::string> values;
    std::map<std::string, MapObject*> objects;
    std::map<std::string, std::vector<MapObject*>> lists;
    bool stopAfterFirst = false;  // its iterators answer false from the first next()
    mutable int valueQuestions = 0;

    Stat::Value statistics_value(std::string const& name) const override {
        ++valueQuestions;
        auto found = values.find(name);
        return found == values.end() ? Stat::Value() : Stat::Value(found->second);
    }
    Stat::Object* statistics_object(std::string const& name) const override {
        auto found = objects.find(name);
        return found == objects.end() ? nullptr : found->second;
    }
    std::unique_ptr<Stat::IteratorBase> statistics_iterator(std::string const& name) const override;
};

class VectorIterator : public Stat::IteratorBase {
public:
    VectorIterator(std::vector<MapObject*> const& elements, bool stopAfterFirst)
        : mElements(elements), mStopAfterFirst(stopAfterFirst) {}
    bool valid() override { return mPosition < mElements.size(); }
    bool next() override {
        ++mPosition;
        return !mStopAfterFirst;
    }
    Stat::Object& current() override { return *mElements.at(mPosition); }

private:
    std::vector<MapObject*> const& mElements;
    bool mStopAfterFirst;
    std::size_t mPosition = 0;
};

std::unique_ptr<Stat::IteratorBase> MapObject::statistics_iterator(std::string const& name) const {
    auto found = lists.find(name);
    if (found == lists.end()) return nullptr;
    return std::make_unique<VectorIterator>(found->second, stopAfterFirst);
}

// root: count=7, title=T; sub-objects sub {x=X} and a-b {y=Y} and x {z=Z};
// lists rows ({name=a, cells (1)(2)}, {name=b, cells (3)}) and empty.
class HtmlStatsTest : public ::testing::Test {
protected:
    HtmlStatsTest() {
        root.values = {{"count", "7"}, {"title", "T"}};
        sub.values = {{"x", "X"}};
        dashed.values = {{"y", "Y"}};
        xObject.values = {{"z", "Z"}};
        root.objects = {{"sub", &sub}, {"a-b", &dashed}, {"x", &xObject}};
        rowA.values = {{"name", "a"}};
        rowB.values = {{"name", "b"}};
        cell1.values = {{"v", "1"}};
        cell2.values = {{"v", "2"}};
        cell3.values = {{"v", "3"}};
        rowA.lists = {{"cells", {&cell1, &cell2}}};
        rowB.lists = {{"cells", {&cell3}}};
        root.lists = {{"rows", {&rowA, &rowB}}, {"empty", {}}};
    }

    std::string generate(std::string const& text, bool expectSuccess = true) {
        std::istringstream in(text);
        std::ostringstream out;
        EXPECT_EQ(expectSuccess, Stat::Html::generateV1(root, out, in)) << text.substr(0, 80);
        return out.str();
    }

    MapObject root, sub, dashed, xObject, rowA, rowB, cell1, cell2, cell3;
};

struct Case {
    char const* templateText;
    char const* expected;
};

TEST_F(HtmlStatsTest, FillsTemplates) {
    Case const cases[] = {
        {"Total: %count% items.", "Total: 7 items."},
        {"", ""},
        {"plain text only\n", "plain text only\n"},
        {"%nosuch%", "%nosuch%"},
        {"100%%", "100%%"},
        {"%count%%title%", "7T"},
        {"<td width=50%>", "<td width=50%>"},
        {"<!-- note -->", "<!-- note -->"},
        {"<a href=\"x\">%title%</a>", "<a href=\"x\">T</a>"},
        {"<<b>%title%", "<<b>T"},
        {"<!DOCTYPE html>", "<!DOCTYPE html>"},
        {"<!-x->", "<!-x->"},
        {"<!--GEX-->", "<!--GEX-->"},
        {"<!--gen.sub-->", "<!--gen.sub-->"},
        // lists: once per element, nothing for an empty one
        {"<!--GEN.rows-->[%name%]<!--GEN.end-->", "[a][b]"},
        {"<!--GEN.empty-->[%name%]<!--GEN.end-->", ""},
        // a value the element lacks comes from an enclosing object
        {"<!--GEN.rows-->%name%=%count%;<!--GEN.end-->", "a=7;b=7;"},
        // nested lists reread their own bodies
        {"<!--GEN.rows-->%name%(<!--GEN.cells-->%v%<!--GEN.end-->)<!--GEN.end-->.", "a(12)b(3)."},
        // sub-objects
        {"<!--GEN.sub-->%x%<!--GEN.end-->", "X"},
        {"<!--GEN.a-b-->%y%<!--GEN.end-->", "Y"},
        {"<!--GEN.x--junk>%z%<!--GEN.end-->", "Z"},
        {"<!--GEN.sub-->%x%<!--GEN.sub-->%x%<!--GEN.end--><!--GEN.end-->", "X"},
        // a section nothing answers is skipped with its body, nested sections included
        {"[<!--GEN.nothing-->%count%%title%<!--GEN.rows-->%name%<!--GEN.end--><!--GEN.end-->]", "[]"},
        {"<!--GEN.rows--><!--GEN.nothing-->zz<!--GEN.end-->%name%<!--GEN.end-->", "ab"},
        {"<!--GEN.empty--><!--GEN.rows-->%name%<!--GEN.end-->x<!--GEN.end-->y", "y"},
        // a closing at the top level ends the generation
        {"a<!--GEN.end-->b%count%", "a"},
        // a section without closing runs to the end of the input
        {"<!--GEN.sub-->%x%", "X"},
        {"<!--GEN.rows-->[%name%]", "[a]"},
        // a marker cut short by the end of the input is copied as text
        {"50%", "50%"},
        {"%count", "%count"},
        {"a<", "a<"},
        {"x<!--GEN.ro", "x<!--GEN.ro"},
        {"<!--GEN.sub--junk", "<!--GEN.sub--junk"},
        {"<!--GEN.sub-->%x", "%x"},
        {"<!--GEN.nothing-->%abc", ""},
    };
    for (Case const& c : cases) EXPECT_EQ(c.expected, generate(c.templateText)) << c.templateText;
}

TEST_F(HtmlStatsTest, SuppressedSectionStillLooksUpButWritesNothing) {
    // Lookups inside a skipped body reach the real objects; only the output is suppressed.
    EXPECT_EQ("", generate("<!--GEN.nothing-->%count%%count%<!--GEN.end-->"));
    EXPECT_EQ(2, root.valueQuestions);
}

TEST_F(HtmlStatsTest, IteratorAskingToStopEndsTheList) {
    root.stopAfterFirst = true;
    EXPECT_EQ("[a]", generate("<!--GEN.rows-->[%name%]<!--GEN.end-->"));
}

TEST_F(HtmlStatsTest, BinaryBytesPassThrough) {
    std::string const bytes = "\0\x01\xff\x80%count%\xfe<\x90>\0"s;
    EXPECT_EQ("\0\x01\xff\x80" "7\xfe<\x90>\0"s, generate(bytes));
    // Binary bytes inside names are names like any other.
    EXPECT_EQ("%\xff\0%"s, generate("%\xff\0%"s));
}

TEST_F(HtmlStatsTest, HugeInputs) {
    std::string plain(1 << 20, 'p');
    plain[1000] = '<';
    plain[2000] = '>';
    EXPECT_EQ(plain, generate(plain));

    // A reference or section opening that never ends is given back, not withheld without bound.
    std::string const openValue = "%" + std::string(300000, 'x');
    EXPECT_EQ(openValue, generate(openValue));
    std::string const openSection = "<!--GEN." + std::string(300000, 'y');
    EXPECT_EQ(openSection, generate(openSection));
    std::string const junk = "<!--GEN.sub--" + std::string(300000, 'j') + "%count%";
    EXPECT_EQ(junk.substr(0, junk.size() - 7) + "7", generate(junk));

    // A name up to the limit is still a name.
    std::string const longName(Stat::Html::GeneratorV1::maxMarker - 3, 'n');
    root.values[longName] = "long";
    EXPECT_EQ("long!", generate("%" + longName + "%!"));
}

TEST_F(HtmlStatsTest, NestingDepthIsBounded) {
    std::string deep;
    for (unsigned i = 0; i < Stat::Html::GeneratorV1::maxDepth; ++i) deep += "<!--GEN.nothing-->";
    for (unsigned i = 0; i < Stat::Html::GeneratorV1::maxDepth; ++i) deep += "<!--GEN.end-->";
    EXPECT_EQ("tail", generate("<!--GEN.nothing-->%count%<!--GEN.end-->" + deep + "tail"));

    std::string hostile = "before";
    for (int i = 0; i < 200000; ++i) hostile += "<!--GEN.sub-->";
    hostile += "after";
    EXPECT_EQ("before", generate(hostile, false));
}

// A stream buffer over a string that cannot be repositioned, as a pipe.
class UnseekableBuf : public std::streambuf {
public:
    explicit UnseekableBuf(std::string text) : mText(std::move(text)) {
        setg(mText.data(), mText.data(), mText.data() + mText.size());
    }

private:
    std::string mText;
};

TEST_F(HtmlStatsTest, ListNeedsRewindableInput) {
    {
        UnseekableBuf buf("<!--GEN.rows-->[%name%]<!--GEN.end-->after");
        std::istream in(&buf);
        std::ostringstream out;
        EXPECT_FALSE(Stat::Html::generateV1(root, out, in));
        EXPECT_EQ("[a]", out.str());
    }
    {
        // Without a second element no rewind is needed.
        root.lists["rows"].pop_back();
        UnseekableBuf buf("<!--GEN.rows-->[%name%]<!--GEN.end-->after");
        std::istream in(&buf);
        std::ostringstream out;
        EXPECT_TRUE(Stat::Html::generateV1(root, out, in));
        EXPECT_EQ("[a]after", out.str());
    }
}

TEST_F(HtmlStatsTest, ValueAnswer) {
    Stat::Value const undefined;
    EXPECT_FALSE(undefined);
    EXPECT_FALSE(undefined.defined);
    Stat::Value const empty{std::string()};
    EXPECT_TRUE(empty);
    EXPECT_EQ("", empty.text);
}

}  // namespace
