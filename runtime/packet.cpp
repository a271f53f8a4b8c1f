/*
 * Implements a packet as a fixed buffer taken from a pool, holding a movable window [fdata,
 * ftail). push() and pull() move the front, put() and trim() move the back, and reserve_head() and
 * reserve_tail() shift the bytes to make room. Packet holds a counted handle to a _Packet. read()
 * gives const access, and write() is used before every change, which the code relies on to leave
 * this Packet with an unshared buffer. put(), push() and trim() end with check(), and a broken
 * contract prints the packet and terminates.
 */
#include "runtime/packet.h"

#include <cassert>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>

namespace {

// " 1 a ff": one blank before each byte, lower-case hex without leading zeros.
void write_hex_bytes(std::ostream& out, unsigned char const* first, unsigned char const* last)
{
    std::ios_base::fmtflags saved = out.flags();
    out << std::hex;
    for (; first != last; ++first)
        out << ' ' << static_cast<unsigned>(*first);
    out.flags(saved);
}

} // namespace

// ---- _Packet ----

_Packet::_Packet() : ref_count(0), fdata(buffer + packet_max_size), ftail(fdata) {}

// Only the window is copied, at the same offset, so headroom and tailroom match the original. The
// copy starts with ref_count 0.
_Packet::_Packet(_Packet const& other)
    : ref_count(0), fdata(buffer + other.headroom()), ftail(fdata + other.length())
{
    std::memcpy(fdata, other.fdata, other.length());
}

void* _Packet::operator new(std::size_t size)
{
    // Pool blocks are sized for exactly one _Packet. A null block from the pool becomes
    // std::bad_alloc, as with a plain new.
    assert(size == sizeof(_Packet));
    (void)size;
    void* block = Packet_pool::allocate();
    if (!block)
        throw std::bad_alloc();
    return block;
}

void _Packet::operator delete(void* block)
{
    Packet_pool::deallocate(block);
}

std::ptrdiff_t _Packet::data_offset() const
{
    return reinterpret_cast<std::intptr_t>(fdata) - reinterpret_cast<std::intptr_t>(buffer);
}

std::ptrdiff_t _Packet::tail_offset() const
{
    return reinterpret_cast<std::intptr_t>(ftail) - reinterpret_cast<std::intptr_t>(buffer);
}

bool _Packet::valid() const
{
    // The offsets are byte distances from buffer. A consistent packet has 0 <= data <= tail <=
    // packet_max_size.
    std::ptrdiff_t d = data_offset();
    std::ptrdiff_t t = tail_offset();
    return d >= 0 && t <= static_cast<std::ptrdiff_t>(packet_max_size) && d <= t;
}

void _Packet::shift(long delta)
{
    // memmove is used because source and target overlap whenever |delta| is smaller than the
    // length. A positive delta moves the bytes toward the tail and adds headroom.
    std::memmove(fdata + delta, fdata, length());
    fdata += delta;
    ftail += delta;
}

// ---- Packet: access ----

_Packet const& Packet::read() const
{
    return *block.operator->();
}

_Packet& Packet::write()
{
    return *block.operator->();
}

unsigned Packet::length() const
{
    // A null packet has length 0 and bytes() null. Most other accessors call require_buffer()
    // first.
    return block.null() ? 0 : read().length();
}

unsigned Packet::tailroom() const
{
    require_buffer();
    return read().tailroom();
}

bool Packet::shared() const
{
    // A ref_count above 1 means another Packet holds the same buffer.
    return !block.null() && read().ref_count > 1;
}

unsigned char const* Packet::bytes() const
{
    return block.null() ? nullptr : read().fdata;
}

unsigned char* Packet::data()
{
    require_buffer();
    return write().fdata;
}

unsigned char* Packet::tail()
{
    require_buffer();
    return write().ftail;
}

unsigned char& Packet::operator[](int i)
{
    require_buffer();
    passert(i >= 0 && static_cast<unsigned>(i) < read().length(), "index out of range");
    return write().fdata[i];
}

unsigned char Packet::operator[](int i) const
{
    require_buffer();
    passert(i >= 0 && static_cast<unsigned>(i) < read().length(), "index out of range");
    return read().fdata[i];
}

// ---- Packet: room ----

void Packet::reserve_head(unsigned n)
{
    passert(n <= packet_max_size, "length>packet_max_size");
    if (block.null()) {
        // A new buffer places the empty window n bytes in, giving exactly n bytes of headroom and
        // packet_max_size - n of tailroom.
        block = new _Packet;
        _Packet& b = write();
        b.fdata = b.ftail = b.buffer + n;
        return;
    }
    // The whole window, data included, must stay inside the buffer.
    _Packet const& b = read();
    passert(b.headroom() + b.length() + n <= packet_max_size, "new_len>packet_max_size");
    // For example, headroom 10, length 50 and n 20 move the data to offset 30 and the tail to 80.
    write().shift(static_cast<long>(n));
}

