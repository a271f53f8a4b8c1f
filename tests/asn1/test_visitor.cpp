// Visitor bases: dispatch of every kind and the two SEQUENCE walks with their hooks.
#include "asn1/visitor.h"

#include "records.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace ASN1;

namespace {

// One named number over 0..0xFFFFFFFF; when no override of its own applies, a value of this record
// reaches the INTEGER operation of both visitors.
constexpr IntegerWithNamedNumber::NameEntry numberNames[] = {{1, "one"}};
constexpr IntegerWithNamedNumber::InfoType Numbers = {
    {{&IntegerWithNamedNumber::create, 2}, Unconstrained, 0, 0xFFFFFFFFu}, numberNames, 1};

// Records which kind operation and which SEQUENCE hooks a mutating walk calls.
class RecordingVisitor : public Visitor {
 public:
  RecordingVisitor() : Visitor(nullptr) {}

  // Log in call order: each kind operation adds its name, and each SEQUENCE hook adds its name and
  // the indices it was given.
  std::vector<std::string> calls;
  // Hook return codes as these tests use them: 0 makes accept fail, 1 ends the walk with success
  // and 3 goes on; 2 on the roots hook still visits every root, and on the extension hooks it ends
  // the walk with success.
  int rootsCode = 3;
  int rootCode = 3;
  int firstRootCode = 3;
  int extensionsCode = 3;
  int knownCode = 3;
  // Returned by visitUnknownExtensions; false makes accept fail even after every known extension
  // succeeded.
  bool unknownResult = true;
  // When false, IntegerWithNamedNumber values go to the base operation, which these tests show
  // reaching the INTEGER operation.
  bool ownNamedNumbers = false;

 protected:
  // Records one kind operation and always reports success, so the result of accept follows the
  // hooks alone.
  bool kind(const char* name) {
    calls.push_back(name);
    return true;
  }
  bool do_visit(Null&) override { return kind("Null"); }
  bool do_visit(BOOLEAN&) override { return kind("BOOLEAN"); }
  bool do_visit(INTEGER&) override { return kind("INTEGER"); }
  bool do_visit(IntegerWithNamedNumber& value) override {
    return ownNamedNumbers ? kind("IntegerWithNamedNumber") : Visitor::do_visit(value);
  }
  bool do_visit(ENUMERATED&) override { return kind("ENUMERATED"); }
  bool do_visit(OBJECT_IDENTIFIER&) override { return kind("OBJECT_IDENTIFIER"); }
  bool do_visit(OCTET_STRING&) override { return kind("OCTET_STRING"); }
  bool do_visit(BIT_STRING&) override { return kind("BIT_STRING"); }
  bool do_visit(AbstractString&) override { return kind("AbstractString"); }
  bool do_visit(BMPString&) override { return kind("BMPString"); }
  bool do_visit(CHOICE&) override { return kind("CHOICE"); }
  bool do_visit(SEQUENCE_OF_Base&) override { return kind("SEQUENCE_OF_Base"); }
  bool do_visit(OpenData&) override { return kind("OpenData"); }
  bool do_revisit(OpenData&) override { return kind("revisit"); }
  bool do_visit(TypeConstrainedOpenData&) override { return kind("TypeConstrainedOpenData"); }
  bool do_visit(GeneralizedTime&) override { return kind("GeneralizedTime"); }

  int preVisitExtensionRoots(SEQUENCE&) override {
    calls.push_back("roots");
    return rootsCode;
  }
  // optionalId is -1 for a mandatory field, as "root 2 -1" shows for the mandatory third field of
  // Message, and the field's optional id otherwise.
  int visitExtensionRoot(SEQUENCE&, int index, int optionalId) override {
    calls.push_back("root " + std::to_string(index) + " " + std::to_string(optionalId));
    // calls holds "roots" and this entry only on the first root, so firstRootCode applies there
    // and rootCode applies to every later root.
    return calls.size() == 2 ? firstRootCode : rootCode;
  }
  int preVisitExtensions(SEQUENCE&) override {
    calls.push_back("extensions");
    return extensionsCode;
  }
  // Extension indices continue after the root fields, and their optional ids continue after the
  // root ones: on Ext2 the extensions are fields 2 and 3 with ids 1 and 2.
  int visitKnownExtension(SEQUENCE&, int index, int optionalId) override {
    calls.push_back("known " + std::to_string(index) + " " + std::to_string(optionalId));
    return knownCode;
  }
  bool visitUnknownExtensions(SEQUENCE&) override {
    calls.push_back("unknown");
    return unknownResult;
  }
};

// Records the read-only walk: every kind operation and the SEQUENCE hooks.
class RecordingConstVisitor : public ConstVisitor {
 public:
  std::vector<std::string> calls;
  // Returned for every root field; false stops the walk before any later hook, including
  // afterVisitSequence.
  bool rootResult = true;
  bool ownNamedNumbers = false;

