#include "tarnik-gui/backend/components/entries.h"

#include <algorithm>

#include "support/rotate/tail.h"

#include "tarnik-gui/backend/components/binding.h"
#include "tarnik-gui/backend/components/core_client.h"
#include "tarnik-gui/backend/components/reader.h"
#include "tarnik-gui/backend/model/model.h"
#include "tarnik-gui/backend/pkg/orm/sqlite/sqlite.h"

namespace components {
namespace {

using nlohmann::json;

std::string tlsArg(std::int64_t tls) { return std::string("--tls=") + (tls == 1 ? "true" : "false"); }
std::string visitorValue(const std::string& key, const std::string& ip, const std::string& port) {
  return key + ":" + ip + ":" + port;
}

template <class M>
struct Kind;

template <>
struct Kind<model::Client> {
  static constexpr const char* kNotFound = "客户端不存在";
  static constexpr bool kUniqueKey = true;
  static std::vector<std::string> Args(const model::Client& r) {
    return {tlsArg(r.Tls), "-addr", r.Address, "-key", r.Key};
  }
};

// Tunnel and P2P visitors differ only in their mode flag and message.
template <class M, const char* Mode>
struct VisitorKind {
  static std::vector<std::string> Args(const M& r) {
    return {tlsArg(r.Tls), "-addr", r.Address, Mode, "-vts", visitorValue(r.Key, r.BindIp, r.BindPort)};
  }
};

constexpr char kTunnelMode[] = "-v";
constexpr char kP2PMode[] = "-p2p";

template <>
struct Kind<model::Tunnel> : VisitorKind<model::Tunnel, kTunnelMode> {
  static constexpr const char* kNotFound = "私有隧道不存在";
  static constexpr bool kUniqueKey = true;
};

template <>
struct Kind<model::P2P> : VisitorKind<model::P2P, kP2PMode> {
  static constexpr const char* kNotFound = "P2P隧道不存在";
  static constexpr bool kUniqueKey = true;
};

template <>
struct Kind<model::Worker> {
  static constexpr const char* kNotFound = "数据不存在";
  static constexpr bool kUniqueKey = false;
};

// Reads a page record into the row: every member the pages name, but a fixed
// one only when the entry is created.
template <class M>
void fromPage(M& r, Record& j, bool creating) {
  for (const auto& f : M::Fields()) {
    if (f.page.empty() || (f.fixed && !creating)) continue;
    std::visit(
        [&](auto member) {
          using T = std::remove_reference_t<decltype(r.*member)>;
          if constexpr (std::is_same_v<T, std::int64_t>) {
            r.*member = j.Int(f.page.c_str());
          } else {
            r.*member = j.Text(f.page.c_str());
          }
        },
        f.member);
  }
}

// The page record of a row: its code, every member the pages name, the status.
template <class M>
json itemOf(const M& r, int status) {
  json item{{"code", r.base.Code}, {"status", status}};
  for (const auto& f : M::Fields()) {
    if (!f.page.empty()) std::visit([&](auto member) { item[f.page] = r.*member; }, f.member);
  }
  return item;
}

// A check the manager writes: every 5 s, two failures in a row count, so a
// card tells within two checks; an unhealthy program is started again (a
// visitor that no longer listens serves no one).
definition::HealthCheck managedCheck() {
  using std::chrono::seconds;
  return {.Interval = seconds(5), .Failures = 2, .Grace = seconds(5), .Restart = true};
}

// A visitor is healthy while its local port takes connections; one bound to
// every address is reached on loopback.
std::optional<definition::HealthCheck> visitorCheck(const std::string& ip, const std::string& port) {
  std::string host = ip;
  if (host.empty() || host == "0.0.0.0") host = "127.0.0.1";
  if (host == "::" || host == "[::]") host = "::1";
  if (host.find(':') != std::string::npos && !host.starts_with('[')) host = "[" + host + "]";
  definition::HealthCheck c = managedCheck();
  c.Tcp = host + ":" + port;
  if (!definition::ParseHostPort(c.Tcp)) return std::nullopt;
  return c;
}

// The check a worker's dialog set; nullopt for none.
support::Result<std::optional<definition::HealthCheck>> workerCheck(const model::Worker& r) {
  if (r.CheckKind.empty()) return std::nullopt;
  definition::HealthCheck c = managedCheck();
  if (r.CheckKind == "tcp") {
    c.Tcp = r.CheckTarget;
  } else if (r.CheckKind == "http") {
    c.Http = r.CheckTarget;
  } else if (r.CheckKind == "command") {
    c.Command = model::SplitLines(r.CheckTarget);
    std::erase_if(c.Command, [](const std::string& item) { return item.empty(); });
  } else {
    return support::Fail("健康检查的类型无效：" + r.CheckKind);
  }
  if (auto sound = definition::Validate(c); !sound) return support::Fail("健康检查无效：" + sound.error().Text());
  return c;
}

// The definition for a row, keeping what only the definition holds from `kept`.
template <class M>
CoreConfig definitionOf(const M& r, const CoreConfig& kept) {
  CoreConfig d;
  if constexpr (std::is_same_v<M, model::Worker>) {
    d.Dir = r.Dir;
    d.Binary = r.Binary;
    d.Env = r.GetEnv();
    d.Args = r.GetArgs();
    if (auto check = workerCheck(r)) d.Check = *check;
  } else {
    d.Dir = TunnelDir();
    d.Binary = TunnelPath();
    d.Env = kept.Env;
    d.Args = Kind<M>::Args(r);
    if constexpr (!std::is_same_v<M, model::Client>) d.Check = visitorCheck(r.BindIp, r.BindPort);
  }
  d.LogFile = OutputLogPath(r.base.Code);
  d.Enable = kept.Enable;
  // Operators name it as the window does (core cli logs 时钟).
  d.Label = r.Name;
  return d;
}

template <class M>
std::optional<M> find(const std::string& code) {
  auto row = orm::sqlite::DB()->First<M>("code", code);
  if (!row || !*row || !definition::ValidName((*row)->base.Code)) return std::nullopt;
  return *row;
}

}  // namespace

template <class M>
support::Result<std::string> Entries<M>::Create(const json& req) {
  M row;
  Record in(req);
  fromPage(row, in, true);
  if (in.Error()) return std::unexpected(in.Error());
  if constexpr (Kind<M>::kUniqueKey) {
    auto same = orm::sqlite::DB()->First<M>("key", row.Key);
    if (same && *same) return "该密钥已被添加";
  }
  if constexpr (std::is_same_v<M, model::Worker>) {
    if (auto check = workerCheck(row); !check) return check.error().Text();
  }
  auto done = orm::sqlite::DB()->Transaction([&]() -> support::Status {
    if (auto created = orm::sqlite::DB()->Create(row); !created) return created;
    // A definition that cannot be written undoes the row.
    return SaveConfig(row.base.Code, definitionOf(row, {}));
  });
  return done ? "1" : done.error().Text();
}

template <class M>
support::Result<std::string> Entries<M>::Update(const json& req) {
  // The whole record is checked before anything is looked up or written.
  Record in(req);
  M incoming;
  fromPage(incoming, in, false);
  const std::string code = in.Text("code");
  if (in.Error()) return std::unexpected(in.Error());
  auto row = find<M>(code);
  if (!row) return Kind<M>::kNotFound;
  fromPage(*row, in, false);
  if constexpr (std::is_same_v<M, model::Worker>) {
    if (auto check = workerCheck(*row); !check) return check.error().Text();
  }
  // A missing or broken definition is rebuilt from an empty one; one core
  // would not read is refused before the row changes.
  auto kept = LoadConfig(row->base.Code).value_or(CoreConfig{});
  const CoreConfig def = definitionOf(*row, kept);
  if (auto fits = DefinitionFits(row->base.Code, def); !fits) return fits.error().Text();
  if (auto saved = orm::sqlite::DB()->Save(*row); !saved) return saved.error().Text();
  if (auto written = SaveConfig(row->base.Code, def); !written) return written.error().Text();
  return CliResult("update", row->base.Code);
}

// From here on the stored code names the files, never the caller's text.
template <class M>
std::string Entries<M>::Status(const std::string& code, long long status) {
  auto row = find<M>(code);
  if (!row) return Kind<M>::kNotFound;
  const std::string& stored = row->base.Code;
  auto def = LoadConfig(stored);
  if (!def) return def.error().Text();
  if (status == 1 && def->Enable) return "1";
  const bool before = def->Enable;
  def->Enable = status == 1;
  if (auto written = SaveConfig(stored, *def); !written) return written.error().Text();
  std::string result = CliResult("update", stored);
  // core did not take the change: the definition asks again what it asked
  // before, so the switch goes back to what really runs.
  if (result != "1" && before != def->Enable) {
    def->Enable = before;
    (void)SaveConfig(stored, *def);
  }
  return result;
}

template <class M>
std::string Entries<M>::Delete(const std::string& code) {
  auto row = find<M>(code);
  if (!row) return Kind<M>::kNotFound;
  if (auto deleted = orm::sqlite::DB()->Delete(*row); !deleted) return deleted.error().Text();
  return CliResult("remove", row->base.Code);
}

template <class M>
json Entries<M>::List() {
  auto rows = orm::sqlite::DB()->ListDesc<M>();
  if (!rows || rows->empty()) return nullptr;
  json items = json::array();
  for (const auto& r : *rows) {
    bool enabled = false;
    if (definition::ValidName(r.base.Code)) {
      auto def = LoadConfig(r.base.Code);
      enabled = def && def->Enable;
    }
    items.push_back(itemOf(r, enabled ? 1 : 2));
  }
  return items;
}

template <class M>
std::string Entries<M>::Logger(const std::string& code, long long lines) {
  auto row = find<M>(code);
  if (!row) return Kind<M>::kNotFound;
  return TailLog(row->base.Code, lines);
}

template <class M>
std::string Entries<M>::Restart(const std::string& code) {
  auto row = find<M>(code);
  if (!row) return Kind<M>::kNotFound;
  return CliResult("restart", row->base.Code);
}

namespace {

// A piece of a log as the viewer takes it; a log not written yet is empty.
json logPiece(const support::Result<rotate::Lines>& piece) {
  if (!piece) return piece.error().Text();
  // The program's own bytes: the answer's writer replaces what is not UTF-8.
  json lines = piece->lines;
  return {{"exists", piece->exists}, {"lines", std::move(lines)}, {"begin", piece->begin}, {"end", piece->end}};
}

constexpr std::size_t kMaxLogLines = 1000;
constexpr std::size_t kMaxLogBytes = 256 * 1024;

}  // namespace

template <class M>
json Entries<M>::LogTail(const std::string& code, long long lines, long long before) {
  auto row = find<M>(code);
  if (!row) return Kind<M>::kNotFound;
  const std::string path = OutputLogPath(row->base.Code);
  const auto n = static_cast<std::size_t>(std::clamp<long long>(lines, 0, kMaxLogLines));
  return logPiece(rotate::LastLines(path, n, before < 0 ? -1 : before));
}

template <class M>
json Entries<M>::LogAfter(const std::string& code, long long from) {
  auto row = find<M>(code);
  if (!row) return Kind<M>::kNotFound;
  const std::string path = OutputLogPath(row->base.Code);
  return logPiece(rotate::LinesAfter(path, from, kMaxLogBytes));
}

template struct Entries<model::Client>;
template struct Entries<model::Tunnel>;
template struct Entries<model::P2P>;
template struct Entries<model::Worker>;

}  // namespace components
