// Octets written as hex text ("80 01 0A") and back, for tests that compare encodings.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace testsupport {

// "80 01 0A"
inline std::string hex(const std::vector<char>& octets) {
  std::string text;
  char digits[4];
  for (char c : octets) {
    std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(c));
    if (!text.empty()) text += ' ';
    text += digits;
  }
  return text;
}

// "80 01 0A" -> octets
inline std::vector<char> octets(const std::string& text) {
  std::vector<char> result;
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
