// The typed layer: list records, typed append, access, iteration and erase, fixed-range
// INTEGERs, and typed classes written the way the generated ones are, viewing the base-kind
// objects that the runtime makes (the sanitizers check that no object is cast to a class it
// is not).
#include "asn1/templates.h"

#include "asn1/coder.h"

#include "records.h"

#include <gtest/gtest.h>

#include <iterator>
#include <list>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

using namespace ASN1;

namespace {

using Frequency = Constrained_INTEGER<Bounded, 0, 4095>;

// Tone ::= SEQUENCE { frequency INTEGER (0..4095), level INTEGER OPTIONAL }
class Tone : public SEQUENCE {
 public:
  using Kind = SEQUENCE;

  // Read-only view of a base SEQUENCE; field 0 is reached by index and cast to INTEGER, not
  // Frequency, because the runtime made it as a plain INTEGER.
  class ConstRef : public ConstView<SEQUENCE> {
   public:
    explicit ConstRef(const SEQUENCE& object) : ConstView(object) {}
    Frequency::ConstRef get_frequency() const {
      return Frequency::ConstRef(static_cast<const INTEGER&>(*kind().getField(0)));
    }
  };

  class Ref : public View<SEQUENCE> {
   public:
    explicit Ref(SEQUENCE& object) : View(object) {}
    // Converts to the read-only view, so each getter is written once, in ConstRef.
    operator ConstRef() const { return ConstRef(kind()); }
    Frequency::ConstRef get_frequency() const { return ConstRef(*this).get_frequency(); }
    // Writes through a Frequency view of field 0 and returns that view; v is stored without a
    // range check.
    Frequency::Ref set_frequency(unsigned v) const {
      Frequency::Ref field(static_cast<INTEGER&>(*kind().getField(0)));
      field = v;
      return field;
    }
  };

  static const InfoType theInfo;

  Tone() : SEQUENCE(&theInfo) {}
  Frequency::ConstRef get_frequency() const { return ConstRef(*this).get_frequency(); }
  Frequency::Ref set_frequency(unsigned v) { return Ref(*this).set_frequency(v); }
};

// Field records in field order: frequency is made from Frequency's record, level from the plain
// INTEGER record.
constexpr const void* toneInfos[] = {&Frequency::theInfo, &INTEGER::theInfo};
constexpr int toneIds[] = {-1, 0};
constexpr const char* toneNames[] = {"frequency", "level"};
// Ties together the field records, ids and names of the two fields; the printer shows these names.
const SEQUENCE::InfoType Tone::theInfo = {
    {&SEQUENCE::create, 16}, false, toneInfos, toneIds, 2, 0, 1, nullptr, nullptr, toneNames};

// Node ::= SEQUENCE { value INTEGER, children SEQUENCE OF Node }: a type holding a list of
// itself, so its list type is named before the type is complete.
class Node : public SEQUENCE {
 public:
  using Kind = SEQUENCE;
  using Children = SEQUENCE_OF<Node>;

  // Getters are only declared here and defined after the class, where Node is complete.
  class ConstRef : public ConstView<SEQUENCE> {
   public:
    explicit ConstRef(const SEQUENCE& object) : ConstView(object) {}
    int get_value() const;
    Children::ConstRef get_children() const;
  };

  class Ref : public View<SEQUENCE> {
   public:
    explicit Ref(SEQUENCE& object) : View(object) {}
    operator ConstRef() const { return ConstRef(kind()); }
    void set_value(int v) const;
    Children::Ref set_children() const;
  };

  static const InfoType theInfo;

