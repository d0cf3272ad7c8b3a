#pragma once
// The name of WriteFileAtomic's temporary file, shared by both systems'
// writers and by the clean-up of what a crash left behind.

#include <string>
#include <string_view>

namespace platform::detail {

/// Beside path: a hidden name that never ends in ".yaml" (so a folder walk
/// for definitions never takes a half-written one), ending in "." and the
/// 12 hex digits of `suffix`. Long names fall back to a short prefix, within
/// the file-name limit.
std::string TempPathFor(const std::string& path, std::string_view suffix);

/// Whether a file name is one TempPathFor makes.
bool IsTempName(std::string_view name);

}  // namespace platform::detail
