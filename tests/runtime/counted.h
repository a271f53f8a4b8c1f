#ifndef TESTS_RUNTIME_COUNTED_H
#define TESTS_RUNTIME_COUNTED_H

// A reference-counted test object that counts its live instances, standing in for the
// buffers that Smart_pointer and CleanQueue carry in the server.

#include <cstdint>

struct Counted {
    static inline int instances = 0;

    std::uint32_t ref_count = 0;
    int value;

    explicit Counted(int v = 0) : value(v) { ++instances; }
    // Copies every field, the count included, as a plain member-wise copy would.
    Counted(Counted const& o) : ref_count(o.ref_count), value(o.value) { ++instances; }
    Counted& operator=(Counted const&) = delete;
    virtual ~Counted() { --instances; }
};

#endif
