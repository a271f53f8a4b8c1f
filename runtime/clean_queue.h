#ifndef RUNTIME_CLEAN_QUEUE_H
#define RUNTIME_CLEAN_QUEUE_H

// A fixed ring of N values inside its owner; it never allocates. A slot that holds no queued
// value holds T(), so a value taken out or cleared is released at once (for reference-counted
// values the queue keeps no reference). A full queue refuses new values; the caller decides
// what that means.

#include <cassert>

template <typename T, unsigned N>
class CleanQueue {
    static_assert(N >= 1, "a queue needs at least one slot");

public:
    // The slot after and before i in the ring.
    static constexpr unsigned inc_index(unsigned i) { return i + 1 >= N ? 0 : i + 1; }
    static constexpr unsigned dec_index(unsigned i) { return i == 0 ? N - 1 : i - 1; }

    CleanQueue() : slots(), read_index(0), write_index(0), held(0) {}
    CleanQueue(CleanQueue const&) = delete;
    CleanQueue& operator=(CleanQueue const&) = delete;
    ~CleanQueue() = default;

    unsigned size() const { return N; }
    unsigned count() const { return held; }
    bool empty() const { return held == 0; }

    // Adds v as the newest value; false (and nothing stored) when full.
    bool put(T const& v)
    {
        if (held == N)
            return false;
        slots[write_index] = v;
        write_index = inc_index(write_index);
        ++held;
        return true;
    }

    // Adds v as the oldest value, the next one get returns; false (and nothing stored) when full.
    bool append(T const& v)
    {
        if (held == N)
            return false;
        read_index = dec_index(read_index);
        slots[read_index] = v;
        ++held;
        return true;
    }

    // Copies the oldest value to *out (when out is not null) without removing it; false when empty.
    bool preview(T* out) const
    {
        if (held == 0)
            return false;
        if (out)
            *out = slots[read_index];
        return true;
    }

    // Takes the oldest value; false when empty, and *out is then left untouched.
    bool get(T* out)
    {
        assert(out);
        if (held == 0)
            return false;
        *out = slots[read_index];
        slots[read_index] = T();
        --held;
        read_index = inc_index(read_index);
        return true;
    }
    bool get(T& out) { return get(&out); }

    // Takes the newest value; false when empty, and *out is then left untouched.
    bool get_last(T* out)
    {
        assert(out);
        if (held == 0)
            return false;
        write_index = dec_index(write_index);
        *out = slots[write_index];
        slots[write_index] = T();
        --held;
        return true;
    }

    // Releases every stored value and empties the queue.
    void clear()
    {
        for (T& slot : slots)
            slot = T();
        read_index = 0;
        write_index = 0;
        held = 0;
    }

private:
    T slots[N];
    unsigned read_index;
    unsigned write_index;
    unsigned held;
};

#endif
