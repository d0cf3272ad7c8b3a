// Serving one control connection: read the request line, check its token,
// act on the registry and the definition files, reply once, close.

#include <chrono>
#include <cstdio>

#include <asio/read_until.hpp>
#include <asio/streambuf.hpp>

#include "core/cmd/service/connection.h"
#include "core/cmd/service/definitions.h"
#include "core/cmd/service/program.h"
#include "core/pkg/common/message.h"
#include "core/pkg/common/wire.h"
#include "core/pkg/common/workerinfo.h"
#include "core/pkg/worker/registry.h"
#include "support/text.h"

namespace service {
namespace {

using common::Fail;
using common::Ok;
using Sock = asio::ip::tcp::socket;

constexpr auto kLineWait = std::chrono::seconds(30);


// Registers a freshly built worker for `def`, starting it first when asked.
void BuildStartSet(Sock& sock, const std::string& tp, const types::Config& def, bool start) {
  auto w = BuildWorker(def);
  if (!w) return Fail(sock, tp, w.error().Text());
  if (start) {
    if (auto started = (*w)->Start(); !started) return Fail(sock, tp, started.error().Text());
  }
  if (auto set = worker::Set(def.Name, *w); !set) return Fail(sock, tp, set.error().Text());
  Ok(sock, tp);
}

void OnStatus(Sock& sock, const std::string& tp) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  worker::Range([&](const std::string& key, const std::shared_ptr<worker::Service>& w) {
    worker::State st = w->State();
    common::WorkerInfo info;
    info.Name = key;
    info.Pid = st.Pid;
    info.RSS = st.RSS;
    info.VMS = st.VMS;
    info.IsRunning = st.IsRunning;
    info.RunTime = st.RunTime == std::chrono::system_clock::time_point{}
                       ? 0
                       : std::chrono::duration_cast<std::chrono::seconds>(st.RunTime.time_since_epoch()).count();
    info.Enable = st.Enable;
    info.ErrMsg = st.ErrMsg;
    list.push_back(common::ToJson(info));
  });
  common::OkData(sock, tp, list.empty() ? nlohmann::ordered_json(nullptr) : list);
}

void OnNew(Sock& sock, const std::string& tp, const std::string& content) {
  common::NewWorkerReq req = common::DecodeNewWorkerReq(content);
  if (!ValidName(req.Name)) return Fail(sock, tp, "invalid service name");
  std::string path = DefinitionPath(req.Name);
  worker::Del(req.Name + ".yaml");
  if (auto written = types::WriteConfig(path, req.Name, req.Dir, req.Binary, req.Env, req.Args, req.LogFile, req.Enable);
      !written) {
    return Fail(sock, tp, written.error().Text());
  }
  auto def = types::LoadConfig(path);
  if (!def) return Fail(sock, tp, def.error().Text());
  BuildStartSet(sock, tp, *def, def->Enable);
}

void OnNamed(Sock& sock, const std::string& tp, const std::string& name) {
  const std::string key = name + ".yaml";
  const std::string path = DefinitionPath(name);
  if (tp == "start") {
    auto w = worker::Get(key);
    if (!w) return Fail(sock, tp, "service does not exist");
    if (auto started = w->Start(); !started) return Fail(sock, tp, started.error().Text());
    return Ok(sock, tp);
  }
  if (tp == "stop") {
    auto w = worker::Get(key);
    if (!w) return Fail(sock, tp, "service does not exist");
    w->Stop();
    return Ok(sock, tp);
  }
  if (tp == "remove") {
    worker::Del(key);
    std::remove(path.c_str());
    return Ok(sock, tp);
  }
  if (tp == "update" || tp == "restart") {
    worker::Del(key);
    auto def = types::LoadConfig(path);
    if (!def) return Fail(sock, tp, def.error().Text());
    return BuildStartSet(sock, tp, *def, tp == "restart" || def->Enable);
  }
  if (tp == "enable") {
    auto def = types::LoadConfig(path);
    if (!def) return Fail(sock, tp, def.error().Text());
    if (def->Enable) return Ok(sock, tp);
    def->Enable = true;
    if (auto written = types::WriteConfig(path, def->Name, def->Dir, def->Binary, def->Env, def->Args, def->LogFile, true);
        !written) {
      return Fail(sock, tp, written.error().Text());
    }
    if (worker::Get(key)) worker::Del(key);
    return BuildStartSet(sock, tp, *def, true);
  }
  if (tp == "disable") {
    if (worker::Get(key)) worker::Del(key);
    auto def = types::LoadConfig(path);
    if (!def) return Fail(sock, tp, def.error().Text());
    def->Enable = false;
    if (auto written = types::WriteConfig(path, def->Name, def->Dir, def->Binary, def->Env, def->Args, def->LogFile, false);
        !written) {
      return Fail(sock, tp, written.error().Text());
    }
    return BuildStartSet(sock, tp, *def, false);
  }
}

bool TakesName(const std::string& tp) {
  return tp == "update" || tp == "restart" || tp == "enable" || tp == "disable" || tp == "start" || tp == "stop" ||
         tp == "remove";
}

}  // namespace

void handlerConnect(program& p, Connection& conn) {
  // The socket closes when the connection object goes, on every way out;
  // closing here as well ends the peer's wait at once.
  struct Closer {
    Sock& s;
    ~Closer() {
      asio::error_code ignored;
      s.shutdown(Sock::shutdown_both, ignored);
      s.close(ignored);
    }
  } closer{conn.sock};

  asio::streambuf buf(common::kMaxLine);
  asio::error_code readErr;
  std::size_t lineLen = 0;
  bool finished = false;
  asio::async_read_until(conn.sock, buf, '\n', [&](const asio::error_code& ec, std::size_t n) {
    readErr = ec;
    lineLen = n;
    finished = true;
  });
  conn.io.run_for(kLineWait);
  if (!finished) {
    // No full line in time, or the host is stopping: give up on it.
    asio::error_code ignored;
    conn.sock.close(ignored);
    conn.io.restart();
    conn.io.run();
    return;
  }
  if (readErr) {
    if (readErr == asio::error::not_found) {
      p.Log().Warn("request line too long", {logger::Int("limit", static_cast<std::int64_t>(common::kMaxLine))});
    }
    return;  // closed or broken before a line feed: no reply
  }
  std::string line(asio::buffers_begin(buf.data()), asio::buffers_begin(buf.data()) + static_cast<long>(lineLen) - 1);
  common::Message msg = common::Decode(line);
  nlohmann::ordered_json data{{"Tp", msg.Tp}, {"Content", msg.Content}};
  p.Log().Info("read sock packet", {logger::Any("data", data)});

  if (!support::SameSecret(msg.Token, p.Token())) {
    p.Log().Warn("unauthorized", {logger::Any("data", data)});
    return Fail(conn.sock, msg.Tp, "unauthorized");
  }
  const std::string& tp = msg.Tp;
  if (tp == "ping") return Ok(conn.sock, tp);
  if (tp == "status") return OnStatus(conn.sock, tp);
  if (tp == "new") return OnNew(conn.sock, tp, msg.Content);
  if (!TakesName(tp)) return;  // an unknown kind gets no reply
  std::string name = common::DecodeText(msg.Content);
  if (!ValidName(name)) return Fail(conn.sock, tp, "invalid service name");
  OnNamed(conn.sock, tp, name);
}

}  // namespace service
