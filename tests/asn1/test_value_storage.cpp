// Where values live: the per-thread value pool that value objects and SEQUENCE slot arrays come
// from, the bit maps that keep their octets inside the SEQUENCE, and the slots of a SEQUENCE
// when making a field throws.
#include "asn1/kinds.h"
#include "asn1/value_pool.h"

#include "records.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <thread>
#include <vector>

#if defined(ASN1_POOL_POISONS)
#include <sanitizer/asan_interface.h>
#endif

using namespace records;
using ASN1::detail::ValuePool;

namespace {

using Octets = std::vector<unsigned char>;

// ---- the pool

TEST(ValuePool, AFreedBlockServesTheNextObjectOfItsClass) {
  void* first = ValuePool::allocate(24);
  ValuePool::release(first, 24);
  const unsigned cached = ValuePool::cached(24);
  EXPECT_GE(cached, 1u);
  // 17..24 octets share a class: the block comes back for any of them.
  void* again = ValuePool::allocate(17);
  EXPECT_EQ(again, first);
  EXPECT_EQ(ValuePool::cached(24), cached - 1);
  // Another class does not get it.
  ValuePool::release(again, 17);
  void* other = ValuePool::allocate(32);
  EXPECT_NE(other, first);
  ValuePool::release(other, 32);
}

TEST(ValuePool, KeepsALimitedNumberOfBlocksAndHandsTheRestToTheHeap) {
  ValuePool::trim();
  EXPECT_EQ(ValuePool::cached(200), 0u);
  std::vector<void*> blocks;
  for (int i = 0; i < 1000; ++i) blocks.push_back(ValuePool::allocate(200));
  for (void* block : blocks) ValuePool::release(block, 200);
  const unsigned kept = ValuePool::cached(200);
  EXPECT_GE(kept, 32u);
  EXPECT_LT(kept, 1000u);  // 32 KiB of 200-octet blocks at most
  ValuePool::trim();
  EXPECT_EQ(ValuePool::cached(200), 0u);
}

TEST(ValuePool, LargeBlocksGoStraightToTheHeap) {
  void* large = ValuePool::allocate(4096);
  ASSERT_NE(large, nullptr);
  static_cast<char*>(large)[4095] = 1;
  ValuePool::release(large, 4096);
  EXPECT_EQ(ValuePool::cached(4096), 0u);
  ValuePool::release(nullptr, 24);  // nothing to give back
}

// A thread that ends hands its cached blocks back (the leak checker of the sanitized build
// would report them otherwise), and a block may be freed by another thread than its maker.
TEST(ValuePool, BlocksCrossThreadsAndLeaveWithTheirThread) {
  void* madeThere = nullptr;
  std::thread([&madeThere] {
    std::vector<void*> blocks;
    for (int i = 0; i < 100; ++i) blocks.push_back(ValuePool::allocate(40));
    for (void* block : blocks) ValuePool::release(block, 40);
    madeThere = ValuePool::allocate(40);
  }).join();
  void* warm = ValuePool::allocate(40);  // this thread's lists are in use
  ValuePool::release(warm, 40);
  const unsigned before = ValuePool::cached(40);
  ValuePool::release(madeThere, 40);
  EXPECT_EQ(ValuePool::cached(40), before + 1);
  EXPECT_EQ(ValuePool::allocate(40), madeThere);
  ValuePool::release(madeThere, 40);

  // A thread that only frees caches nothing: it has no clean-up that would hand it back.
  void* freedThere = ValuePool::allocate(48);
  unsigned cachedThere = 1;
  std::thread([&] {
    ValuePool::release(freedThere, 48);
    cachedThere = ValuePool::cached(48);
  }).join();
  EXPECT_EQ(cachedThere, 0u);
}

#if defined(ASN1_POOL_POISONS)
// A cached block is out of reach until it is handed out again, and then only as far as the
// object asked for.
TEST(ValuePool, CachedBlocksArePoisoned) {
  char* block = static_cast<char*>(ValuePool::allocate(20));
  EXPECT_FALSE(__asan_address_is_poisoned(block));
  EXPECT_FALSE(__asan_address_is_poisoned(block + 19));
  EXPECT_TRUE(__asan_address_is_poisoned(block + 20));
  ValuePool::release(block, 20);
  EXPECT_TRUE(__asan_address_is_poisoned(block));
  char* again = static_cast<char*>(ValuePool::allocate(24));
  ASSERT_EQ(again, block);
  EXPECT_FALSE(__asan_address_is_poisoned(again + 23));
  ValuePool::release(again, 24);
}
#endif

// ---- value objects

TEST(ValuePool, ValueObjectsOfEveryKindComeFromIt) {
  // A deleted INTEGER's block is the next BOOLEAN's (both 24 octets on this platform).
  static_assert(sizeof(INTEGER) == sizeof(BOOLEAN), "one size class");
  INTEGER* number = new INTEGER(5, &INTEGER::theInfo);
  void* where = number;
  delete number;
  BOOLEAN* flag = new BOOLEAN(true, &BOOLEAN::theInfo);
  EXPECT_EQ(static_cast<void*>(flag), where);
  delete flag;

  // Classes derived from a kind are sized by their own size, made and deleted as usual.
  std::unique_ptr<AbstractData> named(new IntegerWithNamedNumber(3, &INTEGER::theInfo));
  EXPECT_EQ(static_cast<INTEGER&>(*named).getValue(), 3);
  std::unique_ptr<AbstractData> copy(named->clone());
  EXPECT_TRUE(*copy == *named);

  // Placement stays possible.
  alignas(INTEGER) unsigned char storage[sizeof(INTEGER)];
  INTEGER* placed = new (storage) INTEGER(7, &INTEGER::theInfo);
  EXPECT_EQ(placed->getValue(), 7);
  placed->~INTEGER();
}

// ---- bit maps

TEST(BitMapStorage, MapsBeyondTheInlineOctetsMoveToTheHeapAndBack) {
  SEQUENCE::BitMap small;
  small.resize(3);
  small.set(1);
  SEQUENCE::BitMap large;
  large.resize(200);  // 25 octets: more than a map keeps inside itself
  large.set(0);
  large.set(199);
  EXPECT_EQ(large.getData().size(), 25u);
  EXPECT_TRUE(large[199]);

  SEQUENCE::BitMap copy(large);
  EXPECT_EQ(copy.getData(), large.getData());
  copy.clear(199);
  EXPECT_TRUE(large[199]);  // a deep copy
  EXPECT_NE(copy.getData(), large.getData());

  large.swap(small);
  EXPECT_EQ(large.size(), 3u);
  EXPECT_EQ(large.getData(), (Octets{0x40}));
  EXPECT_EQ(small.size(), 200u);
  EXPECT_TRUE(small[0]);
  EXPECT_TRUE(small[199]);

  small.resize(9);  // shrinks in place; the dropped bits stay clear when it grows again
  EXPECT_EQ(small.getData(), (Octets{0x80, 0x00}));
  small.resize(200);
  EXPECT_FALSE(small[199]);
  Octets expected(25, 0);
  expected[0] = 0x80;
  EXPECT_EQ(small.getData(), expected);

  copy = small;
  EXPECT_EQ(copy.getData(), expected);
  const SEQUENCE::BitMap& same = copy;
  copy = same;
  EXPECT_EQ(copy.getData(), expected);
}

// Growing the extension map of a value far beyond what the wire carries keeps every bit.
TEST(BitMapStorage, ExtensionMapGrowsForAnyAddition) {
  SEQUENCE value(&NumberType);
  value.includeOptionalField(0, 2);  // screeningInd, extension bit 0
  value.includeOptionalField(300, 99);  // an addition beyond the schema: no slot, bit only
  const SEQUENCE::BitMap& map = value.getExtensionMap();
  EXPECT_EQ(map.size(), 301u);
  EXPECT_TRUE(map[0]);
  EXPECT_TRUE(map[300]);
  EXPECT_FALSE(map[299]);
  SEQUENCE copy(value);
  EXPECT_TRUE(copy.getExtensionMap()[300]);
  EXPECT_TRUE(copy == value);
}

// ---- field slots when making a field throws

int madeBeforeThrowing = 0;
int liveCounted = 0;

// A kind that counts its live objects; its record can be told to throw on making one.
class Counted : public AbstractData {
 public:
  static AbstractData* create(const void* info) {
    if (madeBeforeThrowing-- == 0) throw std::bad_alloc();
    return new Counted(info);
  }
  explicit Counted(const void* info) : AbstractData(info) { ++liveCounted; }
  Counted(const Counted& other) : AbstractData(other) { ++liveCounted; }
  ~Counted() override { --liveCounted; }

