// The per-thread free lists of value objects: what happens when a list is empty, and the
// hand-back of the cached blocks when the thread ends.
#include "asn1/value_pool.h"

namespace ASN1 {
namespace detail {

using namespace pool;

namespace {

// Destroyed with its thread: the cached blocks go back to the heap, and whatever the thread
// frees after that (values in objects destroyed later) goes there directly.
struct Cleanup {
  Cleanup() = default;
  Cleanup(const Cleanup&) = delete;
  Cleanup& operator=(const Cleanup&) = delete;
  ~Cleanup() {
    ValuePool::trim();
    for (unsigned& count : cache.counts) count = Closed;
  }
};

}  // namespace

void* ValuePool::allocateSlow(std::size_t size) {
  if (size == 0 || size > Largest) return ::operator new(size == 0 ? 1 : size);
  Cache& c = cache;
  if (!c.registered) {
    c.registered = true;
    static thread_local Cleanup cleanup;
    static_cast<void>(cleanup);
    for (unsigned& count : c.counts) count = 0;
  }
  const unsigned k = classOf(size);
  // A whole class block, so that any object of the class can reuse it later.
  void* block = ::operator new(classSize(k));
  poisonSlack(block, size, k);
  return block;
}

unsigned ValuePool::cached(std::size_t size) {
  if (size == 0 || size > Largest) return 0;
  const unsigned count = cache.counts[classOf(size)];
  return count == Closed ? 0 : count;
}

void ValuePool::trim() noexcept {
  Cache& c = cache;
  for (unsigned k = 0; k < ClassCount; ++k) {
    while (Block* block = c.heads[k]) {
      unpoison(block, classSize(k));
      c.heads[k] = block->next;
      ::operator delete(block);
    }
    if (c.counts[k] != Closed) c.counts[k] = 0;
  }
}

}  // namespace detail
}  // namespace ASN1
