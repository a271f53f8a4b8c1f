// Octets written as hex text ("80 01 0A") and back, for tests that compare encodings.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace testsupport {

// "80 01 0A"
inline std::string hex(const char* data, std::size_t size) {
  std::string text;
  char digits[4];
  for (std::size_t i = 0; i < size; ++i) {
    std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(data[i]));
    if (!text.empty()) text += ' ';
    text += digits;
  }
  return text;
}

inline std::string hex(const std::vector<char>& octets) {
  return hex(octets.data(), octets.size());
}

// "80 01 0A" -> octets, in a std::vector<char> or, for tests that carry frames as text, a
// std::string.
template <typename Octets = std::vector<char>>
Octets octets(const std::string& text) {
  Octets result;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    result.push_back(static_cast<char>(std::stoul(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return result;
}

}  // namespace testsupport