  Node() : SEQUENCE(&theInfo) {}
  // Sets the value field through the writable view once the base SEQUENCE is built.
  explicit Node(int value) : Node() { Ref(*this).set_value(value); }
  Children::ConstRef get_children() const { return ConstRef(*this).get_children(); }
  Children::Ref set_children() { return Ref(*this).set_children(); }
};

// Field 1, children, is made from the SEQUENCE_OF<Node> list record.
const void* const nodeInfos[] = {&INTEGER::theInfo, &Node::Children::theInfo};
constexpr int nodeIds[] = {-1, -1};
constexpr const char* nodeNames[] = {"value", "children"};
const SEQUENCE::InfoType Node::theInfo = {
    {&SEQUENCE::create, 16}, false, nodeInfos, nodeIds, 2, 0, 0, nullptr, nullptr, nodeNames};

int Node::ConstRef::get_value() const {
  return static_cast<const INTEGER&>(*kind().getField(0)).getValue();
}
Node::Children::ConstRef Node::ConstRef::get_children() const {
  // The runtime makes the children field as a plain SEQUENCE_OF_Base, so the typed view is built
  // over that base class.
  return Children::ConstRef(static_cast<const SEQUENCE_OF_Base&>(*kind().getField(1)));
}
void Node::Ref::set_value(int v) const { static_cast<INTEGER&>(*kind().getField(0)) = v; }
Node::Children::Ref Node::Ref::set_children() const {
  return Children::Ref(static_cast<SEQUENCE_OF_Base&>(*kind().getField(1)));
}

// A size constraint other than the empty one.
struct OneToFour {
  // Read by the list templates as their size constraint, giving 1..4 in the SET_OF record.
  static constexpr ConstraintType constraintType = Bounded;
  static constexpr std::int32_t lowerLimit = 1;
  static constexpr std::uint32_t upperLimit = 4;
};

// Each iterated element is a read-only Tone view.
std::vector<unsigned> frequencies(SEQUENCE_OF<Tone>::ConstRef list) {
  std::vector<unsigned> result;
  for (auto tone : list) result.push_back(tone.get_frequency().getValue());
  return result;
}

// One Tone is reused; push_back copies it, so each element keeps the frequency it had when
// appended.
SEQUENCE_OF<Tone> tones(std::initializer_list<unsigned> values) {
  SEQUENCE_OF<Tone> list;
  Tone tone;
  for (unsigned v : values) {
    tone.set_frequency(v);
    list.push_back(tone);
  }
  return list;
}

// The typed classes add no data members over their base kinds.
static_assert(sizeof(SEQUENCE_OF<Tone>) == sizeof(SEQUENCE_OF_Base), "no data added");
static_assert(sizeof(Frequency) == sizeof(INTEGER), "no data added");
static_assert(std::is_same<std::iterator_traits<SEQUENCE_OF<Tone>::const_iterator>::iterator_category,
                           std::random_access_iterator_tag>::value,
              "random-access iterators");
static_assert(std::is_same<std::iterator_traits<SEQUENCE_OF<Tone>::iterator>::difference_type,
                           int>::value,
              "int distances");

TEST(TypedList, Records) {
  struct Case {
    const char* what;
    const SEQUENCE_OF_Base::InfoType& record;
    std::uint32_t tag;
    ConstraintType constraint;
    std::int32_t lower;
    std::uint32_t upper;
    const void* element;
  };
  const Case cases[] = {
      {"SEQUENCE OF Tone", SEQUENCE_OF<Tone>::theInfo, 16, Unconstrained, 0, 0xFFFFFFFFu,
       &Tone::theInfo},
      {"SEQUENCE OF INTEGER", SEQUENCE_OF<INTEGER, EmptyConstraint>::theInfo, 16, Unconstrained,
       0, 0xFFFFFFFFu, &INTEGER::theInfo},
      {"SET OF INTEGER", SET_OF<INTEGER>::theInfo, 17, Unconstrained, 0, 0xFFFFFFFFu,
       &INTEGER::theInfo},
      {"SET OF INTEGER (SIZE (1..4))", SET_OF<INTEGER, OneToFour>::theInfo, 17, Bounded, 1, 4,
       &INTEGER::theInfo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every list record, typed or not, creates through SEQUENCE_OF_Base::create; only tag,
    // constraint and element record differ.
    EXPECT_EQ(c.record.constraint.head.createFn, &SEQUENCE_OF_Base::create);
    EXPECT_EQ(c.record.constraint.head.typeTag, c.tag);
    EXPECT_EQ(c.record.constraint.constraintType, c.constraint);
    EXPECT_EQ(c.record.constraint.lowerLimit, c.lower);
    EXPECT_EQ(c.record.constraint.upperLimit, c.upper);
    EXPECT_EQ(c.record.elementInfo, c.element);
  }
  // SEQUENCE OF and SET OF the same element are distinct records.
  EXPECT_NE(&SEQUENCE_OF<INTEGER>::theInfo, &SET_OF<INTEGER>::theInfo);

  const std::unique_ptr<AbstractData> made(AbstractData::create(&SET_OF<Tone>::theInfo));
  // Even a SET OF record makes a plain SEQUENCE_OF_Base object, with tag 17.
  EXPECT_EQ(typeid(*made), typeid(SEQUENCE_OF_Base));
  EXPECT_EQ(made->getTag(), 17u);
}

TEST(TypedList, PushBackAppendsAnIndependentCopyOfTheBaseKind) {
  SEQUENCE_OF<Tone> list;
  EXPECT_EQ(list.info(), &SEQUENCE_OF<Tone>::theInfo);
  Tone tone;
  tone.set_frequency(440);
  list.push_back(tone);
  // The list holds its own copy, so this change does not reach it.
  tone.set_frequency(1000);

  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].get_frequency().getValue(), 440u);
  const AbstractData& element = list[0].kind();
  // The stored element is a plain SEQUENCE carrying Tone's record, an object apart from tone.
  EXPECT_EQ(typeid(element), typeid(SEQUENCE));
  EXPECT_EQ(element.info(), &Tone::theInfo);
  EXPECT_NE(&element, static_cast<const AbstractData*>(&tone));
}

