#pragma once
// The `func` field of a log line: where the line was written, as a reader
// names it, not as the compiler spells the whole signature.

#include <string>
#include <string_view>

namespace logger {

/// "bool service::{anonymous}::Visit(const path&, bool)" -> "service::Visit";
/// return type, parameters, qualifiers, "[with ...]" and anonymous
/// namespaces dropped; a lambda keeps its enclosing function and "::<lambda>".
std::string QualifiedName(std::string_view signature);

}  // namespace logger
