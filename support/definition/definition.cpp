/*
 * Turns a definition into YAML text and back, and stores that text on disk. Writing appends the
 * text line by line in one fixed layout, with Scalar choosing the quotes; reading walks yaml-cpp's
 * node tree and so accepts other layouts too. The read helpers throw on a value of the wrong kind,
 * and the catch in Unmarshal turns that into a failed result, while health check errors come back
 * as results. Save is Marshal plus a write, Load a read plus Unmarshal.
 */
#include "support/definition/definition.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <exception>

#include "support/platform/file.h"
#include "support/platform/fs.h"

namespace definition {
namespace {

void appendText(std::string& out, std::string_view key, const std::string& value) {
  // Only the value is quoted where needed; the key goes out raw and must itself be plain YAML.
  out.append(key).append(": ").append(Scalar(value)).append("\n");
}

void appendList(std::string& out, std::string_view key, const std::vector<std::string>& items) {
  if (items.empty()) {
    // A bare "args:" would be a null in YAML, not a list, though readList takes both as empty.
    out.append(key).append(": []\n");
    return;
  }
  out.append(key).append(":\n");
  for (const auto& item : items) out.append("    - ").append(Scalar(item)).append("\n");
}

// IsDefined must come first: yaml-cpp throws when the node of a failed lookup is asked for its
// type, which IsNull does.
bool absent(const YAML::Node& node) { return !node.IsDefined() || node.IsNull(); }

// yaml-cpp reads a null as the text "null"; for a definition it means "not set".
std::string readText(const YAML::Node& node) {
  if (absent(node)) return {};
  return node.as<std::string>();
}

std::vector<std::string> readList(const YAML::Node& node) {
  if (absent(node)) return {};
  // Iterating a scalar gives nothing, so without this throw "env: A=1" would read as an empty
  // list. The node's mark puts the line and column in the error, like yaml-cpp's own bad
  // conversions.
  if (!node.IsSequence()) throw YAML::TypedBadConversion<std::vector<std::string>>(node.Mark());
  std::vector<std::string> items;
  items.reserve(node.size());
  // A null item becomes an empty text instead of being dropped, which keeps the later arguments in
  // their positions.
  for (const auto& item : node) items.push_back(readText(item));
  return items;
}

bool readFlag(const YAML::Node& node) {
  if (absent(node)) return false;
  return node.as<bool>();
}

const char* kindName(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Scalar:
      return "a text";
    case YAML::NodeType::Sequence:
      return "a list";
    default:
      return "not a mapping";
  }
}

void appendCheck(std::string& out, const HealthCheck& c) {
  if (!c.Tcp.empty()) appendText(out, kCheckTcp, c.Tcp);
  if (!c.Http.empty()) appendText(out, kCheckHttp, c.Http);
  if (!c.Command.empty()) appendList(out, kCheckCommand, c.Command);
  appendText(out, kCheckInterval, FormatDuration(c.Interval));
  appendText(out, kCheckTimeout, FormatDuration(c.Timeout));
  // The count and the flag bypass Scalar, which would quote 3 or true as text.
  out.append(kCheckFailures).append(": ").append(std::to_string(c.Failures)).append("\n");
  appendText(out, kCheckGrace, FormatDuration(c.Grace));
  out.append(kCheckRestart).append(": ").append(c.Restart ? "true" : "false").append("\n");
}

YAML::Node key(const YAML::Node& root, std::string_view name) { return root[std::string(name)]; }

// The check keys, when any is there; unset settings keep their defaults.
support::Result<std::optional<HealthCheck>> readCheck(const YAML::Node& root) {
  constexpr std::string_view keys[] = {kCheckTcp,     kCheckHttp,     kCheckCommand, kCheckInterval,
                                       kCheckTimeout, kCheckFailures, kCheckGrace,   kCheckRestart};
  // One key is enough to make a check: a lone "check-interval: 5s" goes on to Validate and fails
  // there for want of a kind, rather than being ignored.
  if (std::all_of(std::begin(keys), std::end(keys), [&](std::string_view k) { return absent(key(root, k)); })) {
    return std::nullopt;
  }
  HealthCheck c;
  c.Tcp = readText(key(root, kCheckTcp));
  c.Http = readText(key(root, kCheckHttp));
  c.Command = readList(key(root, kCheckCommand));
  for (auto [name, field] : {std::pair{kCheckInterval, &c.Interval}, std::pair{kCheckTimeout, &c.Timeout},
                             std::pair{kCheckGrace, &c.Grace}}) {
    const YAML::Node node = key(root, name);
    if (absent(node)) continue;
    auto d = ParseDuration(node.as<std::string>());
    // ParseDuration sees only the value, so the key's name is put in front here.
    if (!d) return support::Fail(std::string(name) + ": " + d.error().Text());
    *field = *d;
  }
  if (const YAML::Node n = key(root, kCheckFailures); !absent(n)) c.Failures = n.as<int>();
  // An absent flag reads as false, which equals the default of Restart; a default of true would
  // need the absent test used for the count above.
  c.Restart = readFlag(key(root, kCheckRestart));
  if (auto sound = Validate(c); !sound) return std::unexpected(sound.error());
  return c;
}

}  // namespace