 protected:
  bool kind(const char* name) {
    calls.push_back(name);
    return true;
  }
  bool do_visit(const AbstractData&) override { return kind("AbstractData"); }
  bool do_visit(const Null&) override { return kind("Null"); }
  bool do_visit(const BOOLEAN&) override { return kind("BOOLEAN"); }
  bool do_visit(const INTEGER&) override { return kind("INTEGER"); }
  bool do_visit(const IntegerWithNamedNumber& value) override {
    return ownNamedNumbers ? kind("IntegerWithNamedNumber") : ConstVisitor::do_visit(value);
  }
  bool do_visit(const ENUMERATED&) override { return kind("ENUMERATED"); }
  bool do_visit(const OBJECT_IDENTIFIER&) override { return kind("OBJECT_IDENTIFIER"); }
  bool do_visit(const BIT_STRING&) override { return kind("BIT_STRING"); }
  bool do_visit(const OCTET_STRING&) override { return kind("OCTET_STRING"); }
  bool do_visit(const AbstractString&) override { return kind("AbstractString"); }
  bool do_visit(const BMPString&) override { return kind("BMPString"); }
  bool do_visit(const CHOICE&) override { return kind("CHOICE"); }
  // Values of a type-constrained open record reach this operation in the read-only walk, as the
  // case table expects.
  bool do_visit(const OpenData&) override { return kind("OpenData"); }
  bool do_visit(const GeneralizedTime&) override { return kind("GeneralizedTime"); }
  bool do_visit(const SEQUENCE_OF_Base&) override { return kind("SEQUENCE_OF_Base"); }

  // Returns true, so the walk goes on to the root fields.
  bool preVisitExtensionRoots(const SEQUENCE&) override { return kind("roots"); }
  bool visitExtensionRoot(const SEQUENCE&, int index) override {
    calls.push_back("root " + std::to_string(index));
    return rootResult;
  }
  bool preVisitExtensions(const SEQUENCE&) override { return kind("extensions"); }
  bool visitKnownExtension(const SEQUENCE&, int index) override {
    calls.push_back("known " + std::to_string(index));
    return true;
  }
  // Runs last, and only when no earlier hook failed, as the failing case of PresentFieldsOnly
  // shows.
  bool afterVisitSequence(const SEQUENCE&) override { return kind("after"); }
};

// Counts the values it is handed and nothing else.
class CountingVisitor : public ConstVisitor {
 public:
  int count = 0;

