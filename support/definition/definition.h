#pragma once
// The process definition file: one YAML mapping that describes one program
// for the supervisor. Both programs write it through this one writer, so equal
// values always give equal bytes.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/definition/check.h"
#include "support/error.h"

namespace definition {

/// One text as written YAML: plain wherever YAML allows a plain scalar,
/// double-quoted (with escapes) where a plain one would read back as something
/// else or not at all. Also used for the manager's configuration file.
std::string Scalar(std::string_view text);

/// The six values every definition holds, in file order, and its health
/// check when it has one. The name is not part of the file: it comes from the
/// file name. Every member has an initializer so
/// that designated initializers may name only some of them.
struct Definition {
  std::string Dir{};
  std::string Binary{};
  std::vector<std::string> Env{};
  std::vector<std::string> Args{};
  std::string LogFile{};
  bool Enable = false;
  std::string Label{};  // what people call it (the manager's entry name); written only when set
  std::optional<HealthCheck> Check{};
  bool operator==(const Definition&) const = default;
};

/// The exact bytes of a definition: keys dir, binary, env, args, log-file,
/// enable, each as "key: value"; lists as block items indented by four blanks,
/// or [] when empty; LF line ends, no document markers. A label adds "label"
/// after them, and a health check its kind's key and the five check-*
/// settings, all written.
std::string Marshal(const Definition& def);

/// Reads a definition. Unknown keys are ignored, missing or null ones leave
/// their field empty, an empty text gives an all-empty definition. A value of
/// the wrong kind fails with the YAML reader's error text; a health check that
/// is incomplete or unsound fails with the text naming its key.
support::Result<Definition> Unmarshal(std::string_view yaml);

/// A definition's file name is its name and this extension.
inline constexpr std::string_view kExtension = ".yaml";

/// Whether `name` may name a definition: never empty, "." or "..", never a
/// path, never characters that garble a log line or a file listing.
bool ValidName(std::string_view name);

/// The key of a definition's label.
inline constexpr std::string_view kLabel = "label";

/// The definition file of `name` inside `folder`.
std::string PathIn(const std::string& folder, std::string_view name);

/// A definition is a few hundred bytes; anything past this is not one.
inline constexpr std::size_t kMaxFileBytes = 1 << 20;

/// Reads and parses the plain file at path (at most kMaxFileBytes).
support::Result<Definition> Load(const std::string& path);

/// Writes the definition to path, mode 0600, replacing the whole file at once.
/// The folder must exist.
support::Status Save(const std::string& path, const Definition& def);

}  // namespace definition
