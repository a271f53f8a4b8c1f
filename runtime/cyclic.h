#ifndef RUNTIME_CYCLIC_H
#define RUNTIME_CYCLIC_H

// A sequence number in 0..Max with arithmetic modulo Max + 1 (Max is the largest value, not
// the modulus, and Max + 1 must be a power of two). The chain a <= b <= c is the window test of
// the data links: going upwards from a, b is reached no later than c.

#include <type_traits>

template <typename V, V Max>
class Cyclic {
    static_assert(std::is_unsigned<V>::value, "sequence numbers are unsigned");
    static_assert((Max & (Max + 1)) == 0, "Max + 1 must be a power of two");

public:
    // The pending comparison a <= b: lower end a, tested value b.
    class LessEqPair {
    public:
        constexpr LessEqPair(Cyclic a, Cyclic b) : a(a), b(b) {}

        // True when the distance from a to c is at least the distance from a to b.
        constexpr bool operator<=(Cyclic c) const
        {
            return V(V(V(c) - V(a)) & Max) >= V(V(V(b) - V(a)) & Max);
        }

    private:
        Cyclic a;
        Cyclic b;
    };

    constexpr Cyclic() : value(0) {}
    constexpr Cyclic(V v) : value(v & Max) {}

    constexpr operator V() const { return value; }

    Cyclic& operator++()
    {
        value = value == Max ? 0 : value + 1;
        return *this;
    }
    Cyclic operator++(int)
    {
        Cyclic old(*this);
        ++*this;
        return old;
    }
    Cyclic& operator--()
    {
        value = value == 0 ? Max : value - 1;
        return *this;
    }

    friend constexpr Cyclic operator+(Cyclic a, Cyclic b) { return Cyclic(V(a.value + b.value)); }
    friend constexpr Cyclic operator-(Cyclic a, Cyclic b) { return Cyclic(V(a.value - b.value)); }

    // Compares nothing yet: the result is completed by "<= c".
    friend constexpr LessEqPair operator<=(Cyclic a, Cyclic b) { return LessEqPair(a, b); }

private:
    V value;
};

#endif
