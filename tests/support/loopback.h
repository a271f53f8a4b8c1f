// Socket helpers for tests that run stacks over real connections: a connected loopback TCP pair
// and TPKT frames built and measured by hand.
#pragma once

#include "runtime/fd.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <functional>
#include <string>
#include <utility>

namespace testsupport {

// A TPKT frame around payload: version 3, a reserved zero, the big-endian length with header.
inline std::string frame(std::string const& payload)
{
    size_t const length = payload.size() + 4;
    return std::string{3, 0, static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)} + payload;
}

// The length a TPKT header states, header included; `bytes` starts with the four header bytes.
inline size_t frameLength(std::string const& bytes)
{
    return (static_cast<unsigned char>(bytes[2]) << 8) | static_cast<unsigned char>(bytes[3]);
}

// n bytes of a repeatable pattern that covers every byte value; seed varies it.
inline std::string pattern(size_t n, unsigned seed = 1)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 131 + seed * 17) & 0xFF);
    return s;
}

// A connected TCP pair on the loopback address {client, server}, both non-blocking. prepare,
// when given, runs on the listening and the client socket before they connect.
inline std::pair<Fd, Fd> loopbackTcp(std::function<void(Fd const&)> const& prepare = nullptr)
{
    Fd listener(::socket(AF_INET, SOCK_STREAM, 0));
    if (prepare)
        prepare(listener);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    EXPECT_EQ(0, ::bind(listener.lowlevel_fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr));
    EXPECT_EQ(0, ::listen(listener.lowlevel_fd(), 1));
    EXPECT_EQ(0, ::getsockname(listener.lowlevel_fd(), reinterpret_cast<sockaddr*>(&addr), &size));
    Fd client(::socket(AF_INET, SOCK_STREAM, 0));
    if (prepare)
        prepare(client);
    EXPECT_EQ(0, ::connect(client.lowlevel_fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr));
    Fd server(::accept(listener.lowlevel_fd(), nullptr, nullptr));
    EXPECT_TRUE(client.NonBlock());
    EXPECT_TRUE(server.NonBlock());
    return {std::move(client), std::move(server)};
}

}  // namespace testsupport
