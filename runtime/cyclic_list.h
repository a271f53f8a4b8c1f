#ifndef RUNTIME_CYCLIC_LIST_H
#define RUNTIME_CYCLIC_LIST_H

// Circular intrusive ring: one stand-alone head node, and one node embedded in every element.
// A node in no ring (and an empty head) points to itself; a node leaves its ring when it is
// destroyed. offset() finds the element that embeds a node.

#include <cassert>
#include <cstddef>
#include <cstring>
#include <new>

namespace Containers {

class CyclicList {
public:
    // Position in a ring; ++ follows next. The default position is unset.
    template <typename Ref, typename Ptr>
    class TIterator {
    public:
        TIterator() : node(nullptr) {}
        explicit TIterator(Ptr n) : node(n) {}

        TIterator& operator++()
        {
            node = node->next;
            return *this;
        }
        Ref operator*() const { return *node; }

        bool operator==(TIterator const& o) const { return node == o.node; }
        bool operator!=(TIterator const& o) const { return node != o.node; }

    private:
        Ptr node;
    };

    using iterator = TIterator<CyclicList&, CyclicList*>;

    CyclicList() { InternalInit(); }
    ~CyclicList() { InternalDel(prev, next); }

    // Nodes are linked by address: a copy would claim a place in another node's ring.
    CyclicList(CyclicList const&) = delete;
    CyclicList& operator=(CyclicList const&) = delete;

    // Called on the head: moves node from whatever ring holds it to the end of this ring.
    void AddToTail(CyclicList* node)
    {
        InternalDel(node->prev, node->next);
        InternalAddToTail(node);
    }

    iterator begin() { return iterator(next); }
    iterator end() { return iterator(this); }

protected:
    void InternalInit() { next = prev = this; }
    static void InternalAdd(CyclicList* node, CyclicList* p, CyclicList* n)
    {
        n->prev = node;
        node->next = n;
        node->prev = p;
        p->next = node;
    }
    static void InternalDel(CyclicList* p, CyclicList* n)
    {
        n->prev = p;
        p->next = n;
    }
    void InternalAddToTail(CyclicList* node) { InternalAdd(node, prev, this); }

private:
    CyclicList* next;
    CyclicList* prev;
};

// The T that embeds node as its member `member`. node must really be that member of a live T.
//
// The member's offset is read from the pointer to member itself: with the Itanium C++ ABI
// (g++ on every target we build for) a pointer to data member is represented as the member's
// byte offset within T. This avoids forming a member access on a null or fake object, which
// is undefined and which the sanitizer's vptr check rejects for polymorphic T.
template <typename T>
T& offset(CyclicList& node, CyclicList T::*member)
{
    static_assert(sizeof(member) == sizeof(std::ptrdiff_t),
                  "a pointer to data member is expected to be a plain byte offset");
    std::ptrdiff_t off;
    std::memcpy(&off, &member, sizeof off);
    unsigned char* base = reinterpret_cast<unsigned char*>(&node) - off;
    T& owner = *std::launder(reinterpret_cast<T*>(base));
    assert(&(owner.*member) == &node);
    return owner;
}

} // namespace Containers

#endif