TEST(TypedList, IterationFollowsTheOrderOfAppending) {
  const SEQUENCE_OF<Tone> list = tones({3, 1, 2});
  EXPECT_EQ(frequencies(list), (std::vector<unsigned>{3, 1, 2}));

  std::vector<unsigned> seen;
  for (SEQUENCE_OF<Tone>::const_iterator it = list.begin(); it != list.end(); ++it)
    seen.push_back(it->get_frequency().getValue());
  EXPECT_EQ(seen, (std::vector<unsigned>{3, 1, 2}));
  // Random-access iterators subtract to the element count, 3.
  EXPECT_EQ(list.end() - list.begin(), 3);
}

TEST(TypedList, PostIncrementReturnsTheOldPosition) {
  const SEQUENCE_OF<Tone> list = tones({7, 8});
  SEQUENCE_OF<Tone>::const_iterator it;
  it = list.begin();
  // old keeps the first position while it moves on to the second.
  const SEQUENCE_OF<Tone>::const_iterator old = it++;
  EXPECT_EQ((*old).get_frequency().getValue(), 7u);
  EXPECT_EQ((*it).get_frequency().getValue(), 8u);
  EXPECT_TRUE(++it == list.end());
}

TEST(TypedList, EraseDeletesTheElementAndReturnsTheNextPosition) {
  SEQUENCE_OF<Tone> only = tones({5});
  // Erasing the only element returns end and leaves the list empty.
  SEQUENCE_OF<Tone>::iterator next = only.erase(only.begin());
  EXPECT_TRUE(next == only.end());
  EXPECT_TRUE(only.empty());

  SEQUENCE_OF<Tone> three = tones({1, 2, 3});
  // Erasing the first returns the new first position, which now holds 2.
  next = three.erase(three.begin());
  ASSERT_EQ(three.size(), 2u);
  EXPECT_TRUE(next == three.begin());
  EXPECT_EQ((*next).get_frequency().getValue(), 2u);
  EXPECT_EQ(frequencies(three), (std::vector<unsigned>{2, 3}));

  next = three.erase(three.begin() + 1);
  EXPECT_TRUE(next == three.end());
  EXPECT_EQ(frequencies(three), (std::vector<unsigned>{2}));
}

TEST(TypedList, KindElementsAndTheBaseOperations) {
  SEQUENCE_OF<INTEGER> list;
  list.push_back(INTEGER(4, &INTEGER::theInfo));
  list.push_back(new INTEGER(-6, &INTEGER::theInfo));  // untyped: takes the object
  list.resize(3);                                     // made from the element record
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].getValue(), 4);
  EXPECT_EQ(list[1].getValue(), -6);
  EXPECT_EQ(list[2].getValue(), 0);

  *list.begin() = 9;  // the element itself, writable through the iterator
  EXPECT_EQ(list[0].getValue(), 9);

  // Copy construction is deep: changing copy[0] leaves list[0] at 9.
  SEQUENCE_OF<INTEGER> copy(list);
  copy[0] = 1;
  EXPECT_EQ(list[0].getValue(), 9);
  EXPECT_EQ(copy.info(), &SEQUENCE_OF<INTEGER>::theInfo);

  // Clearing the source leaves the copy's three elements.
  list.clear();
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(copy.size(), 3u);
}

