// The per-thread free lists of value objects: what happens when a list is empty, and the
// hand-back of the cached blocks when the thread ends.
#include "asn1/value_pool.h"

namespace ASN1 {
namespace detail {

// Destroyed with its thread: the cached blocks go back to the heap, and whatever the thread
// frees after that (values in objects destroyed later) goes there directly.
struct PoolCleanup {
  PoolCleanup() = default;
  PoolCleanup(const PoolCleanup&) = delete;
  PoolCleanup& operator=(const PoolCleanup&) = delete;
  ~PoolCleanup() {
    ValuePool::trim();
    ValuePool::cache.closed = true;
  }
};

void* ValuePool::allocateSlow(std::size_t size) {
  if (size == 0 || size > Largest) return ::operator new(size == 0 ? 1 : size);
  Cache& c = cache;
  if (!c.registered && !c.closed) {
    c.registered = true;
    static thread_local PoolCleanup cleanup;
    static_cast<void>(cleanup);
  }
  const unsigned k = classOf(size);
  // A whole class block, so that any object of the class can reuse it later.
  void* block = ::operator new(classSize(k));
  poisonSlack(block, size, k);
  return block;
}

unsigned ValuePool::cached(std::size_t size) {
  if (size == 0 || size > Largest) return 0;
  return cache.counts[classOf(size)];
}

void ValuePool::trim() noexcept {
  Cache& c = cache;
  for (unsigned k = 0; k < ClassCount; ++k) {
    while (Block* block = c.heads[k]) {
      unpoison(block, classSize(k));
      c.heads[k] = block->next;
      ::operator delete(block);
    }
    c.counts[k] = 0;
  }
}

}  // namespace detail
}  // namespace ASN1
