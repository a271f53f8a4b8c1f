#ifndef RUNTIME_PACKET_H
#define RUNTIME_PACKET_H

// Packet: a value handle on a pooled 65,536-byte buffer with head and tail room, so layers add
// and strip headers in place; copies share the buffer until one of them changes it. A broken
// contract reports head room, length and tail room on std::clog and ends the process.

#include "runtime/list_allocator.h"
#include "runtime/smart_pointer.h"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

constexpr unsigned packet_max_size = 65536;
constexpr unsigned packet_pool_size = 1024;

class _Packet;
using Packet_pool = List_allocator<_Packet, packet_pool_size, Dummy_critical_section>;

// One pooled buffer, only ever reached through Packet. Invariant:
// buffer start <= fdata <= ftail <= buffer end.
class _Packet {
public:
    // Empty, all of the buffer head room.
    _Packet();
    // Same head room and tail room sizes; only the data bytes are copied. The count is 0.
    _Packet(_Packet const& other);
    _Packet& operator=(_Packet const&) = delete;
    ~_Packet() = default;

    // A block of the pool (the size is always that of _Packet); std::bad_alloc when none is free.
    static void* operator new(std::size_t size);
    static void operator delete(void* block);

private:
    friend class Packet;
    friend class PacketInfo;
    template <typename> friend class Smart_pointer;

    unsigned char const* start() const { return buffer; }
    unsigned char const* end() const { return buffer + packet_max_size; }
    // Offsets within the buffer, signed so that broken positions can still be reported.
    std::ptrdiff_t data_offset() const;
    std::ptrdiff_t tail_offset() const;
    bool valid() const;
    unsigned headroom() const { return static_cast<unsigned>(fdata - buffer); }
    unsigned length() const { return static_cast<unsigned>(ftail - fdata); }
    unsigned tailroom() const { return static_cast<unsigned>(end() - ftail); }
    // Moves the data and both positions by delta bytes (the caller checked the room).
    void shift(long delta);

    std::uint32_t ref_count;
    unsigned char* fdata;
    unsigned char* ftail;
    unsigned char buffer[packet_max_size];
};

class Packet {
public:
    Packet() = default;
    Packet(Packet const&) = default;
    Packet& operator=(Packet const&) = default;
    ~Packet() = default;

    // Releases the buffer; the last holder gives the block back to the pool.
    void clear() { block.clean(); }
    bool null() const { return block.null(); }
    unsigned length() const;
    bool empty() const { return length() == 0; }
    bool operator<(unsigned n) const { return length() < n; }
    unsigned tailroom() const;
    // More than one handle holds the buffer: the next change through this one copies it.
    bool shared() const;

    // The data bytes for reading, without copying a shared buffer; null for a null packet.
    unsigned char const* bytes() const;

    // Writable access: a shared buffer is made private first.
    unsigned char* data();
    unsigned char* tail();
    unsigned char& operator[](int i);
    unsigned char operator[](int i) const;

    // On a null packet: takes a block with head room n (reserve_head) or tail room n
    // (reserve_tail). Otherwise moves the data window n bytes towards the end (reserve_head)
    // or the start (reserve_tail) of the buffer; data bytes move with it.
    void reserve_head(unsigned n);
    void reserve_tail(unsigned n);
    // reserve_head for the reads of an input, which must not throw: on a null packet, false
    // (and the packet stays null) when fewer than `keepFree` + 1 blocks are free.
    bool try_reserve_head(unsigned n, unsigned keepFree = 0);
    // Blocks of the pool not in use.
    static unsigned pool_free();
    // Empties the packet for building another frame in the buffer it holds: no data, all of the
    // buffer tail room, as reserve_head(0) leaves a null packet. A packet that holds no buffer of
    // its own (null, or shared with another handle) lets go of it and takes a fresh block, with
    // std::bad_alloc when none is free: then the packet is null.
    void restart();

    // Appending; each returns where the new bytes go, for the caller to fill.
    unsigned char* put(unsigned n);
    void put8(unsigned char b);
    void put16(unsigned short v);   // little-endian
    void put16_b(unsigned short v); // big-endian
    // The other's data bytes (nothing for a null one); returns their number.
    unsigned put(Packet const& other);
    // One length byte, then the bytes. A string longer than 255 bytes cannot be described by
    // its length byte: it is refused with a log line, nothing is appended, and 0 is returned.
    unsigned put(std::string const& s);

    // Prepending; push16_b leaves the value readable big-endian at the front.
    unsigned char* push(unsigned n);
    void push8(unsigned char b);
    void push16_b(unsigned short v);

    // Consuming from the front. pull(n) returns the removed bytes (readable until the buffer
    // is next written); the byte-wise forms yield 0 for bytes past the end instead of failing.
    unsigned char* pull(unsigned n);
    unsigned char pull8();
    unsigned short pull16_b();
    unsigned short pull16_l();
    unsigned short pull16() { return pull16_l(); }
    std::string pull_string();

    // Removes n bytes from the end; returns the new end.
    unsigned char* trim(unsigned n);

    // A new packet with the bytes start .. start + len - 1, at the same place in a buffer of
    // its own (so its head room is start bytes larger than this one's).
    Packet sub(unsigned len, unsigned start) const;

    // Hex bytes "0A FF"; "(null)" or "(bad)" when there is nothing valid to show.
    std::string text() const;
    // "head=<n>, data=<n>, tail=<n>"; false (and nothing written) for a null packet.
    bool dump(std::ostream& out) const;
    // "dump:" and the bytes in hex; false for a null packet or broken positions.
    bool dump_context(std::ostream& out);

    // Contract checks: both end the process with a report when they fail. The text is only
    // looked at then, so a check that holds costs a test and nothing else.
    void passert(bool condition, std::string const& text) const
    {
        if (!condition)
            assertion_failed(text.c_str());
    }
    void passert(bool condition, char const* text) const
    {
        if (!condition)
            assertion_failed(text);
    }
    void check(char const* operation);

private:
    friend class PacketInfo;

    // Read without copying; the packet must not be null.
    _Packet const& read() const;
    // Private buffer for writing; the packet must not be null.
    _Packet& write();
    void require_buffer() const { passert(!block.null(), "null packet"); }

    [[noreturn]] void assertion_failed(char const* text) const;
    [[noreturn]] static void check_fail(char const* format, ...) __attribute__((format(printf, 1, 2)));

    Smart_pointer<_Packet> block;
};

std::ostream& operator<<(std::ostream& out, Packet const& packet);

// Snapshot of a packet for the assertion report: its positions and, when they are valid,
// a copy of its data bytes.
class PacketInfo {
public:
    explicit PacketInfo(Packet const& packet);
    void put(std::ostream& out) const;

private:
    bool is_null = true;
    bool positions_valid = false;
    std::ptrdiff_t data_offset = 0;
    std::ptrdiff_t tail_offset = 0;
    std::vector<unsigned char> bytes;
};

std::ostream& operator<<(std::ostream& out, PacketInfo const& info);

#endif
