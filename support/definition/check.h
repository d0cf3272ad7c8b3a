#pragma once
// A definition's health check: how to tell that a running program serves,
// not only runs. One kind per definition: a TCP connect, an HTTP GET or a
// command. Written only when set, after the six keys every definition has,
// so a definition without one keeps its bytes and older readers skip it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace definition {

struct HealthCheck {
  std::string Tcp{};                   // host:port that must take a connection
  std::string Http{};                  // http://host[:port]/path that must answer 2xx or 3xx
  std::vector<std::string> Command{};  // program and arguments that must exit with status 0
  std::chrono::milliseconds Interval{10000};
  std::chrono::milliseconds Timeout{2000};
  int Failures = 3;                        // failed checks in a row that make the program unhealthy
  std::chrono::milliseconds Grace{10000};  // after each start, before the first check
  bool Restart = false;                    // an unhealthy program is stopped and started again
  bool operator==(const HealthCheck&) const = default;
};

/// The keys, in file order; the first three name the kind.
inline constexpr std::string_view kCheckTcp = "check-tcp", kCheckHttp = "check-http", kCheckCommand = "check-command",
                                  kCheckInterval = "check-interval", kCheckTimeout = "check-timeout",
                                  kCheckFailures = "check-failures", kCheckGrace = "check-grace",
                                  kCheckRestart = "check-restart";

/// Where a check connects to: a host (a name, an IPv4 address or an IPv6
/// one without its brackets) and a port.
struct Address {
  std::string host;
  std::uint16_t port = 0;
};

/// "host:port" or "[v6]:port", port 1 to 65535.
support::Result<Address> ParseHostPort(std::string_view text);

/// An http:// address: where to connect, and the target of the request line.
struct HttpTarget {
  Address address;
  std::string hostHeader;  // host[:port] as written
  std::string path;        // "/" when none
};
support::Result<HttpTarget> ParseHttpUrl(std::string_view url);

/// "500ms", "10s", "2m"; a bare number is seconds.
support::Result<std::chrono::milliseconds> ParseDuration(std::string_view text);
/// The shortest of those forms that reads back as the same value.
std::string FormatDuration(std::chrono::milliseconds d);

/// Whether the check is complete and sound: exactly one kind, a target that
/// parses, positive times and at least one failure. The error names the key.
support::Status Validate(const HealthCheck& check);

}  // namespace definition
