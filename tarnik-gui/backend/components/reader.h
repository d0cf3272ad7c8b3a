#pragma once
// Reading what a page sends: the elements of a call's argument array and the
// members of a record. One rule for both: a value left out or null reads as
// empty; a value of another JSON type is refused, naming it, rather than read
// as 0 or "".

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/error.h"

namespace components {

/// Element i of an argument array; nullptr when it is missing or null.
const nlohmann::json* Element(const nlohmann::json& args, std::size_t i);
/// Member key of a record; nullptr when it is missing or null.
const nlohmann::json* MemberOf(const nlohmann::json& record, std::string_view key);

/// The value as text, integer or object; "", 0 or {} for nullptr.
support::Result<std::string> TextOf(const nlohmann::json* v, std::string_view name);
support::Result<std::int64_t> IntOf(const nlohmann::json* v, std::string_view name);
support::Result<nlohmann::json> ObjectOf(const nlohmann::json* v, std::string_view name);

/// Whether a JSON value is a whole number that fits 64 bits.
bool IsInteger(const nlohmann::json& v);

/// The refusal of an argument or record member of the wrong JSON type:
/// `tls: expected an integer, got "2"`.
support::Error WrongType(std::string_view name, std::string_view expected, const nlohmann::json& got);

/// A page record read member by member; the first refusal is kept and the
/// refused member reads as empty, so a whole record is checked in one pass.
class Record {
 public:
  explicit Record(const nlohmann::json& j) : j_(j) {}

  std::string Text(const char* key) { return keep(TextOf(MemberOf(j_, key), key)); }
  std::int64_t Int(const char* key) { return keep(IntOf(MemberOf(j_, key), key)); }
  /// The first member of the wrong type, if any.
  const support::Error& Error() const { return error_; }

 private:
  template <class T>
  T keep(support::Result<T> r) {
    if (r) return std::move(*r);
    if (!error_) error_ = r.error();
    return T{};
  }

  const nlohmann::json& j_;
  support::Error error_;
};

}  // namespace components
