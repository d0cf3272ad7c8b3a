// A stand-in for the tunnel client, packed into the manager when no real
// build of it is supplied. It understands the client's two command lines,
// says what it was given (the key masked), and, as a visitor, listens on its
// local address and closes every connection it accepts. It never connects
// anywhere. SIGINT or SIGTERM (Ctrl+C on Windows) ends it with exit status 0;
// on Windows its supervisor ends it with TerminateProcess instead.

#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/signal_set.hpp>

namespace {

/// What the command line asked for.
struct Settings {
  std::string mode;  // "client", "visitor" (-v) or "p2p" (-p2p)
  std::string tls;   // "true" or "false"
  std::string addr;
  std::string key;
  std::string bindIp;  // visitors only; empty means loopback
  int bindPort = 0;    // visitors only
};

constexpr const char* kUsage =
    "usage: tarnik-standin --tls=true|false -addr ADDR -key KEY\n"
    "       tarnik-standin --tls=true|false -addr ADDR -v|-p2p -vts KEY:IP:PORT\n";

std::optional<int> parsePort(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  int port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + (c - '0');
  }
  if (port < 1 || port > 65535) return std::nullopt;
  return port;
}

/// KEY:IP:PORT, split at the last two colons so a key may hold colons itself.
bool parseVisitor(const std::string& value, Settings& s) {
  auto portColon = value.rfind(':');
  if (portColon == std::string::npos || portColon == 0) return false;
  auto ipColon = value.rfind(':', portColon - 1);
  if (ipColon == std::string::npos) return false;
  auto port = parsePort(std::string_view(value).substr(portColon + 1));
  if (!port) return false;
  s.key = value.substr(0, ipColon);
  s.bindIp = value.substr(ipColon + 1, portColon - ipColon - 1);
  s.bindPort = *port;
  return !s.key.empty();
}

std::optional<Settings> parseArgs(int argc, char** argv) {
  Settings s;
  bool haveKey = false, haveVts = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto next = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (arg.rfind("--tls=", 0) == 0) {
      s.tls = arg.substr(6);
      if (s.tls != "true" && s.tls != "false") return std::nullopt;
    } else if (arg == "-addr") {
      auto v = next();
      if (!v || v->empty()) return std::nullopt;
      s.addr = *v;
    } else if (arg == "-key") {
      auto v = next();
      if (!v || v->empty()) return std::nullopt;
      s.key = *v;
      haveKey = true;
    } else if (arg == "-v" || arg == "-p2p") {
      if (!s.mode.empty()) return std::nullopt;
      s.mode = arg == "-v" ? "visitor" : "p2p";
    } else if (arg == "-vts") {
      auto v = next();
      if (!v || !parseVisitor(*v, s)) return std::nullopt;
      haveVts = true;
    } else {
      return std::nullopt;
    }
  }
  if (s.tls.empty() || s.addr.empty()) return std::nullopt;
  bool client = haveKey && !haveVts && s.mode.empty();
  bool visitor = haveVts && !haveKey && !s.mode.empty();
  if (!client && !visitor) return std::nullopt;
  if (client) s.mode = "client";
  return s;
}

/// The first two characters of a long key, never a short one.
std::string maskKey(const std::string& key) { return (key.size() >= 8 ? key.substr(0, 2) : std::string()) + "***"; }

/// A listening TCP socket on ip:port (loopback when ip is empty); nullopt
/// after saying why not.
std::optional<asio::ip::tcp::acceptor> listenOn(asio::io_context& io, const std::string& ip, int port) {
  asio::error_code ec;
  auto address = asio::ip::make_address(ip.empty() ? "127.0.0.1" : ip, ec);
  if (ec) {
    std::fprintf(stderr, "tarnik stand-in: bad bind address %s: %s\n", ip.c_str(), ec.message().c_str());
    return std::nullopt;
  }
  asio::ip::tcp::endpoint at(address, static_cast<unsigned short>(port));
  asio::ip::tcp::acceptor acceptor(io);
  if (!acceptor.open(at.protocol(), ec) && !acceptor.set_option(asio::socket_base::reuse_address(true), ec) &&
      !acceptor.bind(at, ec) && !acceptor.listen(16, ec)) {
    return acceptor;
  }
  std::fprintf(stderr, "tarnik stand-in: listen on port %d: %s\n", port, ec.message().c_str());
  return std::nullopt;
}

void acceptLoop(asio::ip::tcp::acceptor& acceptor) {
  acceptor.async_accept([&acceptor](asio::error_code ec, asio::ip::tcp::socket conn) {
    if (ec == asio::error::operation_aborted) return;
    if (!ec) {
      asio::error_code peerError;
      auto peer = conn.remote_endpoint(peerError);
      conn.close(peerError);
      std::printf("tarnik stand-in: accepted and closed a connection from %s:%u\n", peer.address().to_string().c_str(),
                  static_cast<unsigned>(peer.port()));
      std::fflush(stdout);
    }
    acceptLoop(acceptor);
  });
}

}  // namespace

int main(int argc, char** argv) {
  auto settings = parseArgs(argc, argv);
  if (!settings) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const Settings& s = *settings;
  asio::io_context io;
  asio::signal_set stop(io, SIGINT, SIGTERM);
  stop.async_wait([&](asio::error_code, int) { io.stop(); });

  // Listen before saying anything, so whoever reads the first line can connect.
  std::optional<asio::ip::tcp::acceptor> listener;
  if (s.mode != "client") {
    listener = listenOn(io, s.bindIp, s.bindPort);
    if (!listener) return 1;
  }

  std::string line = "tarnik stand-in: mode=" + s.mode + " tls=" + s.tls + " addr=" + s.addr + " key=" + maskKey(s.key);
  if (listener)
    line += " bind=" + (s.bindIp.empty() ? std::string("127.0.0.1") : s.bindIp) + ":" + std::to_string(s.bindPort);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);

  if (listener) acceptLoop(*listener);
  io.run();

  std::printf("tarnik stand-in: stopped\n");
  std::fflush(stdout);
  return 0;
}
