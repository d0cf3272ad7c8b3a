// Serving one control request: check its token, act on the registry and the
// definition files for one name at a time, give the one reply.

#include <chrono>

#include "core/cmd/service/connection.h"
#include "core/cmd/service/definitions.h"
#include "core/cmd/service/names.h"
#include "core/cmd/service/program.h"
#include "core/pkg/common/message.h"
#include "core/pkg/common/wire.h"
#include "core/pkg/common/workerinfo.h"
#include "core/pkg/worker/registry.h"
#include "support/logger/ratelimit.h"
#include "support/logger/redact.h"
#include "support/platform/file.h"
#include "support/text.h"

namespace service {
namespace {

using common::Fail;
using common::Ok;
using Reply = std::optional<std::string>;

// What a log line shows of a request's content.
constexpr std::size_t kLoggedContent = 4096;
constexpr std::size_t kLoggedKind = 64;

// Registers a freshly built worker for `def`, starting it first when asked.
// A worker that cannot be registered is stopped again, so no program runs
// without a registered worker that can stop it.
Reply buildStartSet(const std::string& tp, const types::Config& def, bool start) {
  auto w = BuildWorker(def);
  if (!w) return Fail(tp, w.error().Text());
  if (start) {
    if (auto started = (*w)->Start(); !started) return Fail(tp, started.error().Text());
  }
  if (auto set = worker::Set(def.Name, *w); !set) {
    (*w)->Stop();
    return Fail(tp, set.error().Text());
  }
  return Ok(tp);
}

// 0 for a time that never came.
std::int64_t unixSeconds(std::chrono::system_clock::time_point t) {
  if (t == std::chrono::system_clock::time_point{}) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

Reply onStatus(const std::string& tp) {
  std::vector<common::WorkerInfo> list;
  worker::Range([&](const std::string& key, const std::shared_ptr<worker::Service>& w) {
    worker::State st = w->State();
    common::WorkerInfo& info = list.emplace_back();
    info.Name = key;
    info.Pid = std::move(st.Pid);
    info.RSS = std::move(st.RSS);
    info.VMS = std::move(st.VMS);
    info.IsRunning = st.IsRunning;
    info.RunTime = unixSeconds(st.RunTime);
    info.Enable = st.Enable;
    info.ErrMsg = std::move(st.ErrMsg);
    info.Phase = std::move(st.Phase);
    info.Restarts = st.Restarts;
    info.LastExit = std::move(st.LastExit);
    info.LastExitAt = unixSeconds(st.LastExitAt);
    info.GivenUp = st.GivenUp;
    info.RetryAt = unixSeconds(st.RetryAt);
    info.CPU = st.Cpu;
    info.Memory = static_cast<std::int64_t>(st.Memory);
    info.Health = std::move(st.Health);
    info.HealthAt = unixSeconds(st.HealthAt);
    info.HealthReason = std::move(st.HealthReason);
  });
  return common::OkData(tp, common::DumpInfos(list));
}

Reply onNew(const std::string& tp, const common::NewWorkerReq& req) {
  if (!definition::ValidName(req.Name)) return Fail(tp, "invalid service name");
  // Refused before it is written: a definition on disk always loads.
  if (req.Def.Check) {
    if (auto sound = definition::Validate(*req.Def.Check); !sound) return Fail(tp, sound.error().Text());
  }
  const std::string key = req.Name + std::string(definition::kExtension);
  NameLock hold(key);
  std::string path = DefinitionPath(req.Name);
  worker::Del(key);
  if (auto written = types::WriteConfig(path, req.Def); !written) return Fail(tp, written.error().Text());
  auto def = types::LoadConfig(path);
  if (!def) return Fail(tp, def.error().Text());
  return buildStartSet(tp, *def, def->Def.Enable);
}

// The requests that name one program; each runs holding that name's lock.
using NamedRequest = Reply (*)(const std::string& tp, const std::string& key, const std::string& path);

Reply onStart(const std::string& tp, const std::string& key, const std::string&) {
  auto w = worker::Get(key);
  if (!w) return Fail(tp, "service does not exist");
  if (auto started = w->Start(); !started) return Fail(tp, started.error().Text());
  return Ok(tp);
}

Reply onStop(const std::string& tp, const std::string& key, const std::string&) {
  auto w = worker::Get(key);
  if (!w) return Fail(tp, "service does not exist");
  w->Stop();
  return Ok(tp);
}

Reply onRemove(const std::string& tp, const std::string& key, const std::string& path) {
  worker::Del(key);
  (void)platform::RemoveFile(path);
  return Ok(tp);
}

// update and restart: the definition read again; restart starts it whatever it says.
Reply onReload(const std::string& tp, const std::string& key, const std::string& path) {
  worker::Del(key);
  auto def = types::LoadConfig(path);
  if (!def) return Fail(tp, def.error().Text());
  return buildStartSet(tp, *def, tp == "restart" || def->Def.Enable);
}

Reply onEnable(const std::string& tp, const std::string& key, const std::string& path) {
  auto def = types::LoadConfig(path);
  if (!def) return Fail(tp, def.error().Text());
  if (def->Def.Enable) return Ok(tp);
  def->Def.Enable = true;
  if (auto written = types::WriteConfig(path, def->Def); !written) return Fail(tp, written.error().Text());
  if (worker::Get(key)) worker::Del(key);
  return buildStartSet(tp, *def, true);
}

Reply onDisable(const std::string& tp, const std::string& key, const std::string& path) {
  if (worker::Get(key)) worker::Del(key);
  auto def = types::LoadConfig(path);
  if (!def) return Fail(tp, def.error().Text());
  def->Def.Enable = false;
  if (auto written = types::WriteConfig(path, def->Def); !written) return Fail(tp, written.error().Text());
  return buildStartSet(tp, *def, false);
}

// In the order of common::kNamedKinds, which names them for the client.
constexpr NamedRequest kNamedRequests[] = {onStart, onStop, onReload, onReload, onEnable, onDisable, onRemove};
static_assert(std::size(kNamedRequests) == common::kNamedKinds.size());

// The request for a named kind; none for any other kind.
NamedRequest namedRequest(std::string_view tp) {
  for (std::size_t i = 0; i < common::kNamedKinds.size(); ++i) {
    if (common::kNamedKinds[i] == tp) return kNamedRequests[i];
  }
  return nullptr;
}

// The content as the log shows it: bounded, and for "new" with the
// environment's values and the key-like options' values masked.
nlohmann::ordered_json loggedContent(const common::Message& msg, const common::NewWorkerReq* req) {
  if (!req) return logger::Bounded(msg.Content, kLoggedContent);
  const definition::Definition& d = req->Def;
  nlohmann::ordered_json shown{{"Name", req->Name},
                               {"Dir", d.Dir},
                               {"Binary", d.Binary},
                               {"Env", logger::MaskEnv(d.Env)},
                               {"Args", logger::MaskArgs(d.Args)},
                               {"LogFile", d.LogFile},
                               {"Enable", d.Enable}};
  if (d.Check) {
    shown["Check"] = {{"Tcp", d.Check->Tcp}, {"Http", d.Check->Http}, {"Command", logger::MaskArgs(d.Check->Command)}};
  }
  return logger::Bounded(common::Dump(shown), kLoggedContent);
}

// Refused requests are logged by kind and size only, and only a few a
// minute: an unauthenticated flood must not rotate the log's history away.
logger::RateLimit gRefusals(20, std::chrono::minutes(1));

}  // namespace

Reply handlerConnect(program& p, std::string_view line) {
  common::Message msg = common::Decode(line);
  if (!support::SameSecret(msg.Token, p.Token())) {
    std::int64_t dropped = 0;
    if (gRefusals.Allow(dropped)) {
      p.Log().Warn("unauthorized",
                   {logger::String("kind", logger::Bounded(msg.Tp, kLoggedKind)),
                    logger::Int("size", static_cast<std::int64_t>(line.size())), logger::Int("suppressed", dropped)});
    }
    return Fail(msg.Tp, "unauthorized");
  }
  const std::string& tp = msg.Tp;
  std::optional<common::NewWorkerReq> req;
  if (tp == "new") {
    auto decoded = common::DecodeNewWorkerReq(msg.Content);
    if (!decoded) {
      // The refused value may be a key: the log names the member only.
      const std::string& why = decoded.error().Text();
      p.Log().Warn("new refused", {logger::String("member", why.substr(0, why.find(':')))});
      return Fail(tp, why);
    }
    req = std::move(*decoded);
  }
  nlohmann::ordered_json data{{"Tp", logger::Bounded(tp, kLoggedKind)},
                              {"Content", loggedContent(msg, req ? &*req : nullptr)}};
  // A status read changes nothing and comes every few seconds while a
  // window is open: a line each would bury the log's history.
  if (tp != "status") p.Log().Info("read sock packet", {logger::Any("data", data)});

  if (tp == "ping") return Ok(tp);
  if (tp == "status") return onStatus(tp);
  if (req) return onNew(tp, *req);
  NamedRequest named = namedRequest(tp);
  if (!named) return std::nullopt;  // an unknown kind gets no reply
  std::string name = common::DecodeText(msg.Content);
  if (!definition::ValidName(name)) return Fail(tp, "invalid service name");
  const std::string key = name + std::string(definition::kExtension);
  NameLock hold(key);
  return named(tp, key, DefinitionPath(name));
}

}  // namespace service
