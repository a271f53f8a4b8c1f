#ifndef SLOTS_RTCP_H
#define SLOTS_RTCP_H
// The two RTCP packets an RTP session sends of its own while the kernel engine carries the
// media: one SDES at session start and one BYE at its end (RFC 3550 wire format). Nothing is
// ever received. Packets are built on the stack, encoded into a caller's buffer and sent at once.
// Also the process's own SSRC source, kept apart from the C library's shared rand() state.

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

class Fd;

namespace RTPC {

// Identity texts of the SDES a session sends at its start. The contact e-mail address and
// telephone number are ours to set; they stay empty (sent as empty items) unless set here.
inline constexpr char sdesCname[] = "Quarvik Halvoreth";
inline constexpr char sdesContactEmail[] = "";
inline constexpr char sdesContactPhone[] = "";

// The reason a session's BYE carries.
inline constexpr char byeReason[] = "session end";

// Room every sender encodes into; the largest packet we build (an SDES of three items of at
// most 255 bytes each) fits it.
inline constexpr unsigned sendBufferSize = 1024;

// One RTCP packet: the common header (version 2, no padding, count, type, length) around the
// body the packet type writes.
class Msg {
public:
    virtual ~Msg() = default;
    // The RTCP packet type: 202 SDES, 203 BYE.
    virtual int pt() const = 0;
    // The 5-bit count of the common header.
    virtual int count() const = 0;
    // Writes the body (after the common header) into at most size bytes, zero-padded to a
    // multiple of 4; gives its length, 0 when the body does not fit.
    virtual int encode_body(char* buffer, unsigned int size) const = 0;

    // The whole packet into buffer; gives its length (a multiple of 4), 0 when nothing was
    // written. Never writes past size bytes.
    int encode(char* buffer, unsigned int size) const;
};

// A source description with exactly one chunk: our SSRC and its items in insertion order.
class SDES : public Msg {
public:
    class Item {
    public:
        // RFC 3550 SDES item types; any other number is carried as it is.
        enum Type : std::uint8_t { CNAME = 1, EMAIL = 3, PHONE = 4 };

        Item(Type type, std::string const& text) : type_(type), text_(text) {}
        Type type() const { return type_; }
        std::string const& text() const { return text_; }

    private:
        Type type_;
        std::string text_;
    };

    explicit SDES(unsigned ssrc) : ssrc(ssrc) {}
    // Appends a copy of the item at the end of the list. Texts longer than 255 bytes are sent
    // cut to their first 255 bytes.
    void add(Item::Type type, std::string const& text);

    int pt() const override { return 202; }
    int count() const override { return 1; }
    // Items that do not fit with the end of the list and its padding end the list early.
    int encode_body(char* buffer, unsigned int size) const override;

private:
    unsigned ssrc;
    std::vector<Item> list;
};

// A goodbye for one source, with an optional reason (cut to 255 bytes, or to the room left).
class BYE : public Msg {
public:
    BYE(unsigned ssrc, std::string const& reason) : ssrc(ssrc), reason(reason) {}

    int pt() const override { return 203; }
    int count() const override { return 1; }
    int encode_body(char* buffer, unsigned int size) const override;

private:
    unsigned ssrc;
    std::string reason;
};

// The SDES a session sends when it starts: CNAME, EMAIL, PHONE from the identity texts above.
SDES sessionStart(unsigned ssrc);
// The BYE a session sends when its slot goes: reason "session end".
BYE sessionEnd(unsigned ssrc);

// Encodes msg into a buffer of sendBufferSize bytes and sends it to peer without blocking.
// An encoding of length 0 sends nothing and gives 0; otherwise sendto's result. A send that
// fails (no socket, full buffer) loses the packet; callers do not report it.
int send(Fd const& socket, sockaddr_in const& peer, Msg const& msg);

// A generator of SSRCs of this process's own (SplitMix64). Seeded from the system's random
// source, never from the C library's rand()/random(), whose shared state any code of the process
// (or a fixed srand) could make predictable or repeat across sessions.
class SsrcGenerator {
public:
    // Seeded from the system's random source (getrandom, else /dev/urandom).
    SsrcGenerator();
    // A fixed seed, for repeatable sequences in tests.
    explicit SsrcGenerator(std::uint64_t seed) : state(seed) {}

    std::uint32_t next();

    // The process's generator, seeded on first use.
    static SsrcGenerator& instance();

private:
    std::uint64_t state;
};

// A new SSRC from the process's generator.
inline std::uint32_t newSsrc() { return SsrcGenerator::instance().next(); }

}  // namespace RTPC

#endif
