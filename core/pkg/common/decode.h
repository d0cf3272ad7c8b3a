#pragma once
// Tolerant reading of control-channel records: a member may be spelled in any
// letter case, unknown members are ignored, and a missing member or one of the
// wrong kind reads as the empty value (empty text, empty list, false, 0).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace common {

/// Whether two names are equal without regard to ASCII letter case.
bool EqualFold(std::string_view a, std::string_view b);

/// The member called name: the exactly spelled one when present, else the first
/// whose name equals it without regard to ASCII letter case. nullptr when there
/// is none or when object is not a JSON object.
const nlohmann::json* Member(const nlohmann::json& object, std::string_view name);

/// The text of a string value; "" for nullptr or any other kind.
std::string TextOf(const nlohmann::json* v);

/// The value of a boolean; false for nullptr or any other kind.
bool BoolOf(const nlohmann::json* v);

/// The value of an integer that fits a signed 64-bit integer; 0 for nullptr,
/// fractions, numbers out of range and any other kind.
std::int64_t IntOf(const nlohmann::json* v);

/// The value of any number; 0 for nullptr and any other kind.
double NumberOf(const nlohmann::json* v);

/// The strings of an array, in order, other elements skipped; empty for
/// nullptr, null and any other kind.
std::vector<std::string> TextsOf(const nlohmann::json* v);

}  // namespace common
