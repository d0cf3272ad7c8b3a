#pragma once
// Texts inside the programs are UTF-8; a YAML file can hold nothing else, so
// the round trips are asked of valid UTF-8 only.

#include <utf8proc.h>

#include <string_view>

#include "support/definition/definition.h"

namespace fuzz {

inline bool ValidUtf8(std::string_view s) {
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  for (utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size()); left > 0;) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) return false;
    p += n;
    left -= n;
  }
  return true;
}

inline bool ValidUtf8(const definition::Definition& d) {
  if (!ValidUtf8(d.Dir) || !ValidUtf8(d.Binary) || !ValidUtf8(d.LogFile)) return false;
  for (const auto& e : d.Env) {
    if (!ValidUtf8(e)) return false;
  }
  for (const auto& a : d.Args) {
    if (!ValidUtf8(a)) return false;
  }
  return true;
}

}  // namespace fuzz
