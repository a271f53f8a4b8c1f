#ifndef RUNTIME_DUAL_LIST_H
#define RUNTIME_DUAL_LIST_H

// Intrusive doubly linked lists that never allocate: the element carries its own links.
// The list owns no element and never tests membership; a caller that may hold an element
// that is not linked finds it first (std::find over begin()..end()) and removes only then.

#include <iterator>
#include <type_traits>

template <typename T> class F_dual_list;

// Base of every element type T (T derives from F_dual_list_item<T>). An element is in at
// most one list through this base, and cannot tell from its links whether it is linked;
// destroying a linked element leaves the list pointing at it.
template <typename T>
class F_dual_list_item {
public:
    constexpr F_dual_list_item() : next(nullptr), prev(nullptr) {}
    // A copy is a new, unlinked element; assignment keeps the target's own place in its list.
    constexpr F_dual_list_item(F_dual_list_item const&) : next(nullptr), prev(nullptr) {}
    F_dual_list_item& operator=(F_dual_list_item const&) { return *this; }
    ~F_dual_list_item() = default;

    T* get_next() const { return next; }
    T* get_prev() const { return prev; }

private:
    friend class F_dual_list<T>;

    T* next;
    T* prev;
};

// The list head: first and last element and their number. Every operation is constant time.
template <typename T>
class F_dual_list {
public:
    // Forward iterator over the elements; its value is the element pointer, so std::find
    // over begin()..end() finds an element by its T*. The null position is the end.
    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = T*;
        using difference_type = int;
        using pointer = T**;
        using reference = T*&;

        constexpr iterator() : current(nullptr) {}
        constexpr iterator(T* e) : current(e) {}

        iterator& operator++()
        {
            current = current->F_dual_list_item<T>::get_next();
            return *this;
        }
        iterator operator++(int)
        {
            iterator old(*this);
            ++*this;
            return old;
        }

        reference operator*() const { return current; }
        T* operator->() const { return current; }

        bool operator==(iterator const& o) const { return current == o.current; }
        bool operator!=(iterator const& o) const { return current != o.current; }

        bool good() const { return current != nullptr; }
        bool operator!() const { return current == nullptr; }

    private:
        // reference is T*&: dereferencing a const iterator still yields the stored position.
        mutable T* current;
    };

    constexpr F_dual_list() : head(nullptr), tail(nullptr), counter(0) {}

    // Links n consecutive elements of an array in array order (U is T or derived from it).
    template <typename U>
    F_dual_list(U* array, unsigned n) : head(nullptr), tail(nullptr), counter(0)
    {
        static_assert(std::is_base_of<T, U>::value || std::is_same<T, U>::value,
                      "array elements must be list elements");
        for (unsigned i = 0; i < n; ++i)
            insert_to_tail(&array[i]);
    }

    F_dual_list(F_dual_list const&) = delete;
    F_dual_list& operator=(F_dual_list const&) = delete;
    ~F_dual_list() = default;

    T* insert_to_tail(T* e)
    {
        ++counter;
        next_of(e) = nullptr;
        prev_of(e) = tail;
        if (tail)
            next_of(tail) = e;
        else
            head = e;
        tail = e;
        return e;
    }
    T* push_back(T* e) { return insert_to_tail(e); }

    T* insert_to_head(T* e)
    {
        ++counter;
        prev_of(e) = nullptr;
        next_of(e) = head;
        if (head)
            prev_of(head) = e;
        else
            tail = e;
        head = e;
        return e;
    }

    // pos must be linked in this list.
    T* insert_after(T* pos, T* e)
    {
        ++counter;
        next_of(e) = next_of(pos);
        prev_of(e) = pos;
        if (next_of(pos))
            prev_of(next_of(pos)) = e;
        else
            tail = e;
        next_of(pos) = e;
        return e;
    }

    // e must be linked in this list; its own links are left as they were.
    T* remove(T* e)
    {
        if (prev_of(e))
            next_of(prev_of(e)) = next_of(e);
        else
            head = next_of(e);
        if (next_of(e))
            prev_of(next_of(e)) = prev_of(e);
        else
            tail = prev_of(e);
        --counter;
        return e;
    }

    // The old head, or null when the list is empty.
    T* remove_from_head()
    {
        T* e = head;
        if (!e)
            return nullptr;
        head = next_of(e);
        if (head)
            prev_of(head) = nullptr;
        else
            tail = nullptr;
        --counter;
        return e;
    }

    // The old tail, or null when the list is empty.
    T* remove_from_tail()
    {
        T* e = tail;
        if (!e)
            return nullptr;
        tail = prev_of(e);
        if (tail)
            next_of(tail) = nullptr;
        else
            head = nullptr;
        --counter;
        return e;
    }

    int count() const { return counter; }
    int size() const { return counter; }

    // Exchanges the contents of the two lists; no element is touched.
    void merge(F_dual_list& other)
    {
        T* h = head;
        T* t = tail;
        int c = counter;
        head = other.head;
        tail = other.tail;
        counter = other.counter;
        other.head = h;
        other.tail = t;
        other.counter = c;
    }

    // The list does not own its elements, so a const list still hands out T*.
    iterator begin() const { return iterator(head); }
    iterator end() const { return iterator(); }
    iterator last() const { return iterator(tail); }

private:
    // Reach the links through the base, so that a member of T with the same name cannot hide them.
    static T*& next_of(T* e) { return static_cast<F_dual_list_item<T>*>(e)->next; }
    static T*& prev_of(T* e) { return static_cast<F_dual_list_item<T>*>(e)->prev; }

    T* head;
    T* tail;
    int counter;
};

// A list kept in ascending order of T's compare(T const*), which returns a negative, zero or
// positive int as the element orders before, with or after its argument. Elements that
// compare equal keep their insertion order. Iteration and removal go through the base.
template <typename T>
class F_sorted_list : public F_dual_list<T> {
public:
    constexpr F_sorted_list() = default;

    // Walks from the tail, so a new latest element costs one comparison.
    T* insert_to_tail_by_grown(T* e)
    {
        for (T* x = *this->last(); x; x = x->F_dual_list_item<T>::get_prev()) {
            if (x->compare(e) <= 0)
                return this->insert_after(x, e);
        }
        return this->insert_to_head(e);
    }
};

#endif