std::string Marshal(const Definition& def) {
  std::string out;
  appendText(out, "dir", def.Dir);
  appendText(out, "binary", def.Binary);
  appendList(out, "env", def.Env);
  appendList(out, "args", def.Args);
  appendText(out, "log-file", def.LogFile);
  out.append("enable: ").append(def.Enable ? "true" : "false").append("\n");
  if (!def.Label.empty()) appendText(out, kLabel, def.Label);
  if (def.Check) appendCheck(out, *def.Check);
  return out;
}

support::Result<Definition> Unmarshal(std::string_view yaml) {
  try {
    const YAML::Node root = YAML::Load(std::string(yaml));
    Definition def;
    // Must precede the mapping test, since a null root is not a map and would be refused.
    if (absent(root)) return def;  // an empty file, or only comments
    if (!root.IsMap()) {
      // Same shape as the reader's own errors, so every parse failure reads alike.
      throw YAML::RepresentationException(
          root.Mark(), std::string("a definition must be a mapping of keys, found ") + kindName(root));
    }
    def.Dir = readText(root["dir"]);
    def.Binary = readText(root["binary"]);
    def.Env = readList(root["env"]);
    def.Args = readList(root["args"]);
    def.LogFile = readText(root["log-file"]);
    def.Enable = readFlag(root["enable"]);
    def.Label = readText(key(root, kLabel));
    auto check = readCheck(root);
    if (!check) return std::unexpected(check.error());
    def.Check = std::move(*check);
    return def;
  } catch (const std::exception& e) {
    // yaml-cpp reports every failure by exception; none leaves this module.
    return support::Fail(e.what());
  }
}

support::Result<Definition> Load(const std::string& path) {
  auto bytes = platform::ReadRegularFile(path, kMaxFileBytes);
  if (!bytes) return std::unexpected(bytes.error());
  return Unmarshal(*bytes);
}

support::Status Save(const std::string& path, const Definition& def) {
  // It holds the program's arguments, keys among them: the owner's alone.
  return platform::WriteFileAtomic(path, Marshal(def), 0600);
}

bool ValidName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    // Where char is signed, bytes of UTF-8 letters are negative and would pass for control
    // characters; the cast lets a name such as "时钟" through.
    auto u = static_cast<unsigned char>(c);
    return c == '/' || c == '\\' || u < 0x20 || u == 0x7f;
  });
}

std::string PathIn(const std::string& folder, std::string_view name) {
  return folder + "/" + std::string(name) + std::string(kExtension);
}

}  // namespace definition
