#include "support/platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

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

}  // namespace platform
