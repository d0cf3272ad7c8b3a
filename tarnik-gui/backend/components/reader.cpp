/*
 * Finds values in parsed JSON and converts them, or refuses them with an error. The lookups return
 * a pointer into the caller's JSON, which must outlive it, and the converters turn nullptr into an
 * empty value, so the two chain without a test between them.
 */
#include "tarnik-gui/backend/components/reader.h"

namespace components {

using nlohmann::json;

const json* Element(const json& args, std::size_t i) {
  // The bounds test precedes the indexing, which is undefined past the end of a const array.
  return args.is_array() && i < args.size() && !args[i].is_null() ? &args[i] : nullptr;
}

const json* MemberOf(const json& record, std::string_view key) {
  if (!record.is_object()) return nullptr;
  auto it = record.find(key);
  return it == record.end() || it->is_null() ? nullptr : &*it;
}

support::Result<std::string> TextOf(const json* v, std::string_view name) {
  if (v == nullptr) return std::string();
  if (!v->is_string()) return std::unexpected(WrongType(name, "a text", *v));
  return v->get<std::string>();
}

support::Result<std::int64_t> IntOf(const json* v, std::string_view name) {
  if (v == nullptr) return 0;
  if (!IsInteger(*v)) return std::unexpected(WrongType(name, "an integer", *v));
  return v->get<std::int64_t>();
}

support::Result<json> ObjectOf(const json* v, std::string_view name) {
  if (v == nullptr) return json::object();
  if (!v->is_object()) return std::unexpected(WrongType(name, "an object", *v));
  return *v;
}

bool IsInteger(const json& v) {
  // 9223372036854775808 is held as unsigned and refused here, as it would not fit the signed
  // result; 2.0 is a float and fails the test below.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX);
  return v.is_number_integer();
}

support::Error WrongType(std::string_view name, std::string_view expected, const json& got) {
  // With the default handler, dump throws on bytes that are not UTF-8.
  std::string shown = got.dump(-1, ' ', false, json::error_handler_t::replace);
  constexpr std::size_t kShown = 40;  // enough to recognise the value
  if (shown.size() > kShown) shown = shown.substr(0, kShown) + "...";
  return support::Error(std::string(name) + ": expected " + std::string(expected) + ", got " + shown);
}

}  // namespace components
