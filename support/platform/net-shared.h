#pragma once
// What both systems' socket code shares; included after the system's own
// socket headers.

#include <string>

namespace platform::detail {

/// Reads an IPv4 address through `name(sockaddr*, Length*)`, the system's
/// getsockname or getpeername on one socket: empty and 0 when unknown.
template <typename Length, typename Name>
void ReadAddress(Name name, std::string& ip, int& port) {
  sockaddr_in addr{};
  Length len = sizeof addr;
  char text[INET_ADDRSTRLEN] = "";
  if (name(reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET ||
      inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text) == nullptr) {
    ip.clear();
    port = 0;
    return;
  }
  ip = text;
  port = ntohs(addr.sin_port);
}

}  // namespace platform::detail
