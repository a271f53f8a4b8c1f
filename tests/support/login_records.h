// Login relay records as the login program writes them (this machine's byte order), for the
// tests that play the login program.
#pragma once

#include "tests/support/hex_octets.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace loginrecords {

inline std::string word(std::uint32_t v)
{
    return std::string(reinterpret_cast<char const*>(&v), 4);
}

// The header words, then zeros up to `length` (or the header cut to it, where it is shorter).
inline std::string record(std::uint32_t length, std::uint32_t type, std::int32_t session)
{
    std::string r = word(length) + word(type) + word(static_cast<std::uint32_t>(session));
    r.resize(length, '\0');
    return r;
}

// User and password, each cut to its 64-byte field.
inline std::string authRequest(std::int32_t session, std::string const& user, std::string const& password)
{
    std::string r = record(140, 1, session);
    r.replace(12, std::min<std::size_t>(user.size(), 64), user.substr(0, 64));
    r.replace(76, std::min<std::size_t>(password.size(), 64), password.substr(0, 64));
    return r;
}

// The words (8 counters, then the time) from byte 24 on.
inline std::string accounting(std::int32_t session, std::vector<std::uint32_t> const& words)
{
    std::string r = record(64, 4, session);
    for (std::size_t i = 0; i < words.size(); ++i)
        r.replace(24 + 4 * i, 4, word(words[i]));
    return r;
}

inline std::string hex(std::string const& bytes)
{
    return testsupport::hex(bytes.data(), bytes.size());
}

} // namespace loginrecords
