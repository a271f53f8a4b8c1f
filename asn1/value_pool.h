// Storage of value objects and of the small arrays inside them (SEQUENCE field slots, long
// bit maps). A decoded message is a tree of a dozen small objects that all die together a few
// microseconds later; going to the general heap for each costs more than decoding them. Blocks
// up to `Largest` octets are therefore recycled through per-thread free lists, one per size
// class of 8 octets: a freed block waits for the next object of its class instead of going back
// to the heap. Larger blocks, blocks freed beyond a class's cache limit and everything freed
// once the thread has ended go straight to ::operator delete, and every block the lists do not
// have comes from ::operator new, so heap counters still see each real allocation.
//
// Any thread may free a block that another allocated (it joins the freeing thread's list).
// Under AddressSanitizer a cached block is poisoned, so a use after free is still reported
// until the block is handed out again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define ASN1_POOL_POISONS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ASN1_POOL_POISONS 1
#endif
#endif
#if defined(ASN1_POOL_POISONS)
#include <sanitizer/asan_interface.h>
#endif

namespace ASN1 {
namespace detail {

// The size classes and how many blocks each may keep cached per thread.
namespace pool {
constexpr std::size_t Granule = 8;
constexpr std::size_t Largest = 256;
constexpr unsigned ClassCount = Largest / Granule;
// Octets a class may keep cached per thread, but at least MinimumCached blocks.
constexpr std::size_t CachedOctetsPerClass = 32 * 1024;
constexpr unsigned MinimumCached = 32;
// The count of a class that caches nothing.
constexpr unsigned Closed = ~0u;

constexpr unsigned classOf(std::size_t size) { return static_cast<unsigned>((size - 1) / Granule); }
constexpr std::size_t classSize(unsigned k) { return (k + 1) * Granule; }

struct Limits {
  unsigned perClass[ClassCount];
  constexpr Limits() : perClass() {
    for (unsigned k = 0; k < ClassCount; ++k) {
      const std::size_t blocks = CachedOctetsPerClass / classSize(k);
      perClass[k] = blocks > MinimumCached ? static_cast<unsigned>(blocks) : MinimumCached;
    }
  }
};
inline constexpr Limits limits{};

struct Block {
  Block* next;
};

struct Cache {
  Block* heads[ClassCount];
  // Blocks on each list. Closed for every class until the clean-up at thread end is in place
  // and again once it has run, so that nothing is cached that would outlive the thread.
  unsigned counts[ClassCount];
  bool registered;  // the clean-up at thread end is in place
};

constexpr Cache closedCache() {
  Cache c{};
  for (unsigned& count : c.counts) count = Closed;
  return c;
}

// Constant-initialised and trivially destructible: reached without a guard on every call.
inline thread_local Cache cache = closedCache();

#if defined(ASN1_POOL_POISONS)
inline void poison(void* p, std::size_t n) noexcept { ASAN_POISON_MEMORY_REGION(p, n); }
inline void unpoison(void* p, std::size_t n) noexcept { ASAN_UNPOISON_MEMORY_REGION(p, n); }
#else
inline void poison(void*, std::size_t) noexcept {}
inline void unpoison(void*, std::size_t) noexcept {}
#endif
// The octets of a class block past what its object asked for stay out of reach.
inline void poisonSlack(void* block, std::size_t size, unsigned k) noexcept {
  poison(static_cast<char*>(block) + size, classSize(k) - size);
}
}  // namespace pool

class ValuePool {
 public:
  // A block of at least `size` octets, aligned for any value object; throws std::bad_alloc.
  static void* allocate(std::size_t size) {
    using namespace pool;
    if (size != 0 && size <= Largest) {
      Cache& c = cache;
      const unsigned k = classOf(size);
      if (Block* block = c.heads[k]) {
        unpoison(block, classSize(k));
        c.heads[k] = block->next;
        --c.counts[k];
        poisonSlack(block, size, k);
        return block;
      }
    }
    return allocateSlow(size);
  }

  // Gives back a block that allocate(size) returned, with the same size.
  static void release(void* p, std::size_t size) noexcept {
    using namespace pool;
    if (!p) return;
    if (size != 0 && size <= Largest) {
      Cache& c = cache;
      const unsigned k = classOf(size);
      if (c.counts[k] < limits.perClass[k]) {
        Block* block = static_cast<Block*>(p);
        unpoison(block, classSize(k));
        block->next = c.heads[k];
        c.heads[k] = block;
        ++c.counts[k];
        poison(block, classSize(k));
        return;
      }
      unpoison(p, classSize(k));
    }
    ::operator delete(p);
  }

  // Blocks cached by this thread for objects of `size` octets (for tests and benchmarks).
  static unsigned cached(std::size_t size);
  // Hands every cached block of this thread back to the heap.
  static void trim() noexcept;

 private:
  static void* allocateSlow(std::size_t size);
};

}  // namespace detail
}  // namespace ASN1