 protected:
  int do_compare(const AbstractData&) const override { return 0; }
  AbstractData* do_clone() const override {
    if (madeBeforeThrowing-- == 0) throw std::bad_alloc();
    return new Counted(*this);
  }
  bool do_accept(Visitor&) override { return true; }
  bool do_accept(ConstVisitor&) const override { return true; }
};

constexpr AbstractData::InfoType CountedInfo = {&Counted::create, 0};
// Three { a Counted, b Counted OPTIONAL, c Counted, d Counted }
constexpr const void* threeInfos[] = {&CountedInfo, &CountedInfo, &CountedInfo, &CountedInfo};
constexpr int threeIds[] = {-1, 0, -1, -1};
constexpr const char* threeNames[] = {"a", "b", "c", "d"};
constexpr SEQUENCE::InfoType Three = {
    {&SEQUENCE::create, 16}, false, threeInfos, threeIds, 4, 0, 1, nullptr, nullptr, threeNames};

TEST(FieldSlots, AFieldThatCannotBeMadeLeavesNothingBehind) {
  for (int succeeding = 0; succeeding < 3; ++succeeding) {
    madeBeforeThrowing = succeeding;
    liveCounted = 0;
    EXPECT_THROW(SEQUENCE value(&Three), std::bad_alloc) << succeeding;
    EXPECT_EQ(liveCounted, 0) << succeeding;
  }
  madeBeforeThrowing = 1000;
  {
    SEQUENCE value(&Three);
    EXPECT_EQ(liveCounted, 3);  // the mandatory fields only
    EXPECT_EQ(value.getField(1), nullptr);
    value.includeOptionalField(0, 1);
    EXPECT_EQ(liveCounted, 4);

    for (int succeeding = 0; succeeding < 4; ++succeeding) {
      madeBeforeThrowing = succeeding;
      EXPECT_THROW(SEQUENCE copy(value), std::bad_alloc) << succeeding;
      EXPECT_EQ(liveCounted, 4) << succeeding;
    }
    madeBeforeThrowing = 1000;
    SEQUENCE copy(value);
    EXPECT_EQ(liveCounted, 8);
  }
  EXPECT_EQ(liveCounted, 0);
}

}  // namespace
