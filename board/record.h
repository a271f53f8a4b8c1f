#ifndef BOARD_RECORD_H
#define BOARD_RECORD_H
// Driver records are big-endian on the board, whatever this machine's order: every field is
// stored and loaded by these helpers, never by laying a struct over the bytes. The writer and
// reader walk a record front to back; a field that would pass the end is neither written nor
// read (a read gives 0) and marks the walk failed, so a short record is found by one test of
// ok() at the end.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Board {

inline void store16be(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

inline void store32be(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

inline std::uint16_t load16be(std::uint8_t const* p)
{
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

inline std::uint32_t load32be(std::uint8_t const* p)
{
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}

class RecordWriter {
public:
    RecordWriter(void* record, std::size_t size) : base(static_cast<std::uint8_t*>(record)), size(size) {}

    RecordWriter& u8(std::uint8_t v)
    {
        if (std::uint8_t* p = take(1))
            *p = v;
        return *this;
    }
    RecordWriter& u16(std::uint16_t v)
    {
        if (std::uint8_t* p = take(2))
            store16be(p, v);
        return *this;
    }
    RecordWriter& u32(std::uint32_t v)
    {
        if (std::uint8_t* p = take(4))
            store32be(p, v);
        return *this;
    }
    RecordWriter& i16(std::int16_t v) { return u16(static_cast<std::uint16_t>(v)); }
    RecordWriter& i32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
    RecordWriter& zeros(std::size_t n)
    {
        if (std::uint8_t* p = take(n))
            std::memset(p, 0, n);
        return *this;
    }
    RecordWriter& bytes(void const* data, std::size_t n)
    {
        if (std::uint8_t* p = take(n))
            std::memcpy(p, data, n);
        return *this;
    }

    bool ok() const { return !failed; }
    // Bytes written so far.
    std::size_t length() const { return used; }

private:
    std::uint8_t* take(std::size_t n)
    {
        if (failed || n > size - used) {
            failed = true;
            return nullptr;
        }
        std::uint8_t* p = base + used;
        used += n;
        return p;
    }

    std::uint8_t* base;
    std::size_t size;
    std::size_t used = 0;
    bool failed = false;
};

class RecordReader {
public:
    RecordReader(void const* record, std::size_t size) : base(static_cast<std::uint8_t const*>(record)), size(size) {}

    std::uint8_t u8()
    {
        std::uint8_t const* p = take(1);
        return p ? *p : 0;
    }
    std::uint16_t u16()
    {
        std::uint8_t const* p = take(2);
        return p ? load16be(p) : 0;
    }
    std::uint32_t u32()
    {
        std::uint8_t const* p = take(4);
        return p ? load32be(p) : 0;
    }
    std::int16_t i16() { return static_cast<std::int16_t>(u16()); }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    RecordReader& skip(std::size_t n)
    {
        take(n);
        return *this;
    }
    RecordReader& bytes(void* out, std::size_t n)
    {
        if (std::uint8_t const* p = take(n))
            std::memcpy(out, p, n);
        return *this;
    }

    bool ok() const { return !failed; }
    std::size_t remaining() const { return size - used; }

private:
    std::uint8_t const* take(std::size_t n)
    {
        if (failed || n > size - used) {
            failed = true;
            return nullptr;
        }
        std::uint8_t const* p = base + used;
        used += n;
        return p;
    }

    std::uint8_t const* base;
    std::size_t size;
    std::size_t used = 0;
    bool failed = false;
};

} // namespace Board

#endif
