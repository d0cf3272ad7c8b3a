/*
 * Looks up members of parsed JSON and reads their values without ever failing. Member returns a
 * pointer into the document or nullptr, and the readers accept that nullptr, so the two chain
 * without a check between them.
 */
#include "core/pkg/common/decode.h"

#include <limits>

namespace common {

namespace {

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only A to Z are folded; other bytes must match exactly, whatever the locale.
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

const nlohmann::json* Member(const nlohmann::json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  if (auto it = object.find(std::string(name)); it != object.end()) return &*it;
  // Keys are kept sorted, so among several spellings the smallest in byte order wins: "NAME"
  // before "nAME".
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (EqualFold(it.key(), name)) return &*it;
  }
  return nullptr;
}

std::string TextOf(const nlohmann::json* v) {
  if (v == nullptr || !v->is_string()) return {};
  return v->get_ref<const std::string&>();
}

bool BoolOf(const nlohmann::json* v) { return v != nullptr && v->is_boolean() && v->get<bool>(); }

std::int64_t IntOf(const nlohmann::json* v) {
  if (v == nullptr) return 0;
  // The library also counts unsigned values as integers, so these are left to the range check
  // below.
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<std::int64_t>();
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    return u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? static_cast<std::int64_t>(u) : 0;
  }
  return 0;
}

double NumberOf(const nlohmann::json* v) { return v != nullptr && v->is_number() ? v->get<double>() : 0; }

std::vector<std::string> TextsOf(const nlohmann::json* v) {
  std::vector<std::string> out;
  if (v == nullptr || !v->is_array()) return out;
  for (const auto& e : *v) {
    if (e.is_string()) out.push_back(e.get<std::string>());
  }
  return out;
}

}  // namespace common