TEST(TypedList, StringElementsFillAListOfStrings) {
  SEQUENCE_OF<IA5String> names;
  names.push_back(IA5String("alpha", &IA5String::theInfo));
  names.push_back(IA5String(std::string("be\0ta", 5), &IA5String::theInfo));
  const SEQUENCE_OF<IA5String>& readOnly = names;

  std::list<std::string> text{"old"};
  // The const iterators give elements that convert to std::string, so assign replaces "old" with
  // both texts, embedded zero included.
  text.assign(readOnly.begin(), readOnly.end());
  EXPECT_EQ(text, (std::list<std::string>{"alpha", std::string("be\0ta", 5)}));
  // Inserting the same range at the front gives four strings.
  text.insert(text.begin(), readOnly.begin(), readOnly.end());
  EXPECT_EQ(text.size(), 4u);
  EXPECT_EQ(text.front(), "alpha");

  // An element handed out by one list appends to another.
  SEQUENCE_OF<IA5String> other;
  // The element readOnly[1] is appended to other as a copy.
  other.push_back(readOnly[1]);
  EXPECT_EQ(static_cast<const std::string&>(other[0]), std::string("be\0ta", 5));
}

// Lists and elements inside a value are base-kind objects made by the runtime; the typed
// layer reaches them through views only.
TEST(TypedList, ViewsOfListsMadeByTheRuntime) {
  Node root(1);
  // set_children returns a writable view of the list the runtime made for field 1.
  Node::Children::Ref children = root.set_children();
  EXPECT_EQ(children.kind().info(), &Node::Children::theInfo);
  EXPECT_EQ(typeid(children.kind()), typeid(SEQUENCE_OF_Base));

  children.push_back(Node(2));
  // resize adds an element made from the element record, which is then filled in through its view.
  children.resize(2);  // as a decoder grows a list
  children[1].set_value(3);
  children[1].set_children().push_back(Node(4));

  // Copy an element out of one list into another, through its view.
  Node other(9);
  // push_back accepts both writable and read-only element views and appends a copy.
  other.set_children().push_back(children[1]);
  other.set_children().push_back(Node::ConstRef(children[0]));

  std::vector<int> values;
  // Range-for over the list view gives writable element views.
  for (Node::Ref child : children) values.push_back(Node::ConstRef(child).get_value());
  EXPECT_EQ(values, (std::vector<int>{2, 3}));

  const Node& readOnly = other;
  ASSERT_EQ(readOnly.get_children().size(), 2u);
  EXPECT_EQ(readOnly.get_children()[0].get_value(), 3);
  EXPECT_EQ(readOnly.get_children()[0].get_children()[0].get_value(), 4);
  EXPECT_EQ(readOnly.get_children()[1].get_value(), 2);

  // Erasing root's first child shrinks root's list to the single child 3.
  children.erase(children.begin());
  EXPECT_EQ(root.get_children().size(), 1u);
  EXPECT_EQ(root.get_children()[0].get_value(), 3);
  // The copy is deep: erasing from one tree leaves the other.
  EXPECT_EQ(readOnly.get_children()[1].get_value(), 2);
}

TEST(TypedList, ViewsPrintAsTheirValues) {
  Node root(1);
  root.set_children().push_back(Node(2));
  std::ostringstream whole;
  // Printing gives value notation: fields by name, nested values in braces, two spaces per level,
  // and an empty list as an empty pair of braces.
  whole << root;
  EXPECT_EQ(whole.str(),
            "{\n"
            "  value 1,\n"
            "  children {\n"
            "    {\n"
            "      value 2,\n"
            "      children {\n"
            "      }\n"
            "    }\n"
            "  }\n"
            "}");

  std::ostringstream view;
  // An element view prints its value at top-level indentation, and a default Tone's frequency view
  // prints 0.
  view << root.get_children()[0] << ' ' << Tone().get_frequency();
  EXPECT_EQ(view.str(), "{\n  value 2,\n  children {\n  }\n} 0");
}

TEST(ConstrainedInteger, Records) {
  struct Case {
    const ConstrainedObject::InfoType& record;
    std::int32_t lower;
    std::uint32_t upper;
  };
  const Case cases[] = {
      {Constrained_INTEGER<Bounded, 0, 127>::theInfo, 0, 127},
      {Constrained_INTEGER<Bounded, 0, 4294967295u>::theInfo, 0, 4294967295u},
      {Constrained_INTEGER<Bounded, -128, 127>::theInfo, -128, 127},
      {Constrained_INTEGER<Bounded, 112000, 399975>::theInfo, 112000, 399975},
  };
  // Each Constrained_INTEGER record uses INTEGER's create and tag 2 with its Bounded limits, so
  // the object made is a plain INTEGER.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lower);
    EXPECT_EQ(c.record.head.createFn, &INTEGER::create);
    EXPECT_EQ(c.record.head.typeTag, 2u);
    EXPECT_EQ(c.record.constraintType, Bounded);
    EXPECT_EQ(c.record.lowerLimit, c.lower);
    EXPECT_EQ(c.record.upperLimit, c.upper);
  }
  const std::unique_ptr<AbstractData> made(
      AbstractData::create(&Constrained_INTEGER<Bounded, 1, 21>::theInfo));
  EXPECT_EQ(typeid(*made), typeid(INTEGER));
}

