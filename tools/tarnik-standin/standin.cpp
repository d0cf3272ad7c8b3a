// A stand-in for the tunnel client, packed into the manager when no real
// build of it is supplied. It understands the client's two command lines,
// says what it was given (the key masked), and, as a visitor, listens on its
// local address and closes every connection it accepts. It never connects
// anywhere. SIGINT or SIGTERM ends it with exit status 0.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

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
std::string maskKey(const std::string& key) {
  return (key.size() >= 8 ? key.substr(0, 2) : std::string()) + "***";
}

// The signal handler only writes to this pipe; the main loop polls it.
int gWake[2] = {-1, -1};

void onSignal(int) {
  int saved = errno;
  char b = 1;
  (void)!::write(gWake[1], &b, 1);
  errno = saved;
}

bool installHandlers() {
  if (::pipe2(gWake, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  return ::sigaction(SIGINT, &sa, nullptr) == 0 && ::sigaction(SIGTERM, &sa, nullptr) == 0;
}

/// A listening TCP socket on ip:port (loopback when ip is empty), or -1.
int listenOn(const std::string& ip, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  int rc = ::getaddrinfo(ip.empty() ? "127.0.0.1" : ip.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    std::fprintf(stderr, "tarnik stand-in: bad bind address %s: %s\n", ip.c_str(), ::gai_strerror(rc));
    return -1;
  }
  int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  bool ok = fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 &&
            ::bind(fd, found->ai_addr, found->ai_addrlen) == 0 && ::listen(fd, 16) == 0;
  int err = errno;
  ::freeaddrinfo(found);
  if (!ok) {
    std::fprintf(stderr, "tarnik stand-in: listen on port %d: %s\n", port, std::strerror(err));
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

std::string peerText(const sockaddr_storage& peer, socklen_t len) {
  char host[NI_MAXHOST] = "?", serv[NI_MAXSERV] = "?";
  ::getnameinfo(reinterpret_cast<const sockaddr*>(&peer), len, host, sizeof host, serv,
                sizeof serv, NI_NUMERICHOST | NI_NUMERICSERV);
  return std::string(host) + ":" + serv;
}

}  // namespace

int main(int argc, char** argv) {
  auto settings = parseArgs(argc, argv);
  if (!settings) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const Settings& s = *settings;
  if (!installHandlers()) {
    std::perror("tarnik stand-in: signals");
    return 1;
  }

  // Listen before saying anything, so whoever reads the first line can connect.
  int listener = -1;
  if (s.mode != "client") {
    listener = listenOn(s.bindIp, s.bindPort);
    if (listener < 0) return 1;
  }

  std::string line = "tarnik stand-in: mode=" + s.mode + " tls=" + s.tls + " addr=" + s.addr +
                     " key=" + maskKey(s.key);
  if (listener >= 0)
    line += " bind=" + (s.bindIp.empty() ? std::string("127.0.0.1") : s.bindIp) + ":" +
            std::to_string(s.bindPort);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);

  for (;;) {
    pollfd fds[2] = {{gWake[0], POLLIN, 0}, {listener, POLLIN, 0}};
    int n = ::poll(fds, listener >= 0 ? 2 : 1, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::perror("tarnik stand-in: poll");
      return 1;
    }
    if (fds[0].revents & POLLIN) break;
    if (listener >= 0 && (fds[1].revents & POLLIN)) {
      sockaddr_storage peer{};
      socklen_t len = sizeof peer;
      int conn = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
      if (conn < 0) continue;
      ::close(conn);
      std::printf("tarnik stand-in: accepted and closed a connection from %s\n", peerText(peer, len).c_str());
      std::fflush(stdout);
    }
  }

  if (listener >= 0) ::close(listener);
  std::printf("tarnik stand-in: stopped\n");
  std::fflush(stdout);
  return 0;
}
