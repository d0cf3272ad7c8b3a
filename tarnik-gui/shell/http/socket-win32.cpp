/*
 * Gives the loopback server its listener and connection calls on top of Winsock, which must
 * already be started with WSAStartup. Winsock's own types and SOCKET_ERROR are turned into plain
 * counts, with -1 for a failure. The caller owns each socket and ends it with Close; nothing is
 * remembered between calls.
 */
#include "tarnik-gui/shell/http/socket.h"

#include <algorithm>

namespace shell::http::net {

socket_t ListenLoopback(int port, int backlog, int& bound) {
  // The no-inherit flag acts from creation, so a program started meanwhile on another thread
  // cannot receive the handle.
  SOCKET sock = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                             WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (sock == INVALID_SOCKET) return INVALID_SOCKET;
  // No other program may bind the same port and take the connections over.
  BOOL on = TRUE;
  ::setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = ::htons(static_cast<u_short>(port));
  addr.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  // getsockname overwrites addr with the real address, which is how port 0 turns into the port the
  // system picked. On failure `bound` is left untouched.
  if (::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(sock, backlog) != 0 ||
      ::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::closesocket(sock);
    return INVALID_SOCKET;
  }
  bound = ::ntohs(addr.sin_port);
  return sock;
}

void KeepFromChildren(socket_t sock) {
  ::SetHandleInformation(reinterpret_cast<HANDLE>(sock), HANDLE_FLAG_INHERIT, 0);
}

int Wait(socket_t sock, bool forWrite, int ms) {
  WSAPOLLFD p{sock, static_cast<SHORT>(forWrite ? POLLWRNORM : POLLRDNORM), 0};
  // A negative timeout would block without end, so a passed deadline is checked once with 0.
  int r = ::WSAPoll(&p, 1, ms < 0 ? 0 : ms);
  if (r == SOCKET_ERROR) return -1;
  return r > 0 ? 1 : 0;
}

long Receive(socket_t sock, char* buf, std::size_t size) {
  // recv counts in int; the cap of 1 << 30 (1073741824) keeps a larger size_t from turning
  // negative in the cast. A short count is normal.
  int n = ::recv(sock, buf, static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
  return n == SOCKET_ERROR ? -1 : n;
}

long Send(socket_t sock, const char* buf, std::size_t size) {
  int n = ::send(sock, buf, static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
  return n == SOCKET_ERROR ? -1 : n;
}

void ShutdownSending(socket_t sock) { ::shutdown(sock, SD_SEND); }

void Close(socket_t sock) { ::closesocket(sock); }

void Address(socket_t sock, bool peer, std::string& ip, int& port) {
  sockaddr_in addr{};
  int len = sizeof addr;
  int r = peer ? ::getpeername(sock, reinterpret_cast<sockaddr*>(&addr), &len)
               : ::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len);
  char text[INET_ADDRSTRLEN] = "";
  // Only IPv4 is reported; otherwise the caller gets an empty ip and port 0.
  if (r != 0 || addr.sin_family != AF_INET || ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text) == nullptr) {
    ip.clear();
    port = 0;
    return;
  }
  ip = text;
  port = ::ntohs(addr.sin_port);
}

}  // namespace shell::http::net
