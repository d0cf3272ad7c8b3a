#pragma once
// Texts inside the programs are UTF-8; a YAML file can hold nothing else, so
// the round trips are asked of valid UTF-8 only.

#include <string_view>

#include "support/definition/definition.h"

namespace fuzz {

inline bool ValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size() || (n == 2 && c < 0xC2)) return false;
    unsigned cp = n == 1 ? c : c & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
      return false;
    }
    i += n;
  }
  return true;
}

inline bool ValidUtf8(const definition::Definition& d) {
  if (!ValidUtf8(d.dir) || !ValidUtf8(d.binary) || !ValidUtf8(d.logFile)) return false;
  for (const auto& e : d.env) {
    if (!ValidUtf8(e)) return false;
  }
  for (const auto& a : d.args) {
    if (!ValidUtf8(a)) return false;
  }
  return true;
}

}  // namespace fuzz
