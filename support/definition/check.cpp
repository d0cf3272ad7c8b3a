/*
 * Parses and checks the settings of a health check: socket addresses, http URLs and durations.
 * Each parser returns either a value or an error quoting the text it was given. ParseHttpUrl hands
 * its authority to ParseHostPort, adding a port first if there is none, and Validate runs both
 * parsers only for their errors, discarding the values.
 */
#include "support/definition/check.h"

#include <charconv>

namespace definition {
namespace {

bool digitsOnly(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

support::Result<Address> ParseHostPort(std::string_view text) {
  const auto bad = [&] { return support::Fail("want host:port, got \"" + std::string(text) + "\""); };
  std::string_view host, port;
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    // The size test comes before the index, so "[::1]" with no port is refused without reading
    // past the end.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return bad();
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return bad();
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    // An IPv6 address needs its brackets, or its last group reads as the port.
    if (host.find(':') != std::string_view::npos) return bad();
  }
  unsigned value = 0;
  // At most five digits keeps the number within an unsigned, so from_chars below cannot overflow
  // and its result needs no check.
  if (host.empty() || !digitsOnly(port) || port.size() > 5) return bad();
  std::from_chars(port.data(), port.data() + port.size(), value);
  if (value == 0 || value > 65535) return bad();
  return Address{std::string(host), static_cast<std::uint16_t>(value)};
}

support::Result<HttpTarget> ParseHttpUrl(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  if (!url.starts_with(kScheme)) {
    return support::Fail("want an http:// address, got \"" + std::string(url) + "\"");
  }
  std::string_view rest = url.substr(kScheme.size());
  const auto slash = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, slash);
  std::string path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (path.starts_with('?')) path.insert(0, "/");
  if (const auto hash = path.find('#'); hash != std::string::npos) path.erase(hash);
  if (authority.find('@') != std::string_view::npos || authority.empty()) {
    return support::Fail("want http://host[:port]/path, got \"" + std::string(url) + "\"");
  }
  // Nothing that would end the request line or start a header early.
  for (char c : path) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) {
      return support::Fail("the path of \"" + std::string(url) + "\" holds a blank or a control character");
    }
  }
  const bool bracketed = authority.starts_with('[');
  // Colons inside brackets belong to the address, so for a bracketed host only text after the ']'
  // counts as a port: "[::1]" becomes "[::1]:80", while "[::1]:8080" is passed on as it is.
  const auto close = authority.find(']');
  const bool hasPort = bracketed ? (close != std::string_view::npos && close + 1 < authority.size())
                                 : authority.find(':') != std::string_view::npos;
  auto address = ParseHostPort(hasPort ? std::string(authority) : std::string(authority) + ":80");
  if (!address) return support::Fail("want http://host[:port]/path, got \"" + std::string(url) + "\"");
  // The authority is kept as written, without the added ":80".
  return HttpTarget{*address, std::string(authority), path};
}

support::Result<std::chrono::milliseconds> ParseDuration(std::string_view text) {
  const auto bad = [&] {
    return support::Fail("want a time such as 500ms, 10s or 2m, got \"" + std::string(text) + "\"");
  };
  std::size_t end = 0;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  // Nine digits at most, so even 999999999 minutes fits in 64-bit milliseconds. A sign or a
  // missing number leaves end at 0 and is refused.
  if (end == 0 || end > 9) return bad();
  long long n = 0;
  std::from_chars(text.data(), text.data() + end, n);
  const std::string_view unit = text.substr(end);
  if (unit == "ms") return std::chrono::milliseconds(n);
  if (unit == "s" || unit.empty()) return std::chrono::seconds(n);
  if (unit == "m") return std::chrono::minutes(n);
  return bad();
}

// Picks the largest unit that divides evenly, so ParseDuration can read the text back without
// loss: 120000 gives "2m", 90000 gives "90s", 1500 gives "1500ms". Zero skips the minutes and
// comes out as "0s".
std::string FormatDuration(std::chrono::milliseconds d) {
  const auto ms = d.count();
  if (ms != 0 && ms % 60000 == 0) return std::to_string(ms / 60000) + "m";
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + "s";
  return std::to_string(ms) + "ms";
}

// Reports the first problem found, prefixed with the key it belongs to. The number of kinds is
// settled first, so exactly one of the three blocks after it applies.
support::Status Validate(const HealthCheck& check) {
  const int kinds = !check.Tcp.empty() + !check.Http.empty() + !check.Command.empty();
  if (kinds == 0) {
    return support::Fail(std::string("a health check needs one of ") + std::string(kCheckTcp) + ", " +
                         std::string(kCheckHttp) + " or " + std::string(kCheckCommand));
  }
  if (kinds > 1) {
    return support::Fail(std::string("a health check has one of ") + std::string(kCheckTcp) + ", " +
                         std::string(kCheckHttp) + " or " + std::string(kCheckCommand) + ", not more");
  }
  const auto named = [](std::string_view key, const support::Error& e) {
    return support::Fail(std::string(key) + ": " + e.Text());
  };
  if (!check.Tcp.empty()) {
    if (auto a = ParseHostPort(check.Tcp); !a) return named(kCheckTcp, a.error());
  }
  if (!check.Http.empty()) {
    if (auto h = ParseHttpUrl(check.Http); !h) return named(kCheckHttp, h.error());
  }
  // Only the first element, the program, must be non-empty; empty arguments after it are allowed.
  if (!check.Command.empty() && check.Command.front().empty()) {
    return named(kCheckCommand, support::Error("the program is empty"));
  }
  using std::chrono::milliseconds;
  if (check.Interval < milliseconds(100)) return named(kCheckInterval, support::Error("at least 100ms"));
  if (check.Timeout < milliseconds(10)) return named(kCheckTimeout, support::Error("at least 10ms"));
  if (check.Grace < milliseconds(0)) return named(kCheckGrace, support::Error("not below 0s"));
  if (check.Failures < 1 || check.Failures > 1000) {
    return named(kCheckFailures, support::Error("from 1 to 1000"));
  }
  return {};
}

}  // namespace definition
