#include "support/platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "support/platform/net-shared.h"

namespace platform {

// Connections of the last run lingering in TIME_WAIT must not keep a
// restarted host from its port; a port in use by a listener still refuses.
support::Status PrepareListener(Socket socket) {
  int one = 1;
  if (::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
    return std::unexpected(support::SystemError("setsockopt", "", errno));
  }
  return {};
}

namespace {

// Retries a call that a signal cut short.
template <class F>
auto retried(F call) {
  for (;;) {
    auto r = call();
    if (r >= 0 || errno != EINTR) return r;
  }
}

}  // namespace

Socket ListenLoopback(int port, int backlog, int& bound) {
  int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return kNoSocket;
  (void)PrepareListener(sock);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(sock, backlog) != 0 ||
      ::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(sock);
    return kNoSocket;
  }
  bound = ntohs(addr.sin_port);
  return sock;
}

void KeepFromChildren(Socket sock) {
  int flags = ::fcntl(static_cast<int>(sock), F_GETFD);
  if (flags >= 0) ::fcntl(static_cast<int>(sock), F_SETFD, flags | FD_CLOEXEC);
}

int WaitSocket(Socket sock, bool forWrite, int ms) {
  pollfd p{static_cast<int>(sock), static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
  int r = retried([&] { return ::poll(&p, 1, ms < 0 ? 0 : ms); });
  if (r < 0) return -1;
  return r > 0 ? 1 : 0;
}

long Receive(Socket sock, char* buf, std::size_t size) {
  return retried([&] { return ::recv(static_cast<int>(sock), buf, size, 0); });
}

long Send(Socket sock, const char* buf, std::size_t size) {
  // A peer that went away is an error here, not a signal that ends the program.
  return retried([&] { return ::send(static_cast<int>(sock), buf, size, MSG_NOSIGNAL); });
}

void ShutdownSending(Socket sock) { ::shutdown(static_cast<int>(sock), SHUT_WR); }

void CloseSocket(Socket sock) { ::close(static_cast<int>(sock)); }

void SocketAddress(Socket sock, bool peer, std::string& ip, int& port) {
  const int fd = static_cast<int>(sock);
  detail::ReadAddress<socklen_t>(
      [&](sockaddr* a, socklen_t* n) { return peer ? ::getpeername(fd, a, n) : ::getsockname(fd, a, n); }, ip, port);
}

namespace {

// The owner's uid of the socket in the table at `table` (/proc/net/tcp or
// tcp6) whose local end is `local` and remote end is `remote`, both as the
// table writes them ("0100007F:E459").
std::optional<unsigned> tableOwner(const char* table, const std::string& local, const std::string& remote) {
  std::FILE* f = std::fopen(table, "re");
  if (f == nullptr) return std::nullopt;
  std::optional<unsigned> uid;
  char line[512];
  while (!uid && std::fgets(line, sizeof line, f) != nullptr) {
    char l[64], r[64];
    unsigned owner = 0;
    // sl local rem st tx:rx tr:when retrnsmt uid
    if (std::sscanf(line, " %*s %63s %63s %*s %*s %*s %*s %u", l, r, &owner) != 3) continue;
    if (strcasecmp(l, local.c_str()) == 0 && strcasecmp(r, remote.c_str()) == 0) uid = owner;
  }
  std::fclose(f);
  return uid;
}

// An IPv4 end as the tables write it: the address's 32 bits as the machine
// holds them, and the port, both in hexadecimal.
std::string tableEnd(const sockaddr_in& a, bool mapped) {
  char out[64];
  if (mapped) {
    // ::ffff:a.b.c.d in a dual-stack listener's table
    const unsigned char marker[4] = {0, 0, 0xFF, 0xFF};
    std::uint32_t word = 0;
    std::memcpy(&word, marker, sizeof word);
    std::snprintf(out, sizeof out, "0000000000000000%08X%08X:%04X", static_cast<unsigned>(word),
                  static_cast<unsigned>(a.sin_addr.s_addr), static_cast<unsigned>(ntohs(a.sin_port)));
  } else {
    std::snprintf(out, sizeof out, "%08X:%04X", static_cast<unsigned>(a.sin_addr.s_addr),
                  static_cast<unsigned>(ntohs(a.sin_port)));
  }
  return out;
}

}  // namespace

support::Status CheckPeerAccount(Socket connected, const std::string& ownedBy) {
  const int fd = static_cast<int>(connected);
  sockaddr_in self{}, peer{};
  socklen_t n = sizeof self, m = sizeof peer;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &n) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &m) != 0 || self.sin_family != AF_INET) {
    return std::unexpected(support::SystemError("getpeername", "", errno));
  }
  struct stat st {};
  if (::stat(ownedBy.c_str(), &st) != 0) return std::unexpected(support::SystemError("stat", ownedBy, errno));
  // The other end of our connection is the accepted socket, which carries
  // the owner of the socket that listened.
  auto owner = tableOwner("/proc/net/tcp", tableEnd(peer, false), tableEnd(self, false));
  if (!owner) owner = tableOwner("/proc/net/tcp6", tableEnd(peer, true), tableEnd(self, true));
  if (!owner) return support::Fail("the control port's listener is not in the socket table");
  if (*owner != st.st_uid && *owner != ::geteuid()) {
    return support::Fail("the control port is held by uid " + std::to_string(*owner));
  }
  return {};
}

}  // namespace platform
