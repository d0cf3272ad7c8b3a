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

void AppendText(std::string& out, std::string_view key, const std::string& value) {
  out.append("    ").append(key).append(": ").append(definition::Scalar(value)).append("\n");
}

void AppendInt(std::string& out, std::string_view key, std::int64_t value) {
  out.append("    ").append(key).append(": ").append(std::to_string(value)).append("\n");
}

void AppendFlag(std::string& out, std::string_view key, bool value) {
  out.append("    ").append(key).append(": ").append(value ? "true" : "false").append("\n");
}

bool Absent(const YAML::Node& node) { return !node.IsDefined() || node.IsNull(); }

// A null value means "not set", as an absent key does; yaml-cpp alone would
// read it as the text "null".
std::string ReadText(const YAML::Node& node) { return Absent(node) ? std::string() : node.as<std::string>(); }
std::int64_t ReadInt(const YAML::Node& node) { return Absent(node) ? 0 : node.as<std::int64_t>(); }
bool ReadFlag(const YAML::Node& node) { return Absent(node) ? false : node.as<bool>(); }

// A section or the whole document must be a mapping when it is there at all.
void RequireMap(const YAML::Node& node, std::string_view what) {
  if (Absent(node) || node.IsMap()) return;
  // Same shape as the reader's own errors, so every parse failure reads alike.
  throw YAML::RepresentationException(node.Mark(), std::string(what) + " must be a mapping of keys");
}

}  // namespace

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
  c.sqlite.File = global::BasePath() + "/data/data.db";
  c.sqlite.LogLevel = "info";
  return c;
}

std::string Marshal(const Config& config) {
  std::string out;
  out.append("app:\n");
  AppendText(out, "default-address", config.app.DefaultAddress);
  // Not "default-tls": files already stored use the field's lower-cased name.
  AppendFlag(out, "defaulttls", config.app.DefaultTls);
  out.append("windows:\n");
  AppendText(out, "title", config.windows.Title);
  AppendInt(out, "width", config.windows.Width);
  AppendInt(out, "height", config.windows.Height);
  AppendFlag(out, "always-on-top", config.windows.AlwaysOnTop);
  out.append("sqlite:\n");
  AppendText(out, "file", config.sqlite.File);
  AppendText(out, "log-level", config.sqlite.LogLevel);
  return out;
}

support::Result<Config> Unmarshal(std::string_view yaml) {
  try {
    const YAML::Node root = YAML::Load(std::string(yaml));
    Config c;
    if (Absent(root)) return c;  // an empty file, or only comments
    RequireMap(root, "the configuration");
    const YAML::Node app = root["app"];
    const YAML::Node windows = root["windows"];
    const YAML::Node sqlite = root["sqlite"];
    RequireMap(app, "app");
    RequireMap(windows, "windows");
    RequireMap(sqlite, "sqlite");
    if (!Absent(app)) {
      c.app.DefaultAddress = ReadText(app["default-address"]);
      c.app.DefaultTls = ReadFlag(app["defaulttls"]);
    }
    if (!Absent(windows)) {
      c.windows.Title = ReadText(windows["title"]);
      c.windows.Width = ReadInt(windows["width"]);
      c.windows.Height = ReadInt(windows["height"]);
      c.windows.AlwaysOnTop = ReadFlag(windows["always-on-top"]);
    }
    if (!Absent(sqlite)) {
      c.sqlite.File = ReadText(sqlite["file"]);
      c.sqlite.LogLevel = ReadText(sqlite["log-level"]);
    }
    return c;
  } catch (const std::exception& e) {
    // yaml-cpp reports every failure by exception; none leaves this module.
    return support::Fail(e.what());
  }
}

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