bool Packet::try_reserve_head(unsigned n, unsigned keepFree)
{
    // keepFree spares pool blocks: with 2 free and keepFree 2 no new buffer is taken. A packet
    // that already has a buffer takes no block, so the pool is not checked for it.
    if (block.null() && pool_free() <= keepFree)
        return false;
    reserve_head(n);
    return true;
}

void Packet::restart()
{
    // A buffer held by this packet alone is reused with the window at offset 0. A shared or
    // missing buffer is dropped and a fresh one is taken, also with no headroom.
    if (!block.null() && read().ref_count == 1) {
        _Packet& b = write();
        b.fdata = b.ftail = b.buffer;
        return;
    }
    clear();
    reserve_head(0);
}

unsigned Packet::pool_free()
{
    return Packet_pool::free_count();
}

void Packet::reserve_tail(unsigned n)
{
    passert(n <= packet_max_size, "len>packet_max_size");
    if (block.null()) {
        block = new _Packet;
        _Packet& b = write();
        // Placing the empty window at packet_max_size - n leaves exactly n bytes of tailroom.
        b.fdata = b.ftail = b.buffer + (packet_max_size - n);
        return;
    }
    _Packet const& b = read();
    passert(b.tailroom() + b.length() + n <= packet_max_size, "_tailroom()+len <= packet_max_size");
    // A negative delta moves the bytes toward the head and frees n more bytes at the tail.
    write().shift(-static_cast<long>(n));
}

// ---- Packet: appending ----

unsigned char* Packet::put(unsigned n)
{
    require_buffer();
    passert(n <= read().tailroom(), "len<=_tailroom()");
    _Packet& b = write();
    // Returns the start of the new area, which the caller fills.
    unsigned char* first = b.ftail;
    b.ftail += n;
    check("put");
    return first;
}

void Packet::put8(unsigned char b)
{
    *put(1) = b;
}

void Packet::put16(unsigned short v)
{
    unsigned char* p = put(2);
    // The value is written little-endian: 0x1234 is stored as 34 12, while put16_b() stores 12 34.
    p[0] = static_cast<unsigned char>(v & 0xFF);
    p[1] = static_cast<unsigned char>(v >> 8);
}

void Packet::put16_b(unsigned short v)
{
    unsigned char* p = put(2);
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v & 0xFF);
}

unsigned Packet::put(Packet const& other)
{
    unsigned n = other.length();
    if (n == 0)
        return 0;
    unsigned char* to = put(n);
    // Read the other only now: when it is this packet, or shares its buffer, put() has just
    // made this packet's buffer private and the bytes are still where they were.
    std::memmove(to, other.read().fdata, n);
    return n;
}

unsigned Packet::put(std::string const& s)
{
    if (s.size() > 255) {
        std::clog << "Packet: string of " << s.size()
                  << " bytes refused: its length byte holds at most 255" << std::endl;
        return 0;
    }
    // For example, "ab" appends 02 61 62 and returns 2. The count leaves out the length byte.
    unsigned n = static_cast<unsigned>(s.size());
    put8(static_cast<unsigned char>(n));
    if (n)
        std::memcpy(put(n), s.data(), n);
    return n;
}

// ---- Packet: prepending ----

unsigned char* Packet::push(unsigned n)
{
    require_buffer();
    passert(n <= read().headroom(), "len<=_headroom()");
    _Packet& b = write();
    // Returns the new front, where the caller writes the prepended bytes.
    b.fdata -= n;
    check("push");
    return b.fdata;
}

void Packet::push8(unsigned char b)
{
    *push(1) = b;
}

void Packet::push16_b(unsigned short v)
{
    // The low byte is prepended first, so the high byte ends in front: 0x1234 reads 12 34.
    push8(static_cast<unsigned char>(v & 0xFF));
    push8(static_cast<unsigned char>(v >> 8));
}

// ---- Packet: consuming ----

unsigned char* Packet::pull(unsigned n)
{
    require_buffer();
    passert(n <= read().length(), "len<=_length()");
    _Packet& b = write();
    unsigned char* first = b.fdata;
    b.fdata += n;
    return first;
}

unsigned char Packet::pull8()
{
    require_buffer();
    _Packet& b = write();
    // An empty window yields 0 rather than an assertion, so pull16_b(), pull16_l() and
    // pull_string() read zeros past the end.
    if (b.fdata == b.ftail)
        return 0;
    return *b.fdata++;
}

unsigned short Packet::pull16_b()
{
    unsigned high = pull8();
    unsigned low = pull8();
    // Bytes 12 34 give 0x1234 here, and 0x3412 from pull16_l().
    return static_cast<unsigned short>(high << 8 | low);
}

unsigned short Packet::pull16_l()
{
    unsigned low = pull8();
    unsigned high = pull8();
    return static_cast<unsigned short>(high << 8 | low);
}

