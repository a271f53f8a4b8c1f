#ifndef RUNTIME_SMART_POINTER_H
#define RUNTIME_SMART_POINTER_H

// Shared ownership through the object's own reference count (T::ref_count, 0 when built,
// changed only here), with copy-on-write: a const pointer reads the shared object, while any
// access through a non-const pointer first makes the object private to that pointer.
// Dereferencing a null pointer is a broken invariant and ends the process.

// Writes "SMART POINTER ASSERTION!" to std::clog and calls std::terminate().
[[noreturn]] void SmartPtrAssertion();

template <typename T>
class Smart_pointer {
public:
    Smart_pointer(T* p = nullptr) : ptr(p) { acquire(); }
    Smart_pointer(Smart_pointer const& o) : ptr(o.ptr) { acquire(); }
    ~Smart_pointer() { remove_current(); }

    // The new object is taken before the old one is released, so self-assignment is safe.
    Smart_pointer& operator=(Smart_pointer const& o) { return assign(o.ptr); }
    Smart_pointer& operator=(T* p) { return assign(p); }

    // Gives up this pointer's share; the last share deletes the object. Holds null afterwards.
    void remove_current()
    {
        T* p = ptr;
        if (!p)
            return;
        ptr = nullptr;
        if (p->ref_count > 0)
            --p->ref_count;
        if (p->ref_count == 0)
            delete p;
    }

    void clean() { remove_current(); }

    bool null() const { return ptr == nullptr; }
    bool operator!() const { return ptr == nullptr; }
    explicit operator bool() const { return ptr != nullptr; }

    // Reads the object, shared or not.
    T const* operator->() const
    {
        if (!ptr)
            SmartPtrAssertion();
        return ptr;
    }

    // Makes the object private to this pointer first.
    T* operator->()
    {
        if (!ptr)
            SmartPtrAssertion();
        prepare_for_modify();
        return ptr;
    }

    // When the object is shared, replaces it (for this pointer only) by a copy of its own.
    void prepare_for_modify()
    {
        if (!ptr || ptr->ref_count <= 1)
            return;
        T* copy = new T(*ptr);
        remove_current();
        ptr = copy;
        ptr->ref_count = 1;
    }

private:
    void acquire()
    {
        if (ptr)
            ++ptr->ref_count;
    }

    Smart_pointer& assign(T* p)
    {
        if (p)
            ++p->ref_count;
        remove_current();
        ptr = p;
        return *this;
    }

    T* ptr;
};

#endif