TEST(ConstrainedInteger, StoresAnyValueUnchecked) {
  Constrained_INTEGER<Bounded, 0, 127> channel;
  EXPECT_EQ(channel.getValue(), 0u);
  // 200 is stored though the range is 0..127, and value notation prints it unchanged.
  channel = 200;
  EXPECT_EQ(channel.getValue(), 200u);
  EXPECT_EQ(asValueNotation(channel), "200");

  Constrained_INTEGER<Bounded, 0, 4294967295u> ssrc;
  ssrc = 4294967295u;
  // With lower limit 0, getValue is uint32_t, so the full range up to 4294967295 reads back
  // unsigned.
  static_assert(std::is_same<decltype(ssrc.getValue()), std::uint32_t>::value, "unsigned");
  EXPECT_EQ(ssrc.getValue(), 4294967295u);
  EXPECT_EQ(asValueNotation(ssrc), "4294967295");

  Constrained_INTEGER<Bounded, -128, 127> gain;
  // With a negative lower limit, getValue is int32_t, and the unsigned form of -5 reads back as
  // -5.
  gain = static_cast<unsigned>(-5);
  static_assert(std::is_same<decltype(gain.getValue()), std::int32_t>::value, "signed");
  EXPECT_EQ(gain.getValue(), -5);
}

// Only the encoder notices a value outside the range.
TEST(ConstrainedInteger, OutOfRangeValueDoesNotEncode) {
  Constrained_INTEGER<Bounded, 0, 127> channel;
  CoderEnv env;
  // PER encoding checks the value against the record's range.
  env.set_encodingRule(CoderEnv::per);
  std::vector<char> octets;
  channel = 127;
  EXPECT_TRUE(encode(channel, &env, std::back_inserter(octets)));
  // 127 in 0..127 takes 7 bits, 1111111, and padding to a whole octet gives 0xFE.
  EXPECT_EQ(octets, std::vector<char>{static_cast<char>(0xFE)});  // 7 bits, then padding
  octets.clear();
  channel = 200;
  // 200 is out of range, so encode fails and writes no octets.
  EXPECT_FALSE(encode(channel, &env, std::back_inserter(octets)));
  EXPECT_TRUE(octets.empty());
}

TEST(ConstrainedInteger, ViewsOfIntegersMadeByTheRuntime) {
  Tone tone;
  // set_frequency returns a view of the field, a plain INTEGER carrying the Frequency record.
  Frequency::Ref frequency = tone.set_frequency(4095);
  EXPECT_EQ(typeid(frequency.kind()), typeid(INTEGER));
  EXPECT_EQ(frequency.kind().info(), &Frequency::theInfo);
  EXPECT_EQ(tone.get_frequency().getValue(), 4095u);
  frequency = 5000;  // out of range, stored as it is
  EXPECT_EQ(Frequency::ConstRef(frequency).getValue(), 5000u);
  EXPECT_EQ(tone.get_frequency().getValue(), 5000u);
}

TEST(ConstrainedInteger, ChannelPlusBase) {
  using Channel = Constrained_INTEGER<Bounded, 0, 127>;
  Channel channel;
  channel = 7;
  // The constrained value converts to an unsigned number: 5 + 7 = 12, and 0xFFFFFFFF + 7 wraps
  // modulo 2^32 to 6.
  EXPECT_EQ(5 + channel, 12u);
  EXPECT_EQ(0xFFFFFFFFu + channel, 6u);  // 32-bit unsigned arithmetic

  // An INTEGER built with Channel's record can be viewed as a Channel, and assigning through the
  // view stores into made.
  INTEGER made(&Channel::theInfo);
  Channel::Ref view(made);
  view = 100;
  EXPECT_EQ(28u + view, 128u);
}

}  // namespace
