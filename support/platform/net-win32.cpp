#include "support/platform/net.h"

#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, which it needs.
#include <iphlpapi.h>

#include <algorithm>
#include <optional>
#include <vector>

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

namespace {

// The process that owns the TCP connection from `local` to `remote`, both
// as getsockname gives them; nullopt when the table does not hold it, 0 when
// it holds it without an owner (Wine's table names none).
std::optional<DWORD> connectionOwner(const sockaddr_in& local, const sockaddr_in& remote) {
  std::vector<char> buf;
  ULONG size = 0;
  DWORD got = ERROR_INSUFFICIENT_BUFFER;
  for (int tries = 0; got == ERROR_INSUFFICIENT_BUFFER && tries < 4; ++tries) {
    buf.resize(size + 4096);
    size = static_cast<ULONG>(buf.size());
    got = ::GetExtendedTcpTable(buf.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
  }
  if (got != NO_ERROR) return std::nullopt;
  const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buf.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_TCPROW_OWNER_PID& row = table->table[i];
    if (row.dwLocalAddr == local.sin_addr.s_addr && static_cast<u_short>(row.dwLocalPort) == local.sin_port &&
        row.dwRemoteAddr == remote.sin_addr.s_addr && static_cast<u_short>(row.dwRemotePort) == remote.sin_port) {
      return row.dwOwningPid;
    }
  }
  return std::nullopt;
}

// A token's TOKEN_USER; empty when unknown.
std::vector<char> tokenUser(HANDLE token) {
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<char> buf(size);
  if (size == 0 || !::GetTokenInformation(token, TokenUser, buf.data(), size, &size)) return {};
  return buf;
}

// LocalSystem, this process's own account, or a member of Administrators.
bool trustedAccount(DWORD pid) {
  win32::Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return false;
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(process.Get(), TOKEN_QUERY | TOKEN_DUPLICATE, &raw)) return false;
  win32::Handle token(raw);
  auto theirs = tokenUser(token.Get());
  if (theirs.empty()) return false;
  PSID their = reinterpret_cast<TOKEN_USER*>(theirs.data())->User.Sid;
  if (::IsWellKnownSid(their, WinLocalSystemSid)) return true;
  HANDLE ownRaw = nullptr;
  if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &ownRaw)) {
    win32::Handle own(ownRaw);
    auto mine = tokenUser(own.Get());
    if (!mine.empty() && ::EqualSid(their, reinterpret_cast<TOKEN_USER*>(mine.data())->User.Sid)) return true;
  }
  HANDLE impersonation = nullptr;
  if (!::DuplicateToken(token.Get(), SecurityIdentification, &impersonation)) return false;
  win32::Handle dup(impersonation);
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD sidSize = sizeof sid;
  BOOL member = FALSE;
  return ::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &sidSize) &&
         ::CheckTokenMembership(dup.Get(), sid, &member) && member;
}

}  // namespace

support::Status CheckPeerAccount(Socket connected, const std::string&) {
  const SOCKET s = socketOf(connected);
  sockaddr_in self{}, peer{};
  int n = sizeof self, m = sizeof peer;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&self), &n) != 0 ||
      ::getpeername(s, reinterpret_cast<sockaddr*>(&peer), &m) != 0 || self.sin_family != AF_INET) {
    return std::unexpected(win32::SystemError("getpeername", "", static_cast<DWORD>(::WSAGetLastError())));
  }
  // The accepting end of our connection belongs to the process that listened.
  const auto pid = connectionOwner(peer, self);
  if (!pid) return support::Fail("the control port's listener is not in the connection table");
  // Windows always names the owner (0 is its idle process, which owns none);
  // Wine names none, and runs every program as one user anyway.
  if (*pid == 0) return {};
  if (!trustedAccount(*pid)) return support::Fail("the control port is held by process " + std::to_string(*pid));
  return {};
}

}  // namespace platform
