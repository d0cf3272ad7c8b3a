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

#include <chrono>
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
    stopping_ = true;
    closeListener = stopFunc;
  }
  stopCv_.notify_all();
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
bool program::writeToken(bool logFailure) {
  auto token = platform::RandomToken(32);
  if (!token) {
    if (logFailure) log_->Error("write token fail", {logger::Err(token.error())});
    return false;
  }
  if (auto written = platform::WriteSecretFile(global::BasePath() + "/control.token", *token); !written) {
    if (logFailure) log_->Error("write token fail", {logger::Err(written.error())});
    return false;
  }
  token_ = *token;
  return true;
}

support::Result<platform::FileLock> LockBasePath() {
  const std::string& base = global::BasePath();
  if (auto made = platform::MakeDirs(base); !made) return std::unexpected(made.error());
  auto outcome = platform::TryLockFile(base + "/core.lock", std::to_string(platform::CurrentPid()) + "\n");
  if (!outcome) return std::unexpected(outcome.error());
  if (!outcome->lock.Held()) {
    std::string pid = outcome->holder;
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == '\r')) pid.pop_back();
    return support::Fail("core is already running for " + base + (pid.empty() ? "" : " (pid " + pid + ")") +
                         "; this one ends");
  }
  return std::move(outcome->lock);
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

  // The control channel comes up before any worker, so it is there even when
  // the workers use up what the system allows; it keeps trying while it cannot.
  std::thread serving([this, descriptors] { serveChannel(descriptors); });

  LoadDefinitions(base + "/data", *log_);
  {
    std::lock_guard lock(mu_);
    loaded_ = true;
  }
  loadedCv_.notify_all();
  serving.join();
  std::lock_guard lock(mu_);
  stopFunc = nullptr;
}

// The token, then the listener, each tried again every second until it can
// be had (a full disk, another program on the port), each failure logged once,
// so the channel comes back without a restart. Then serves until Stop.
void program::serveChannel(std::uint64_t descriptors) {
  constexpr auto kRetry = std::chrono::seconds(1);
  bool tokenWritten = false, tokenLogged = false, listenLogged = false;
  Listener::Limits limits;
  limits.maxConnections = Listener::MaxConnectionsFor(descriptors);
  std::unique_ptr<Listener> listener;
  std::unique_lock lock(mu_);
  while (!stopping_) {
    if (!tokenWritten) {
      tokenWritten = writeToken(!tokenLogged);
      tokenLogged = !tokenWritten;
    }
    if (tokenWritten) {
      listener = std::make_unique<Listener>(
          *log_, [this](std::string_view line) { return handlerConnect(*this, line); }, limits);
      if (auto opened = listener->Open(); opened) {
        if (tokenLogged || listenLogged) log_->Info("control channel listening");
        stopFunc = [l = listener.get()] { l->Close(); };
        break;
      } else if (!listenLogged) {
        log_->Error("listen fail", {logger::Err(opened.error())});
        listenLogged = true;
      }
      listener.reset();
    }
    stopCv_.wait_for(lock, kRetry, [&] { return stopping_; });
  }
  lock.unlock();
  if (listener) listener->Run();
}

support::Result<platform::service::Definition> NewService(std::vector<std::string> args) {
  auto exe = platform::ExecutablePath();
  if (!exe) return std::unexpected(exe.error());
  return platform::service::Definition{kServiceName, *exe, std::move(args)};
}

}  // namespace service