 protected:
  // The only override: each value lands here once, and with the base SEQUENCE hooks left as they
  // are no field is descended into.
  bool do_visit(const AbstractData&) override {
    ++count;
    return true;
  }
};

using Calls = std::vector<std::string>;

// Each record is created empty and accepted by both visitors. Named numbers go to INTEGER by
// default and both string records share AbstractString. A type-constrained open value has its own
// mutating operation but reaches OpenData in the read-only walk.
TEST(Visitor, EveryKindReachesItsOwnOperation) {
  const struct {
    const void* info;
    const char* mutating;
    const char* readOnly;
  } cases[] = {
      {&Null::theInfo, "Null", "Null"},
      {&BOOLEAN::theInfo, "BOOLEAN", "BOOLEAN"},
      {&INTEGER::theInfo, "INTEGER", "INTEGER"},
      {&Numbers, "INTEGER", "INTEGER"},
      {&records::StandbyState, "ENUMERATED", "ENUMERATED"},
      {&OBJECT_IDENTIFIER::theInfo, "OBJECT_IDENTIFIER", "OBJECT_IDENTIFIER"},
      {&OCTET_STRING::theInfo, "OCTET_STRING", "OCTET_STRING"},
      {&BIT_STRING::theInfo, "BIT_STRING", "BIT_STRING"},
      {&IA5String::theInfo, "AbstractString", "AbstractString"},
      {&NumericString::theInfo, "AbstractString", "AbstractString"},
      {&BMPString::theInfo, "BMPString", "BMPString"},
      {&records::PDU, "CHOICE", "CHOICE"},
      {&records::IntegerList, "SEQUENCE_OF_Base", "SEQUENCE_OF_Base"},
      {&OpenData::theInfo, "OpenData", "OpenData"},
      {&records::OpenInt0to7, "TypeConstrainedOpenData", "OpenData"},
      {&GeneralizedTime::theInfo, "GeneralizedTime", "GeneralizedTime"},
  };
  for (const auto& c : cases) {
    std::unique_ptr<AbstractData> value(AbstractData::create(c.info));
    RecordingVisitor mutating;
    EXPECT_TRUE(value->accept(mutating));
    EXPECT_EQ(mutating.calls, Calls{c.mutating});
    RecordingConstVisitor readOnly;
    // The const cast picks the ConstVisitor overload of accept.
    EXPECT_TRUE(static_cast<const AbstractData&>(*value).accept(readOnly));
    EXPECT_EQ(readOnly.calls, Calls{c.readOnly});
  }
}

TEST(Visitor, NamedNumbersHaveTheirOwnOperationWhenOverridden) {
  IntegerWithNamedNumber value(1, &Numbers);
  RecordingVisitor mutating;
  mutating.ownNamedNumbers = true;
  value.accept(mutating);
  RecordingConstVisitor readOnly;
  readOnly.ownNamedNumbers = true;
  static_cast<const AbstractData&>(value).accept(readOnly);
  EXPECT_EQ(mutating.calls, Calls{"IntegerWithNamedNumber"});
  EXPECT_EQ(readOnly.calls, Calls{"IntegerWithNamedNumber"});
}

// accepted is false exactly where a root field is present, because the base visitExtensionRoot
// then runs and fails. That happens for AllOptional once field 0 is included, and for Message
// through its mandatory field; count stays 1 in every case.
TEST(ConstVisitor, CatchAllSeesEachValueOnceWithoutDescending) {
  const struct {
    const void* info;
    bool includeField;
    bool accepted;
  } cases[] = {
      {&INTEGER::theInfo, false, true},
      {&records::PDU, false, true},
      {&records::Empty, false, true},
      {&records::AllOptional, false, true},
      {&records::AllOptional, true, false},
      {&records::Message, false, false},  // its mandatory field needs visitExtensionRoot
  };
  for (const auto& c : cases) {
    std::unique_ptr<AbstractData> value(AbstractData::create(c.info));
    if (c.includeField) static_cast<SEQUENCE&>(*value).includeOptionalField(0, 0);
    CountingVisitor counter;
    EXPECT_EQ(static_cast<const AbstractData&>(*value).accept(counter), c.accepted);
    EXPECT_EQ(counter.count, 1);
  }
  // A selected CHOICE is still counted once: the catch-all does not descend into its selection.
  CHOICE pdu(&records::PDU, -1, nullptr);
  pdu.select(0);
  CountingVisitor counter;
  static_cast<const CHOICE&>(pdu).accept(counter);
  EXPECT_EQ(counter.count, 1);
}

// Codes from preVisitExtensionRoots: 1 ends the walk with success and 0 ends it with failure, both
// before any field is visited.
TEST(MutatingWalk, PreVisitCodesEndTheWalk) {
  SEQUENCE message(&records::Message);
  RecordingVisitor finished;
  finished.rootsCode = 1;
  EXPECT_TRUE(message.accept(finished));
  EXPECT_EQ(finished.calls, Calls{"roots"});
  RecordingVisitor failed;
  failed.rootsCode = 0;
  EXPECT_FALSE(message.accept(failed));
  EXPECT_EQ(failed.calls, Calls{"roots"});
}

// The mutating walk visits every root field, present or absent: field 0 is absent yet is visited
// with optional id 0.
TEST(MutatingWalk, EveryRootFieldWithItsOptionalId) {
  SEQUENCE message(&records::Message);
  message.includeOptionalField(1, 1);
  RecordingVisitor visitor;
  visitor.rootsCode = 2;
  EXPECT_TRUE(message.accept(visitor));
  EXPECT_EQ(visitor.calls, (Calls{"roots", "root 0 0", "root 1 1", "root 2 -1"}));

  // firstRootCode 1 ends the walk with success after field 0.
  RecordingVisitor stopped;
  stopped.firstRootCode = 1;
  EXPECT_TRUE(message.accept(stopped));
  EXPECT_EQ(stopped.calls, (Calls{"roots", "root 0 0"}));

  // The first root still returns 3, so the failure comes from field 1 and field 2 is never
  // visited.
  RecordingVisitor failing;
  failing.rootCode = 0;
  EXPECT_FALSE(message.accept(failing));
  EXPECT_EQ(failing.calls, (Calls{"roots", "root 0 0", "root 1 1"}));
}

// Ext2 has a mandatory field 0, an optional field 1 with id 0 and two extensions; all are visited
// although none is included. Codes 1 and 2 after an extension end the walk with success before
// visitUnknownExtensions, and 0 fails it.
TEST(MutatingWalk, ExtensionHooks) {
  const Calls roots = {"roots", "root 0 -1", "root 1 0"};
  // Appends the tail of one case to the root calls that every case shares.
  auto with = [&roots](Calls tail) {
    Calls all = roots;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  const struct {
    int extensionsCode, knownCode;
    bool unknownResult, result;
    Calls tail;
  } cases[] = {
      {3, 3, true, true, {"extensions", "known 2 1", "known 3 2", "unknown"}},
      {3, 3, false, false, {"extensions", "known 2 1", "known 3 2", "unknown"}},
      {2, 3, true, true, {"extensions"}},
      {1, 3, true, true, {"extensions"}},
      {0, 3, true, false, {"extensions"}},
      {3, 1, true, true, {"extensions", "known 2 1"}},
      {3, 2, true, true, {"extensions", "known 2 1"}},
      {3, 0, true, false, {"extensions", "known 2 1"}},
  };
  for (const auto& c : cases) {
    SEQUENCE value(&records::Ext2);  // extension ids count on after the one root optional id
    RecordingVisitor visitor;
    visitor.extensionsCode = c.extensionsCode;
    visitor.knownCode = c.knownCode;
    visitor.unknownResult = c.unknownResult;
    EXPECT_EQ(value.accept(visitor), c.result);
    EXPECT_EQ(visitor.calls, with(c.tail));
  }
}

// Minimal puts back the base visitExtensionRoot, which fails on the first field of Message; Empty
// has no fields, so with rootsCode 2 accept succeeds.
TEST(MutatingWalk, BaseHooksFailOnFields) {
  // The base visitExtensionRoot fails; a SEQUENCE without fields needs none of it.
  struct Minimal : RecordingVisitor {
    int visitExtensionRoot(SEQUENCE& value, int index, int id) override {
      return Visitor::visitExtensionRoot(value, index, id);
    }
  };
  SEQUENCE message(&records::Message);
  Minimal minimal;
  EXPECT_FALSE(message.accept(minimal));
  SEQUENCE empty(&records::Empty);
  Minimal again;
  again.rootsCode = 2;
  EXPECT_TRUE(empty.accept(again));
}

// Field 1 is included and then removed again, so the read-only walk sees fields 0 and 2 and then
// afterVisitSequence.
TEST(ReadOnlyWalk, PresentFieldsOnly) {
  SEQUENCE message(&records::Message);
  message.includeOptionalField(0, 0);
  message.includeOptionalField(1, 1);
  message.removeOptionalField(1);
  RecordingConstVisitor visitor;
  EXPECT_TRUE(static_cast<const SEQUENCE&>(message).accept(visitor));
  EXPECT_EQ(visitor.calls, (Calls{"roots", "root 0", "root 2", "after"}));

  RecordingConstVisitor failing;
  failing.rootResult = false;
  EXPECT_FALSE(static_cast<const SEQUENCE&>(message).accept(failing));
  EXPECT_EQ(failing.calls, (Calls{"roots", "root 0"}));
}

// preVisitExtensions runs once an extension bit has been set, and still runs after that bit is
// cleared; visitKnownExtension runs only for bits still set. The root hooks skip absent optional
// fields, so Ext2 shows only root 0 before known 3.
TEST(ReadOnlyWalk, ExtensionHooksFollowTheExtensionBitmap) {
  const Calls roots = {"roots", "root 0", "root 1"};
  SEQUENCE number(&records::NumberType);
  RecordingConstVisitor never;
  EXPECT_TRUE(static_cast<const SEQUENCE&>(number).accept(never));
  EXPECT_EQ(never.calls, (Calls{"roots", "root 0", "root 1", "after"}));

  number.includeOptionalField(0, 2);
  RecordingConstVisitor included;
  EXPECT_TRUE(static_cast<const SEQUENCE&>(number).accept(included));
  EXPECT_EQ(included.calls,
            (Calls{"roots", "root 0", "root 1", "extensions", "known 2", "after"}));

  number.removeOptionalField(0);
  RecordingConstVisitor removed;
  EXPECT_TRUE(static_cast<const SEQUENCE&>(number).accept(removed));
  EXPECT_EQ(removed.calls, (Calls{"roots", "root 0", "root 1", "extensions", "after"}));

  SEQUENCE ext2(&records::Ext2);
  ext2.includeOptionalField(2, 3);
  RecordingConstVisitor second;
  EXPECT_TRUE(static_cast<const SEQUENCE&>(ext2).accept(second));
  EXPECT_EQ(second.calls, (Calls{"roots", "root 0", "extensions", "known 3", "after"}));
}

// Sums every INTEGER of a value tree, descending through the walks: how a coder composes
// the kind operations with the SEQUENCE hooks.
class Summer : public ConstVisitor {
 public:
  long long sum = 0;

 protected:
  bool do_visit(const INTEGER& value) override {
    sum += value.getValue();
    return true;
  }
  bool do_visit(const CHOICE& value) override {
    return value.getSelection() && value.getSelection()->accept(*this);
  }
  bool do_visit(const SEQUENCE_OF_Base& value) override {
    for (const auto& element : value)
      if (!static_cast<const AbstractData&>(*element).accept(*this)) return false;
    return true;
  }
  bool visitExtensionRoot(const SEQUENCE& value, int index) override {
    // Root and known extensions share this lookup, because index is the field index in both hooks.
    const AbstractData* field = value.getField(static_cast<unsigned>(index));
    return field && field->accept(*this);
  }
  bool visitKnownExtension(const SEQUENCE& value, int index) override {
    return visitExtensionRoot(value, index);
  }
};

// Two messages, each with field 1 set to n*10 and its CHOICE selecting the INTEGER n: 10+1+20+2 =
// 33.
TEST(ReadOnlyWalk, NestedValues) {
  SEQUENCE_OF_Base list(&records::MessageList);
  list.resize(2);
  int n = 1;
  for (auto& element : list) {
    SEQUENCE& message = static_cast<SEQUENCE&>(*element);
    // includeOptionalField returns the new field, which is set through the assignment of INTEGER
    // from an int.
    static_cast<INTEGER&>(*message.includeOptionalField(1, 1)) = n * 10;
    CHOICE& pdu = static_cast<CHOICE&>(*message.getField(2));
    pdu.select(0);
    static_cast<INTEGER&>(*pdu.getSelection()) = n;
    ++n;
  }
  Summer summer;
  EXPECT_TRUE(static_cast<const AbstractData&>(list).accept(summer));
  EXPECT_EQ(summer.sum, 33);

  // select(-1) leaves the CHOICE of the first message without a selection, so the CHOICE operation
  // of Summer returns false and the whole accept fails.
  static_cast<CHOICE&>(*static_cast<SEQUENCE&>(**list.begin()).getField(2)).select(-1);
  Summer failing;
  EXPECT_FALSE(static_cast<const AbstractData&>(list).accept(failing));
}

}  // namespace
