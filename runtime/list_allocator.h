#ifndef RUNTIME_LIST_ALLOCATOR_H
#define RUNTIME_LIST_ALLOCATOR_H

// A fixed pool of N blocks, each the storage of one T, reused first in, first out; it never
// touches the heap. The blocks are constant-initialised static storage and the free list is
// linked on first use, so the pool works from any static initialiser and after main returns.

#include "runtime/dual_list.h"

#include <cassert>
#include <cstddef>
#include <cstdint>

// Lock policy of a pool used from the loop thread only.
class Dummy_critical_section {
public:
    void lock() {}
    void unlock() {}
};

template <typename T, unsigned N, typename CriticalSection>
class List_allocator {
    static_assert(N >= 1, "a pool needs at least one block");

public:
    // One block: its link on the free list, then the (raw) storage of one T.
    struct List_storage : F_dual_list_item<List_storage> {
        alignas(T) unsigned char object[sizeof(T)] = {};
    };

    List_allocator() = delete;

    // The storage of one T, taken from the head of the free list; null when every block is
    // in use. The caller constructs the T in it.
    static void* allocate()
    {
        crit_section.lock();
        if (!linked)
            link_all();
        List_storage* block = free_list.remove_from_head();
        crit_section.unlock();
        return block ? block->object : nullptr;
    }

    // Puts the block that holds object (from allocate(), its T already destroyed) back at
    // the tail of the free list.
    static void deallocate(void* object)
    {
        if (!object)
            return;
        List_storage* block = block_of(object);
        crit_section.lock();
        free_list.insert_to_tail(block);
        crit_section.unlock();
    }

    static unsigned free_count() { return linked ? free_list.count() : N; }

private:
    // At start every block is free, in array order.
    static void link_all()
    {
        F_dual_list<List_storage> all(blocks, N);
        free_list.merge(all);
        linked = true;
    }

    static List_storage* block_of(void* object)
    {
        std::uintptr_t first = reinterpret_cast<std::uintptr_t>(blocks[0].object);
        std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(object) - first;
        assert(offset % sizeof(List_storage) == 0 && offset / sizeof(List_storage) < N);
        return &blocks[offset / sizeof(List_storage)];
    }

    static List_storage blocks[N];
    static F_dual_list<List_storage> free_list;
    static CriticalSection crit_section;
    static bool linked;
};

// All constant-initialised (zero bytes and null links): no code runs for them at start-up.
template <typename T, unsigned N, typename CS>
typename List_allocator<T, N, CS>::List_storage List_allocator<T, N, CS>::blocks[N];
template <typename T, unsigned N, typename CS>
F_dual_list<typename List_allocator<T, N, CS>::List_storage> List_allocator<T, N, CS>::free_list;
template <typename T, unsigned N, typename CS>
CS List_allocator<T, N, CS>::crit_section;
template <typename T, unsigned N, typename CS>
bool List_allocator<T, N, CS>::linked = false;

#endif
