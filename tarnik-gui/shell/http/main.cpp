// tarnik-web: the manager's backend behind a loopback HTTP shell, for a
// browser or tests. `tarnik-web [--listen 127.0.0.1:PORT] [--open]`.
//
// What it prints or puts on a command line is readable by every local user,
// so it holds no secret: the address carries a one-time token that the page
// trades for the run's secret. --open hands the browser a file of this user's
// instead of an address, so not even that token stands on its command line.

#include <chrono>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "support/platform/console.h"
#include "support/platform/desktop.h"
#include "support/platform/file.h"
#include "support/platform/fs.h"
#include "support/platform/paths.h"
#include "support/platform/random.h"
#include "tarnik-gui/backend/bootstrap/bootstrap.h"
#include "tarnik-gui/backend/bootstrap/hooks.h"
#include "tarnik-gui/backend/components/binding.h"
#include "tarnik-gui/backend/global/global.h"
#include "tarnik-gui/shell/http/server.h"

namespace {

// Long enough to paste the address into a browser, short enough that one
// left in a terminal's scroll-back opens nothing.
constexpr std::chrono::minutes kAddressLifetime{10};

constexpr const char* kUsage = "usage: tarnik-web [--listen 127.0.0.1:PORT] [--open]\n";

// "127.0.0.1:PORT" → PORT; only the loopback address is served.
int parseListen(const std::string& value) {
  const std::string prefix = "127.0.0.1:";
  if (!value.starts_with(prefix)) return -1;
  try {
    std::size_t used = 0;
    int port = std::stoi(value.substr(prefix.size()), &used);
    if (used != value.size() - prefix.size() || port < 0 || port > 65535) return -1;
    return port;
  } catch (const std::exception&) {
    return -1;
  }
}

// The page --open gives the browser: it sends it on to the address with a
// one-time token. Only this user reads it (see HandOverDir); it goes once its
// token is traded, or when we end.
class RedirectPage {
 public:
  static constexpr const char* kPrefix = "tarnik-web-";

  /// Writes the page for `address` (whose token is `token`); its path.
  support::Result<std::string> Write(int port, const std::string& address, const std::string& token) {
    auto folder = platform::HandOverDir(global::BasePath() + "/data");
    if (!folder) return std::unexpected(folder.error());
    // Pages left by runs that were killed: their tokens are long void.
    if (auto names = platform::ListNames(*folder)) {
      for (const auto& name : *names) {
        if (!name.starts_with(kPrefix) || !name.ends_with(".html")) continue;
        auto info = platform::Stat(*folder + "/" + name);
        if (info && info->modified + kAddressLifetime < std::chrono::system_clock::now()) {
          (void)platform::RemoveFile(*folder + "/" + name);
        }
      }
    }
    const std::string path = platform::Absolute(*folder + "/" + kPrefix + std::to_string(port) + ".html");
    std::string page = R"(<!doctype html>
<meta charset="utf-8">
<meta name="referrer" content="no-referrer">
<meta http-equiv="refresh" content="0;url=ADDRESS">
<title>tarnik</title>
<script>location.replace("ADDRESS")</script>
<p><a href="ADDRESS">tarnik</a></p>
)";
    for (auto at = page.find("ADDRESS"); at != std::string::npos; at = page.find("ADDRESS", at + address.size())) {
      page.replace(at, 7, address);
    }
    // The folder's access on Windows, where a browser of the user's own must read it.
    if (auto written = platform::WriteFileAtomic(path, page, 0600); !written) return std::unexpected(written.error());
    std::lock_guard lock(mu_);
    path_ = path;
    token_ = token;
    return path;
  }
  /// Removes the page once `traded` is its token; Remove() removes it in any case.
  void Remove(const std::string& traded = "") {
    std::lock_guard lock(mu_);
    if (path_.empty() || (!traded.empty() && traded != token_)) return;
    (void)platform::RemoveFile(path_);
    path_.clear();
  }

 private:
  std::mutex mu_;
  std::string path_, token_;
};

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  bool open = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    std::string value;
    if (a == "--open") {
      open = true;
      continue;
    }
    if (a == "--listen" && i + 1 < argc) {
      value = argv[++i];
    } else if (a.starts_with("--listen=")) {
      value = a.substr(9);
    } else {
      std::cerr << kUsage;
      return 2;
    }
    port = parseListen(value);
    if (port < 0) {
      std::cerr << "tarnik-web listens on 127.0.0.1 only: --listen 127.0.0.1:PORT\n";
      return 2;
    }
  }
  // The address line ends in "\n" alone, as readers of it expect (no "\r" on Windows).
  platform::BinaryStdio();
  platform::IgnoreBrokenPipe();
  platform::PrepareStopWait();

  global::SetBasePath(".");
  global::SetAppLogLevel("debug");
  bootstrap::Start();
  components::Startup(nullptr);

  auto token = platform::RandomToken(16);
  if (!token) {
    std::cerr << "Error: " << token.error().Text() << "\n";
    return 1;
  }
  RedirectPage redirect;
  shell::http::Server::Options options;
  options.token = *token;
  options.addressLifetime = kAddressLifetime;
  options.onTraded = [&redirect](const std::string& traded) { redirect.Remove(traded); };
  options.onQuit = [] { platform::RequestStop(); };
  shell::http::Server server(std::move(options));
  int bound = server.Bind(port);
  if (bound < 0) {
    std::cerr << "Error: cannot listen on 127.0.0.1:" << port << "\n";
    bootstrap::Release();
    return 1;
  }
  const std::string origin = "http://127.0.0.1:" + std::to_string(bound) + "/";
  auto once = server.IssueAddressToken();
  if (!once) {
    std::cerr << "Error: " << once.error().Text() << "\n";
    bootstrap::Release();
    return 1;
  }
  const std::string address = origin + "?token=" + once->token;
  bool opened = false;
  if (open) {
    auto page = redirect.Write(bound, address, once->token);
    support::Status done = page ? platform::OpenOnDesktop(*page) : std::unexpected(page.error());
    if (done) {
      opened = true;
      std::cout << "tarnik-web listening on " << origin << " (opened in the browser through " << *page << ")"
                << std::endl;
    } else {
      redirect.Remove();
      std::cerr << "cannot open the browser: " << done.error().Text() << "\n";
    }
  }
  if (!opened) {
    std::cout << "tarnik-web listening on " << address << " (good for one visit within " << kAddressLifetime.count()
              << " minutes)" << std::endl;
  }
  std::thread serving([&] { server.Listen(); });
  platform::WaitForStop();
  server.Stop();
  serving.join();
  redirect.Remove();
  bootstrap::Release();
  return 0;
}
