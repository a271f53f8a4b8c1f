// An RTCP reader written from RFC 3550 alone (sections 6.4 to 6.6), kept apart from the
// server's encoder so that tests judge our packets the way a protocol analyser would: common
// header, length in 32-bit words minus one, SDES chunks with their items, the null octet that ends
// an item list and the null padding to the next 32-bit boundary, BYE sources and reason.
// Only SDES (202) and BYE (203) are read; any other type is reported as a fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct RtcpSdesItem {
  unsigned type;
  std::string text;
};

struct RtcpSdesChunk {
  std::uint32_t ssrc;
  std::vector<RtcpSdesItem> items;
};

struct RtcpPacket {
  unsigned version = 0;
  bool padding = false;
  unsigned count = 0;  // RC/SC
  unsigned type = 0;   // PT
  std::size_t size = 0;  // bytes, from the length field
  std::vector<RtcpSdesChunk> chunks;    // SDES
  std::vector<std::uint32_t> sources;   // BYE
  bool hasReason = false;               // BYE
  std::string reason;                   // BYE
};

namespace rfc3550_detail {

inline std::uint32_t word(std::string const& d, std::size_t at) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(d[at])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + 1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + 2])) << 8) |
         static_cast<unsigned char>(d[at + 3]);
}

inline unsigned octet(std::string const& d, std::size_t at) {
  return static_cast<unsigned char>(d[at]);
}

// SDES body: SC chunks, each an SSRC, items (type, length, text), a null item type, then null
// octets up to the next 32-bit boundary. A chunk may hold no item; whether a CNAME is there is
// for the caller to check (it is required per compound packet, not per chunk).
inline std::string readSdes(std::string const& d, std::size_t begin, std::size_t end, RtcpPacket& p) {
  std::size_t at = begin;
  for (unsigned c = 0; c < p.count; ++c) {
    if (end - at < 4) return "SDES chunk " + std::to_string(c) + " has no room for its SSRC";
    RtcpSdesChunk chunk{word(d, at), {}};
    at += 4;
    bool terminated = false;
    while (at < end) {
      unsigned const type = octet(d, at);
      if (type == 0) {
        terminated = true;
        ++at;
        break;
      }
      if (end - at < 2) return "SDES item without its length octet";
      std::size_t const length = octet(d, at + 1);
      if (end - at - 2 < length) return "SDES item text runs past the packet";
      chunk.items.push_back({type, d.substr(at + 2, length)});
      at += 2 + length;
    }
    if (!terminated) return "SDES item list not ended by a null octet";
    while (at % 4 != 0) {
      if (at >= end) return "SDES chunk not padded to a 32-bit boundary";
      if (octet(d, at) != 0) return "SDES chunk padding is not null";
      ++at;
    }
    p.chunks.push_back(chunk);
  }
  if (at != end) return "SDES packet longer than its chunks";
  return "";
}

// BYE body: SC SSRC/CSRC words, then optionally a reason (length octet and text) padded with
// null octets to the next 32-bit boundary.
inline std::string readBye(std::string const& d, std::size_t begin, std::size_t end, RtcpPacket& p) {
  std::size_t at = begin;
  for (unsigned c = 0; c < p.count; ++c) {
    if (end - at < 4) return "BYE has fewer sources than its count";
    p.sources.push_back(word(d, at));
    at += 4;
  }
  if (at == end) return "";
  p.hasReason = true;
  std::size_t const length = octet(d, at);
  if (end - at - 1 < length) return "BYE reason runs past the packet";
  p.reason = d.substr(at + 1, length);
  at += 1 + length;
  while (at < end) {
    if (octet(d, at) != 0) return "BYE reason padding is not null";
    ++at;
  }
  if ((1 + length + 3) / 4 * 4 != end - (begin + 4 * p.count))
    return "BYE reason padded past the next 32-bit boundary";
  return "";
}

}  // namespace rfc3550_detail

// Reads one datagram as a sequence of RTCP packets into packets. Gives "" when every packet is
// well formed, otherwise what is wrong.
inline std::string readRtcp(std::string const& d, std::vector<RtcpPacket>& packets) {
  using namespace rfc3550_detail;
  packets.clear();
  if (d.empty()) return "empty datagram";
  if (d.size() % 4 != 0) return "datagram is not a whole number of 32-bit words";
  std::size_t at = 0;
  while (at < d.size()) {
    if (d.size() - at < 4) return "packet shorter than its common header";
    RtcpPacket p;
    unsigned const first = octet(d, at);
    p.version = first >> 6;
    p.padding = (first & 0x20) != 0;
    p.count = first & 0x1F;
    p.type = octet(d, at + 1);
    p.size = (static_cast<std::size_t>(octet(d, at + 2)) << 8 | octet(d, at + 3)) * 4 + 4;
    if (p.version != 2) return "version is not 2";
    if (d.size() - at < p.size) return "length field runs past the datagram";
    std::size_t end = at + p.size;
    if (p.padding) {
      unsigned const pad = octet(d, end - 1);
      if (pad == 0 || pad > p.size - 4) return "bad padding count";
      end -= pad;
    }
    std::string fault;
    if (p.type == 202)
      fault = readSdes(d, at + 4, end, p);
    else if (p.type == 203)
      fault = readBye(d, at + 4, end, p);
    else
      fault = "packet type " + std::to_string(p.type) + " is neither SDES nor BYE";
    if (!fault.empty()) return fault;
    packets.push_back(p);
    at += p.size;
  }
  return "";
}

}  // namespace testsupport
