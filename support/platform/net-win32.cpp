#include "support/platform/net.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>

#include "support/platform/util-win32.h"
#include "support/platform/net-shared.h"

namespace platform {
namespace {

SOCKET socketOf(Socket s) { return static_cast<SOCKET>(s); }

}  // namespace

// SO_REUSEADDR on Windows lets a second socket take a port in use; exclusive
// use makes a second host fail to listen, as on Linux.
support::Status PrepareListener(Socket socket) {
  BOOL one = TRUE;
  if (::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one),
                   sizeof one) != 0) {
    return std::unexpected(win32::SystemError("setsockopt", "", static_cast<DWORD>(::WSAGetLastError())));
  }
  return {};
}

Socket ListenLoopback(int port, int backlog, int& bound) {
  SOCKET sock =
      ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (sock == INVALID_SOCKET) return kNoSocket;
  // No other program may bind the same port and take the connections over.
  (void)PrepareListener(static_cast<Socket>(sock));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = ::htons(static_cast<u_short>(port));
  addr.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  if (::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(sock, backlog) != 0 ||
      ::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::closesocket(sock);
    return kNoSocket;
  }
  bound = ::ntohs(addr.sin_port);
  return static_cast<Socket>(sock);
}

void KeepFromChildren(Socket sock) { ::SetHandleInformation(reinterpret_cast<HANDLE>(sock), HANDLE_FLAG_INHERIT, 0); }

int WaitSocket(Socket sock, bool forWrite, int ms) {
  WSAPOLLFD p{socketOf(sock), static_cast<SHORT>(forWrite ? POLLWRNORM : POLLRDNORM), 0};
  int r = ::WSAPoll(&p, 1, ms < 0 ? 0 : ms);
  if (r == SOCKET_ERROR) return -1;
  return r > 0 ? 1 : 0;
}

long Receive(Socket sock, char* buf, std::size_t size) {
  int n = ::recv(socketOf(sock), buf, static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
  return n == SOCKET_ERROR ? -1 : n;
}

long Send(Socket sock, const char* buf, std::size_t size) {
  int n = ::send(socketOf(sock), buf, static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
  return n == SOCKET_ERROR ? -1 : n;
}

void ShutdownSending(Socket sock) { ::shutdown(socketOf(sock), SD_SEND); }

void CloseSocket(Socket sock) { ::closesocket(socketOf(sock)); }

void SocketAddress(Socket sock, bool peer, std::string& ip, int& port) {
  const SOCKET s = socketOf(sock);
  detail::ReadAddress<int>([&](sockaddr* a, int* n) { return peer ? ::getpeername(s, a, n) : ::getsockname(s, a, n); },
                           ip, port);
}

}  // namespace platform
