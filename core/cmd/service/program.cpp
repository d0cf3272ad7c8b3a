#include "core/cmd/service/program.h"

#include "core/cmd/service/connection.h"
#include "core/cmd/service/definitions.h"
#include "core/cmd/service/listener.h"
#include "core/global/global.h"
#include "core/pkg/worker/registry.h"
#include "support/platform/file.h"
#include "support/platform/fs.h"
#include "support/platform/paths.h"
#include "support/platform/process.h"
#include "support/platform/random.h"

#include <utility>
#include <vector>

namespace service {

program::program(std::vector<std::string> a) : args(std::move(a)) {}

program::~program() {
  if (runThread_.joinable()) runThread_.join();
}

support::Status program::Start() {
  runThread_ = std::thread(&program::run, this);
  return {};
}

support::Status program::Stop() {
  std::function<void()> closeListener;
  {
    std::unique_lock lock(mu_);
    loadedCv_.wait(lock, [&] { return loaded_; });
    closeListener = stopFunc;
  }
  if (closeListener) closeListener();
  // Requests being served finish first, so none starts a worker after the
  // workers have been stopped.
  if (runThread_.joinable()) runThread_.join();
  // Side by side: programs that ignore the interrupt share one grace period.
  worker::Range([](const std::string&, const std::shared_ptr<worker::Service>& w) { w->StopSoon(); });
  worker::Range([](const std::string&, const std::shared_ptr<worker::Service>& w) { w->WaitStopped(); });
  return {};
}

// Only holders of this token (root, or whoever may read the base folder's
// token file) may use the control channel.
bool program::writeToken() {
  auto token = platform::RandomToken(32);
  if (!token) {
    log_->Error("write token fail", {logger::Err(token.error())});
    return false;
  }
  token_ = *token;
  if (auto written = platform::WriteSecretFile(global::BasePath() + "/control.token", token_); !written) {
    log_->Error("write token fail", {logger::Err(written.error())});
    return false;
  }
  return true;
}

void program::run() {
  const std::string& base = global::BasePath();
  // Definitions, pid files and logs name programs run as root and hold their
  // keys: the service's account alone reads them, files older builds left
  // readable included. Made before the log opens its file in one of them.
  std::vector<std::pair<std::string, support::Status>> kept;
  for (const char* folder : {"/data", "/pid", "/logs"})
    kept.emplace_back(base + folder, platform::MakePrivateDir(base + folder));
  log_ = logger::NewLogger({"console", base + "/logs/core.log"}, "info", 5, 30, 5, true);
  worker::SetLogger(log_);
  for (const auto& [dir, status] : kept) {
    if (!status) log_->Error("keep folder private fail", {logger::String("path", dir), logger::Err(status.error())});
  }
  // What writes cut short by a kill left behind; no reader takes it for a definition.
  for (const char* folder : {"/data", "/pid"}) (void)platform::RemoveLeftoverTemps(base + folder);
  // Every worker holds a few descriptors; take all the system lets us have.
  const std::uint64_t descriptors = platform::RaiseDescriptorLimit();
  worker::SetDescriptorLimit(descriptors);

  // The token and the listener come before any worker, so the control
  // channel is there even when the workers use up what the system allows.
  std::unique_ptr<Listener> listener;
  std::thread serving;
  if (writeToken()) {
    Listener::Limits limits;
    limits.maxConnections = Listener::MaxConnectionsFor(descriptors);
    listener = std::make_unique<Listener>(
        *log_, [this](std::string_view line) { return handlerConnect(*this, line); }, limits);
    if (auto opened = listener->Open(); !opened) {
      log_->Error("listen fail", {logger::Err(opened.error())});
      listener.reset();
    } else {
      std::lock_guard lock(mu_);
      stopFunc = [l = listener.get()] { l->Close(); };
      serving = std::thread([l = listener.get()] { l->Run(); });
    }
  }

  LoadDefinitions(base + "/data", *log_);
  {
    std::lock_guard lock(mu_);
    loaded_ = true;
  }
  loadedCv_.notify_all();
  if (serving.joinable()) serving.join();
  std::lock_guard lock(mu_);
  stopFunc = nullptr;
}

support::Result<platform::service::Definition> NewService(std::vector<std::string> args) {
  auto exe = platform::ExecutablePath();
  if (!exe) return std::unexpected(exe.error());
  return platform::service::Definition{kServiceName, *exe, std::move(args)};
}

}  // namespace service
