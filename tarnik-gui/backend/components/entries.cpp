#include "tarnik-gui/backend/components/entries.h"

#include "tarnik-gui/backend/components/binding.h"
#include "tarnik-gui/backend/components/bridge.h"
#include "tarnik-gui/backend/model/model.h"
#include "tarnik-gui/backend/pkg/orm/sqlite/sqlite.h"

namespace components {
namespace {

using nlohmann::json;

// A page record: a member left out or null reads as empty; one of another
// JSON type is refused, naming the member, rather than read as 0 or "".
class Record {
 public:
  explicit Record(const json& j) : j_(j) {}

  std::string Text(const char* key) {
    const json* v = Member(key);
    if (v == nullptr) return {};
    if (!v->is_string()) {
      Wrong(key, "a text", *v);
      return {};
    }
    return v->get<std::string>();
  }
  std::int64_t Int(const char* key) {
    const json* v = Member(key);
    if (v == nullptr) return 0;
    if (!IsInteger(*v)) {
      Wrong(key, "an integer", *v);
      return 0;
    }
    return v->get<std::int64_t>();
  }
  /// The first member of the wrong type, if any.
  const support::Error& Error() const { return error_; }

 private:
  const json* Member(const char* key) const {
    auto it = j_.find(key);
    return it == j_.end() || it->is_null() ? nullptr : &*it;
  }
  void Wrong(const char* key, const char* expected, const json& got) {
    if (!error_) error_ = WrongType(key, expected, got);
  }

  const json& j_;
  support::Error error_;
};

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
  static void FromCreate(model::Client& r, Record& j) {
    r.Name = j.Text("name");
    r.Key = j.Text("key");
    r.Address = j.Text("address");
    r.Tls = j.Int("tls");
  }
  static void FromUpdate(model::Client& r, Record& j) {
    r.Name = j.Text("name");
    r.Address = j.Text("address");
    r.Tls = j.Int("tls");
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
  // The key is fixed once created; everything else is what an update sets.
  static void FromCreate(M& r, Record& j) {
    r.Key = j.Text("key");
    FromUpdate(r, j);
  }
  static void FromUpdate(M& r, Record& j) {
    r.Name = j.Text("name");
    r.Address = j.Text("address");
    r.Tls = j.Int("tls");
    r.BindIp = j.Text("bindIp");
    r.BindPort = j.Text("bindPort");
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
  static void FromCreate(model::Worker& r, Record& j) {
    r.Name = j.Text("name");
    r.Dir = j.Text("dir");
    r.Binary = j.Text("binary");
    r.Args = j.Text("args");
    r.Env = j.Text("env");
  }
  static void FromUpdate(model::Worker& r, Record& j) { FromCreate(r, j); }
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

// Codes reach file paths: a stored code that is not a plain file name (a
// hand-edited database) is treated as no entry at all.
bool PlainName(const std::string& code) {
  return !code.empty() && code != "." && code != ".." &&
         code.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
}

template <class M>
std::optional<M> Find(const std::string& code) {
  auto row = orm::sqlite::DB()->First<M>("code", code);
  if (!row || !*row || !PlainName((*row)->base.Code)) return std::nullopt;
  return *row;
}

}  // namespace

template <class M>
support::Result<std::string> Entries<M>::Create(const json& req) {
  M row;
  Record in(req);
  Kind<M>::FromCreate(row, in);
  if (in.Error()) return std::unexpected(in.Error());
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
support::Result<std::string> Entries<M>::Update(const json& req) {
  // The whole record is checked before anything is looked up or written.
  Record in(req);
  M incoming;
  Kind<M>::FromUpdate(incoming, in);
  const std::string code = in.Text("code");
  if (in.Error()) return std::unexpected(in.Error());
  auto row = Find<M>(code);
  if (!row) return Kind<M>::kNotFound;
  Kind<M>::FromUpdate(*row, in);
  if (auto saved = orm::sqlite::DB()->Save(*row); !saved) return saved.error().Text();
  // A missing or broken definition is rebuilt from an empty one.
  CoreConfig kept = LoadConfig(row->base.Code).value_or(CoreConfig{});
  if (auto written = Save(row->base.Code, Definition(*row, kept)); !written) return written.error().Text();
  return CliResult("update", row->base.Code);
}

// From here on the stored code names the files, never the caller's text.
template <class M>
std::string Entries<M>::Status(const std::string& code, long long status) {
  auto row = Find<M>(code);
  if (!row) return Kind<M>::kNotFound;
  const std::string& stored = row->base.Code;
  auto def = LoadConfig(stored);
  if (!def) return def.error().Text();
  if (status == 1 && def->Enable) return "1";
  const bool before = def->Enable;
  def->Enable = status == 1;
  if (auto written = Save(stored, *def); !written) return written.error().Text();
  std::string result = CliResult("update", stored);
  // core did not take the change: the definition asks again what it asked
  // before, so the switch goes back to what really runs.
  if (result != "1" && before != def->Enable) {
    def->Enable = before;
    (void)Save(stored, *def);
  }
  return result;
}

template <class M>
std::string Entries<M>::Delete(const std::string& code) {
  auto row = Find<M>(code);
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
    if (PlainName(r.base.Code)) {
      auto def = LoadConfig(r.base.Code);
      enabled = def && def->Enable;
    }
    items.push_back(Kind<M>::Item(r, enabled ? 1 : 2));
  }
  return items;
}

template <class M>
std::string Entries<M>::Logger(const std::string& code, long long lines) {
  auto row = Find<M>(code);
  if (!row) return Kind<M>::kNotFound;
  return TailLog(row->base.Code, lines);
}

template struct Entries<model::Client>;
template struct Entries<model::Tunnel>;
template struct Entries<model::P2P>;
template struct Entries<model::Worker>;

}  // namespace components
