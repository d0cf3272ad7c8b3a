#pragma once
// Small text rules used in more than one place.

#include <cstddef>
#include <string>
#include <string_view>

namespace support {

/// The text without blanks, tabs and line ends around it.
inline std::string Trim(std::string_view s) {
  constexpr std::string_view blanks = " \t\r\n\v\f";
  auto first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  auto last = s.find_last_not_of(blanks);
  return std::string(s.substr(first, last - first + 1));
}

/// Whether `given` is the secret `want`. Compares without an early exit, so
/// the time taken tells nothing about the secret; an empty secret matches nothing.
inline bool SameSecret(std::string_view given, std::string_view want) {
  if (given.size() != want.size() || want.empty()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < want.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ want[i]);
  return diff == 0;
}

}  // namespace support
