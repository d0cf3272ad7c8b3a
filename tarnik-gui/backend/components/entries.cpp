#include "tarnik-gui/backend/components/entries.h"

#include "tarnik-gui/backend/components/bridge.h"
#include "tarnik-gui/backend/model/model.h"
#include "tarnik-gui/backend/pkg/orm/sqlite/sqlite.h"

namespace components {
namespace {

using nlohmann::json;

// Page records are read leniently: a missing key or one of another kind is empty.
std::string Text(const json& j, const char* key) {
  auto it = j.is_object() ? j.find(key) : j.end();
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}
std::int64_t Int(const json& j, const char* key) {
  auto it = j.is_object() ? j.find(key) : j.end();
  return it != j.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

std::string TlsArg(std::int64_t tls) { return std::string("--tls=") + (tls == 1 ? "true" : "false"); }
std::string VisitorValue(const std::string& key, const std::string& ip, const std::string& port) {
  return key + ":" + ip + ":" + port;
}

template <class M>
struct Kind;

template <>
struct Kind<model::Client> {
  static constexpr const char* kNotFound = "客户端不存在";
  static constexpr bool kUniqueKey = true;
  static void FromCreate(model::Client& r, const json& j) {
    r.Name = Text(j, "name");
    r.Key = Text(j, "key");
    r.Address = Text(j, "address");
    r.Tls = Int(j, "tls");
  }
  static void FromUpdate(model::Client& r, const json& j) {
    r.Name = Text(j, "name");
    r.Address = Text(j, "address");
    r.Tls = Int(j, "tls");
  }
  static std::vector<std::string> Args(const model::Client& r) {
    return {TlsArg(r.Tls), "-addr", r.Address, "-key", r.Key};
  }
  static json Item(const model::Client& r, int status) {
    return {{"code", r.base.Code}, {"name", r.Name}, {"key", r.Key}, {"address", r.Address}, {"tls", r.Tls},
            {"status", status}};
  }
};

// Tunnel and P2P visitors differ only in their mode flag and message.
template <class M, const char* Mode>
struct VisitorKind {
  static std::vector<std::string> Args(const M& r) {
    return {TlsArg(r.Tls), "-addr", r.Address, Mode, "-vts", VisitorValue(r.Key, r.BindIp, r.BindPort)};
  }
  static void FromCreate(M& r, const json& j) {
    r.Name = Text(j, "name");
    r.Key = Text(j, "key");
    r.Address = Text(j, "address");
    r.Tls = Int(j, "tls");
    r.BindIp = Text(j, "bindIp");
    r.BindPort = Text(j, "bindPort");
  }
  static void FromUpdate(M& r, const json& j) {
    r.Name = Text(j, "name");
    r.Address = Text(j, "address");
    r.Tls = Int(j, "tls");
    r.BindIp = Text(j, "bindIp");
    r.BindPort = Text(j, "bindPort");
  }
  static json Item(const M& r, int status) {
    return {{"code", r.base.Code}, {"name", r.Name},   {"key", r.Key},           {"address", r.Address},
            {"tls", r.Tls},        {"bindIp", r.BindIp}, {"bindPort", r.BindPort}, {"status", status}};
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
  static void FromCreate(model::Worker& r, const json& j) {
    r.Name = Text(j, "name");
    r.Dir = Text(j, "dir");
    r.Binary = Text(j, "binary");
    r.Args = Text(j, "args");
    r.Env = Text(j, "env");
  }
  static void FromUpdate(model::Worker& r, const json& j) { FromCreate(r, j); }
  static json Item(const model::Worker& r, int status) {
    return {{"code", r.base.Code}, {"name", r.Name}, {"dir", r.Dir},       {"binary", r.Binary},
            {"args", r.Args},      {"env", r.Env},   {"status", status}};
  }
};

// The definition for a row, keeping what only the definition holds from `kept`.
template <class M>
CoreConfig Definition(const M& r, const CoreConfig& kept) {
  CoreConfig c;
  if constexpr (std::is_same_v<M, model::Worker>) {
    c.Dir = r.Dir;
    c.Binary = r.Binary;
    c.Env = r.GetEnv();
    c.Args = r.GetArgs();
  } else {
    c.Dir = TunnelDir();
    c.Binary = TunnelPath();
    c.Env = kept.Env;
    c.Args = Kind<M>::Args(r);
  }
  c.LogFile = OutputLogPath(r.base.Code);
  c.Enable = kept.Enable;
  return c;
}

support::Status Save(const std::string& code, const CoreConfig& c) {
  return SaveConfig(code, c.Dir, c.Binary, c.Env, c.Args, c.LogFile, c.Enable);
}

template <class M>
std::optional<M> Find(const std::string& code) {
  auto row = orm::sqlite::DB()->First<M>("code", code);
  return row ? *row : std::nullopt;
}

}  // namespace

template <class M>
std::string Entries<M>::Create(const json& req) {
  M row;
  Kind<M>::FromCreate(row, req);
  if constexpr (Kind<M>::kUniqueKey) {
    auto same = orm::sqlite::DB()->First<M>("key", row.Key);
    if (same && *same) return "该密钥已被添加";
  }
  auto done = orm::sqlite::DB()->Transaction([&]() -> support::Status {
    if (auto created = orm::sqlite::DB()->Create(row); !created) return created;
    // A definition that cannot be written undoes the row.
    return Save(row.base.Code, Definition(row, CoreConfig{}));
  });
  return done ? "1" : done.error().Text();
}

template <class M>
std::string Entries<M>::Update(const json& req) {
  auto row = Find<M>(Text(req, "code"));
  if (!row) return Kind<M>::kNotFound;
  Kind<M>::FromUpdate(*row, req);
  if (auto saved = orm::sqlite::DB()->Save(*row); !saved) return saved.error().Text();
  // A missing or broken definition is rebuilt from an empty one.
  CoreConfig kept = LoadConfig(row->base.Code).value_or(CoreConfig{});
  if (auto written = Save(row->base.Code, Definition(*row, kept)); !written) return written.error().Text();
  return CliResult("update", row->base.Code);
}

template <class M>
std::string Entries<M>::Status(const std::string& code, long long status) {
  auto row = Find<M>(code);
  if (!row) return Kind<M>::kNotFound;
  auto def = LoadConfig(code);
  if (!def) return def.error().Text();
  if (status == 1 && def->Enable) return "1";
  def->Enable = status == 1;
  if (auto written = Save(code, *def); !written) return written.error().Text();
  return CliResult("update", code);
}

template <class M>
std::string Entries<M>::Delete(const std::string& code) {
  auto row = Find<M>(code);
  if (!row) return Kind<M>::kNotFound;
  if (auto deleted = orm::sqlite::DB()->Delete(*row); !deleted) return deleted.error().Text();
  return CliResult("remove", code);
}

template <class M>
json Entries<M>::List() {
  auto rows = orm::sqlite::DB()->ListDesc<M>();
  if (!rows || rows->empty()) return nullptr;
  json items = json::array();
  for (const auto& r : *rows) {
    auto def = LoadConfig(r.base.Code);
    items.push_back(Kind<M>::Item(r, def && def->Enable ? 1 : 2));
  }
  return items;
}

template <class M>
std::string Entries<M>::Logger(const std::string& code, long long lines) {
  return TailLog(code, lines);
}

template struct Entries<model::Client>;
template struct Entries<model::Tunnel>;
template struct Entries<model::P2P>;
template struct Entries<model::Worker>;

}  // namespace components
