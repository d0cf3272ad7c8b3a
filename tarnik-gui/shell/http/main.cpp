// tarnik-web: the manager's backend behind a loopback HTTP shell, for a
// browser or tests. `tarnik-web [--listen 127.0.0.1:PORT]`.

#include <iostream>
#include <string>
#include <thread>
#include <utility>

#include "support/platform/console.h"
#include "support/platform/random.h"
#include "tarnik-gui/backend/bootstrap/bootstrap.h"
#include "tarnik-gui/backend/bootstrap/hooks.h"
#include "tarnik-gui/backend/components/binding.h"
#include "tarnik-gui/backend/global/global.h"
#include "tarnik-gui/shell/http/server.h"

namespace {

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

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    std::string value;
    if (a == "--listen" && i + 1 < argc) {
      value = argv[++i];
    } else if (a.starts_with("--listen=")) {
      value = a.substr(9);
    } else {
      std::cerr << "usage: tarnik-web [--listen 127.0.0.1:PORT]\n";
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
  shell::http::Server::Options options;
  options.token = *token;
  options.onQuit = [] { platform::RequestStop(); };
  shell::http::Server server(std::move(options));
  int bound = server.Bind(port);
  if (bound < 0) {
    std::cerr << "Error: cannot listen on 127.0.0.1:" << port << "\n";
    bootstrap::Release();
    return 1;
  }
  std::cout << "tarnik-web listening on http://127.0.0.1:" << bound << "/?token=" << *token << std::endl;
  std::thread serving([&] { server.Listen(); });
  platform::WaitForStop();
  server.Stop();
  serving.join();
  bootstrap::Release();
  return 0;
}
