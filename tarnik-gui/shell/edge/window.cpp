// The Windows window where WebView2 cannot show it: the pages and bindings
// are served on loopback, and Microsoft Edge shows them in app mode as a
// browser process of its own. That process ending is the window closing.

#include "tarnik-gui/shell/edge/edge.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "support/platform/process.h"
#include "support/platform/random.h"
#include "tarnik-gui/shell/http/server.h"

namespace shell::edge {
namespace {

using namespace std::chrono_literals;

// How long a closed window may take to end its browser before it is ended.
constexpr auto kCloseGrace = 5s;

// Where Edge installs itself (machine-wide, then for the user), then the search path.
support::Result<std::string> findEdge() {
  for (const char* root : {"ProgramFiles(x86)", "ProgramFiles", "LOCALAPPDATA"}) {
    std::string base = platform::GetEnv(root);
    if (base.empty()) continue;
    if (auto found = platform::LookPath(base + "\\Microsoft\\Edge\\Application\\msedge.exe")) return found;
  }
  if (auto found = platform::LookPath("msedge")) return found;
  return support::Fail("Microsoft Edge is needed to show the window and was not found (msedge.exe)");
}

// Edge has no switch for it: once its window shows, it is put above the
// others. Looked for up to 10 s, cut short when the browser ends; false when
// the window never showed.
bool keepOnTop(platform::Process& browser) {
  for (int i = 0; i < 100; ++i) {
    if (platform::ActOnWindows(browser.Pid(), platform::WindowAction::KeepOnTop)) return true;
    if (browser.WaitFor(100ms)) return true;
  }
  return false;
}

// The browser window while it runs; the server's threads act on it.
class Browser {
 public:
  void Set(std::shared_ptr<platform::Process> p) {
    std::lock_guard lock(mu_);
    proc_ = std::move(p);
  }
  std::shared_ptr<platform::Process> Get() {
    std::lock_guard lock(mu_);
    return proc_;
  }

 private:
  std::mutex mu_;
  std::shared_ptr<platform::Process> proc_;
};

}  // namespace

support::Status Run(const Options& o) {
  auto secret = platform::RandomToken(16);
  if (!secret) return std::unexpected(secret.error());
  auto report = [&](const std::string& text, bool error) {
    if (!o.logger) return;
    if (error) {
      o.logger->Error(text);
    } else if (o.devBuild) {
      o.logger->Debug(text);
    }
  };

  Browser browser;
  http::Server server({
      .token = *secret,
      .onQuit =
          [&] {
            auto p = browser.Get();
            if (!p) return;
            // Closed as its own close button would, so the browser keeps its
            // profile sound; ended if it does not go.
            (void)platform::ActOnWindows(p->Pid(), platform::WindowAction::Close);
            if (!p->WaitFor(kCloseGrace)) (void)p->Kill();
          },
      .onMinimise =
          [&] {
            auto p = browser.Get();
            if (!p) return;
            if (auto st = platform::ActOnWindows(p->Pid(), platform::WindowAction::Minimise); !st) {
              report(st.error().Text(), false);
            }
          },
  });
  int port = server.Bind(0);
  if (port < 0) return support::Fail("cannot listen on 127.0.0.1");
  // Edge's command line is readable by other users' programs: it gets a
  // token good for one trade, not the secret.
  auto once = server.IssueAddressToken();
  if (!once) return std::unexpected(once.error());
  std::thread serving([&] { server.Listen(); });
  if (o.onStartup) o.onStartup(nullptr);

  support::Status result;
  auto edge = findEdge();
  if (!edge) {
    result = std::unexpected(edge.error());
  } else {
    const int width = o.width < 1 ? 1024 : o.width, height = o.height < 1 ? 768 : o.height;
    platform::Command cmd;
    cmd.program = *edge;
    cmd.args = {"--app=http://127.0.0.1:" + std::to_string(port) + "/?token=" + once->token,
                "--user-data-dir=" + o.storageDir,
                "--window-size=" + std::to_string(width) + "," + std::to_string(height), "--no-first-run",
                "--no-default-browser-check"};
    cmd.window = true;
    auto started = platform::Start(cmd, nullptr, nullptr);
    if (!started) {
      result = std::unexpected(started.error());
    } else {
      browser.Set(*started);
      if (o.alwaysOnTop && !keepOnTop(**started)) report("the window did not show within 10 s; not kept on top", false);
      auto end = (*started)->Wait();
      report("browser window ended, " + end.Text(), false);
      browser.Set(nullptr);
    }
  }
  if (!result) report(result.error().Text(), true);
  server.Stop();
  serving.join();
  if (o.onShutdown) o.onShutdown();
  return result;
}

}  // namespace shell::edge