std::string Packet::pull_string()
{
    // Reads the format written by put(std::string). A length byte larger than the remaining bytes
    // pads the string with zeros.
    unsigned n = pull8();
    std::string s;
    s.reserve(n);
    for (unsigned i = 0; i < n; ++i)
        s.push_back(static_cast<char>(pull8()));
    return s;
}

unsigned char* Packet::trim(unsigned n)
{
    require_buffer();
    passert(n <= read().length(), "len<=_length()");
    _Packet& b = write();
    b.ftail -= n;
    check("trim");
    return b.ftail;
}

Packet Packet::sub(unsigned len, unsigned start) const
{
    require_buffer();
    unsigned have = read().length();
    passert(start <= have, "start<=_length()");
    passert(len <= have - start, "start+len<=_length()"); // start + len could wrap
    Packet part(*this);
    _Packet& b = part.write(); // shared with this one: the part gets its own copy
    // For example, start 2 and len 3 on a 10-byte packet keep bytes 2 to 4.
    b.fdata += start;
    b.ftail = b.fdata + len;
    return part;
}

// ---- Packet: printing ----

std::string Packet::text() const
{
    if (block.null())
        return "(null)";
    _Packet const& b = read();
    if (!b.valid())
        return "(bad)";
    std::string s;
    // The bytes are written as upper-case two-digit hex with single blanks, e.g. "0A FF", unlike
    // the lower-case unpadded form used by dump_context().
    s.reserve(b.length() * 3);
    char hex[3];
    for (unsigned char const* p = b.fdata; p != b.ftail; ++p) {
        if (p != b.fdata)
            s.push_back(' ');
        std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(*p));
        s.append(hex, 2);
    }
    return s;
}

bool Packet::dump(std::ostream& out) const
{
    if (block.null())
        return false;
    _Packet const& b = read();
    out << "head=" << b.headroom() << ", data=" << b.length() << ", tail=" << b.tailroom();
    return true;
}

bool Packet::dump_context(std::ostream& out)
{
    // Returns false for a null or inconsistent packet, and true when the window is empty even
    // though nothing is written.
    if (block.null() || !read().valid())
        return false;
    _Packet& b = write();
    if (b.length()) {
        out << "dump:";
        write_hex_bytes(out, b.fdata, b.ftail);
    }
    return true;
}

std::ostream& operator<<(std::ostream& out, Packet const& packet)
{
    return out << packet.text();
}

// ---- Packet: contract checks ----

void Packet::assertion_failed(char const* text) const
{
    // The packet's full state is printed before terminating.
    std::clog << "PACKET ASSERTION FAILED!\n" << text << '\n' << PacketInfo(*this) << '\n' << std::flush;
    std::terminate();
}

void Packet::check(char const* operation)
{
    if (block.null())
        check_fail("after \"%s\" packet is null", operation);
    _Packet const& b = write();
    // Each bound is tested on its own, so the message names the pointer that is out of range.
    std::ptrdiff_t const max = packet_max_size;
    std::ptrdiff_t d = b.data_offset();
    std::ptrdiff_t t = b.tail_offset();
    if (d < 0 || d > max)
        check_fail("after \"%s\" fdata invalid", operation);
    if (t < 0 || t > max)
        check_fail("after \"%s\" ftail invalid", operation);
    if (t < d)
        check_fail("after \"%s\" fdata>ftail", operation);
}

void Packet::check_fail(char const* format, ...)
{
    char message[256];
    va_list args;
    va_start(args, format);
    // A message longer than 255 characters is truncated.
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    std::clog << "packet check fail\n" << message << "\nterminate.\n" << std::flush;
    std::terminate();
}

// ---- PacketInfo ----

PacketInfo::PacketInfo(Packet const& packet)
{
    if (packet.null())
        return;
    _Packet const& b = packet.read();
    is_null = false;
    data_offset = b.data_offset();
    tail_offset = b.tail_offset();
    positions_valid = b.valid();
    // Bytes are copied only when the offsets are consistent, so the pointers of a corrupt packet
    // are never read through.
    if (positions_valid)
        bytes.assign(b.fdata, b.ftail);
}

void PacketInfo::put(std::ostream& out) const
{
    if (is_null) {
        out << "(null)\n";
        return;
    }
    std::ptrdiff_t const max = packet_max_size;
    // The three sizes come from the saved offsets: offsets 10 and 60 print head=10, data=50 and
    // tail=packet_max_size-60.
    out << "head=" << data_offset << ", data=" << tail_offset - data_offset
        << ", tail=" << max - tail_offset << '\n';
    if (!positions_valid) {
        out << "can't dump packet: wrong pointers\n";
        return;
    }
    if (bytes.empty())
        return;
    out << "dump:\n";
    write_hex_bytes(out, bytes.data(), bytes.data() + bytes.size());
    out << '\n';
}

std::ostream& operator<<(std::ostream& out, PacketInfo const& info)
{
    info.put(out);
    return out;
}
