/*
 * Holds the process-wide configuration and converts it between its struct, YAML text and JSON.
 * Marshal writes the YAML by hand while Unmarshal parses it with yaml-cpp, so a key renamed in one
 * must be renamed in the other. Defaults builds on the global base path, which has to be set
 * before the call. Get and Set share one object without a lock.
 */
#include "tarnik-gui/backend/configs/config.h"

#include <yaml-cpp/yaml.h>

#include <exception>
#include <utility>

#include "support/definition/definition.h"
#include "tarnik-gui/backend/global/global.h"

#ifndef TARNIK_DEFAULT_ADDRESS
#define TARNIK_DEFAULT_ADDRESS ""
#endif

namespace configs {
namespace {

Config gConfig;

// Scalar quotes a text that YAML would take for something else: true is written as "true", quotes
// included, so Unmarshal gets the same text back.
void appendText(std::string& out, std::string_view key, const std::string& value) {
  out.append("    ").append(key).append(": ").append(definition::Scalar(value)).append("\n");
}

void appendInt(std::string& out, std::string_view key, std::int64_t value) {
  out.append("    ").append(key).append(": ").append(std::to_string(value)).append("\n");
}

void appendFlag(std::string& out, std::string_view key, bool value) {
  out.append("    ").append(key).append(": ").append(value ? "true" : "false").append("\n");
}

// IsDefined goes first because yaml-cpp throws when a missing node is asked for its type.
bool isAbsent(const YAML::Node& node) { return !node.IsDefined() || node.IsNull(); }

// A null value means "not set", as an absent key does; yaml-cpp alone would
// read it as the text "null".
std::string readText(const YAML::Node& node) { return isAbsent(node) ? std::string() : node.as<std::string>(); }
std::int64_t readInt(const YAML::Node& node) { return isAbsent(node) ? 0 : node.as<std::int64_t>(); }
bool readFlag(const YAML::Node& node) { return isAbsent(node) ? false : node.as<bool>(); }

// A section or the whole document must be a mapping when it is there at all.
void requireMap(const YAML::Node& node, std::string_view what) {
  // Without this check a list could pass for a section whose keys are all absent.
  if (isAbsent(node) || node.IsMap()) return;
  // Same shape as the reader's own errors, so every parse failure reads alike.
  throw YAML::RepresentationException(node.Mark(), std::string(what) + " must be a mapping of keys");
}

}  // namespace

// The reference stays valid after Set, but then shows the new values.
const Config& Get() { return gConfig; }
void Set(Config config) { gConfig = std::move(config); }

Config Defaults() {
  Config c;
  c.app.DefaultAddress = TARNIK_DEFAULT_ADDRESS;
  c.app.DefaultTls = true;
  c.windows.Title = "TARNIK内网穿透";
  c.windows.Width = 1024;
  c.windows.Height = 768;
  c.windows.AlwaysOnTop = false;
  // Fixed at the time of the call: a later SetBasePath does not move it.
  c.sqlite.File = global::BasePath() + "/data/data.db";
  c.sqlite.LogLevel = "info";
  return c;
}

std::string Marshal(const Config& config) {
  std::string out;
  out.append("app:\n");
  appendText(out, "default-address", config.app.DefaultAddress);
  // Not "default-tls": files already stored use the field's lower-cased name.
  appendFlag(out, "defaulttls", config.app.DefaultTls);
  out.append("windows:\n");
  appendText(out, "title", config.windows.Title);
  appendInt(out, "width", config.windows.Width);
  appendInt(out, "height", config.windows.Height);
  appendFlag(out, "always-on-top", config.windows.AlwaysOnTop);
  out.append("sqlite:\n");
  appendText(out, "file", config.sqlite.File);
  appendText(out, "log-level", config.sqlite.LogLevel);
  return out;
}

// All or nothing: a bad value in the last section also discards the sections read before it.
support::Result<Config> Unmarshal(std::string_view yaml) {
  try {
    const YAML::Node root = YAML::Load(std::string(yaml));
    Config c;
    if (isAbsent(root)) return c;  // an empty file, or only comments
    requireMap(root, "the configuration");
    const YAML::Node app = root["app"];
    const YAML::Node windows = root["windows"];
    const YAML::Node sqlite = root["sqlite"];
    requireMap(app, "app");
    requireMap(windows, "windows");
    requireMap(sqlite, "sqlite");
    // An absent section is skipped whole, since looking up a key in a missing node throws.
    if (!isAbsent(app)) {
      c.app.DefaultAddress = readText(app["default-address"]);
      c.app.DefaultTls = readFlag(app["defaulttls"]);
    }
    if (!isAbsent(windows)) {
      c.windows.Title = readText(windows["title"]);
      c.windows.Width = readInt(windows["width"]);
      c.windows.Height = readInt(windows["height"]);
      c.windows.AlwaysOnTop = readFlag(windows["always-on-top"]);
    }
    if (!isAbsent(sqlite)) {
      c.sqlite.File = readText(sqlite["file"]);
      c.sqlite.LogLevel = readText(sqlite["log-level"]);
    }
    return c;
  } catch (const std::exception& e) {
    // yaml-cpp reports every failure by exception; none leaves this module.
    return support::Fail(e.what());
  }
}

// The ordered JSON type keeps the keys in the order written here. This is not the file's format:
// the TLS key is "default-tls" here and "defaulttls" in the YAML.
nlohmann::ordered_json ToJson(const Config& config) {
  return {
      {"app", {{"default-address", config.app.DefaultAddress}, {"default-tls", config.app.DefaultTls}}},
      {"windows",
       {{"title", config.windows.Title},
        {"width", config.windows.Width},
        {"height", config.windows.Height},
        {"always-on-top", config.windows.AlwaysOnTop}}},
      {"sqlite", {{"file", config.sqlite.File}, {"log-level", config.sqlite.LogLevel}}},
  };
}

}  // namespace configs
