#include "tarnik-gui/shell/http/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace shell::http::net {
namespace {

// Retries a call that a signal cut short.
template <class F>
auto Retried(F call) {
  // errno is read only after a negative result, since a successful call may leave an older value
  // in it.
  for (;;) {
    auto r = call();
    if (r >= 0 || errno != EINTR) return r;
  }
}

}  // namespace

socket_t ListenLoopback(int port, int backlog, int& bound) {
  // Setting close-on-exec at creation leaves no gap in which another thread could start a program
  // that inherits the socket.
  int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return INVALID_SOCKET;
  // A restart may take the port again while old connections linger.
  int on = 1;
  ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(sock, backlog) != 0 ||
      ::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(sock);
    return INVALID_SOCKET;
  }
  bound = ntohs(addr.sin_port);
  return sock;
}

void KeepFromChildren(socket_t sock) {
  // F_SETFD replaces the whole flag set, so the present flags are read first and kept.
  int flags = ::fcntl(sock, F_GETFD);
  if (flags >= 0) ::fcntl(sock, F_SETFD, flags | FD_CLOEXEC);
}

int Wait(socket_t sock, bool forWrite, int ms) {
  pollfd p{sock, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
  // poll takes a negative timeout as "wait for ever"; a deadline already passed, say -5, becomes 0
  // and only looks once.
  int r = Retried([&] { return ::poll(&p, 1, ms < 0 ? 0 : ms); });
  if (r < 0) return -1;
  return r > 0 ? 1 : 0;
}

long Receive(socket_t sock, char* buf, std::size_t size) {
  return Retried([&] { return ::recv(sock, buf, size, 0); });
}

long Send(socket_t sock, const char* buf, std::size_t size) {
  // A peer that went away is an error here, not a signal that ends the program.
  return Retried([&] { return ::send(sock, buf, size, MSG_NOSIGNAL); });
}

void ShutdownSending(socket_t sock) { ::shutdown(sock, SHUT_WR); }

// Not retried after EINTR: Linux has already freed the descriptor, and a second close could hit
// one just given to another thread.
void Close(socket_t sock) { ::close(sock); }

void Address(socket_t sock, bool peer, std::string& ip, int& port) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  int r = peer ? ::getpeername(sock, reinterpret_cast<sockaddr*>(&addr), &len)
               : ::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len);
  char text[INET_ADDRSTRLEN] = "";
  if (r != 0 || addr.sin_family != AF_INET || ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text) == nullptr) {
    ip.clear();
    port = 0;
    return;
  }
  ip = text;
  port = ntohs(addr.sin_port);
}

}  // namespace shell::http::net
