#pragma once
// The manager's configuration file, data/config.yaml: the window's title and
// size, the defaults the pages offer for new tunnel-client entries, and the
// entry database's file and log level. Written once with defaults, then only read.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/error.h"

namespace configs {

/// Section `app`: what the pages propose for new Client, Tunnel and P2P entries.
struct App {
  std::string DefaultAddress{};
  bool DefaultTls = false;
  bool operator==(const App&) const = default;
};

/// Section `windows`: the window (0 width or height lets the shell choose).
struct Windows {
  std::string Title{};
  std::int64_t Width = 0, Height = 0;
  bool AlwaysOnTop = false;
  bool operator==(const Windows&) const = default;
};

/// Section `sqlite`: the entry database.
struct Sqlite {
  std::string File{}, LogLevel{};
  bool operator==(const Sqlite&) const = default;
};

/// Every member has an initializer so designated initializers may name only some.
struct Config {
  App app{};
  Windows windows{};
  Sqlite sqlite{};
  bool operator==(const Config&) const = default;
};

/// The process-wide configuration. Set only during start-up, before any other
/// thread reads it.
const Config& Get();
void Set(Config config);

/// The values written when the file is missing; the database path is built
/// from the current base path.
Config Defaults();

/// The file's exact bytes: the three sections at the margin, their keys
/// indented by four blanks, one "key: value" per line, LF line ends.
std::string Marshal(const Config& config);

/// Reads the file's text. Keys are matched exactly, unknown ones ignored, and
/// an absent key leaves its field empty (not at its default); an empty text
/// gives an all-empty Config. A value of the wrong shape fails with the YAML
/// reader's error text.
support::Result<Config> Unmarshal(std::string_view yaml);

/// The configuration as a record for log fields.
nlohmann::ordered_json ToJson(const Config& config);

}  // namespace configs
