// The page's calls while peers hold idle connections to tarnik-web: opens
// IDLE connections that send nothing, then times CALLS AppConfig calls, each
// on a connection of its own, as a page's first call after idling is.
// Usage: bench-idle PORT TOKEN IDLE CALLS
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

// Opens the idle connections and keeps them in a vector until main returns, then makes the timed
// calls one after another while they are held. A call without a 200 reply counts as failed and
// adds no time. The exit status is 0 only when no call failed.
int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: bench-idle PORT TOKEN IDLE CALLS\n");
    return 2;
  }
  const auto port = static_cast<unsigned short>(std::stoi(argv[1]));
  const std::string token = argv[2];
  const int idleCount = std::stoi(argv[3]), calls = std::stoi(argv[4]);
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0) {
    // Each idle connection holds a descriptor; raising the soft limit as far as the hard one needs
    // no privilege.
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }
  asio::io_context io;
  const asio::ip::tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), port);
  std::vector<asio::ip::tcp::socket> idle;
  idle.reserve(static_cast<std::size_t>(idleCount));
  for (int i = 0; i < idleCount; ++i) {
    asio::error_code ec;
    idle.emplace_back(io).connect(at, ec);
    if (ec) {
      std::fprintf(stderr, "idle connection %d: %s\n", i, ec.message().c_str());
      return 1;
    }
  }
  // Content-Length: 2 is the size of the body [], and Connection: close asks the server to end the
  // stream, which lets the read to the close finish.
  const std::string request =
      "POST /bind/components/App/AppConfig HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
      "\r\nAuthorization: Bearer " + token + "\r\nContent-Length: 2\r\nConnection: close\r\n\r\n[]";
  std::vector<double> ms;
  int failed = 0;
  for (int i = 0; i < calls; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    asio::ip::tcp::socket s(io);
    asio::error_code ec;
    s.connect(at, ec);
    if (!ec) asio::write(s, asio::buffer(request), ec);
    std::string reply;
    asio::read(s, asio::dynamic_buffer(reply), ec);  // to the close
    // A read to the close ends with eof in ec even when all went well, so the reply's first bytes
    // decide, not ec.
    if (!reply.starts_with("HTTP/1.1 200")) {
      ++failed;
      continue;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  auto at_ = [&](double q) {
    // With 5 times, 0.5 * 5 = 2.5 picks ms[2] and 0.99 * 5 = 4.95 picks ms[4]. The empty case is
    // taken first because size() - 1 would wrap.
    return ms.empty() ? 0.0 : ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))];
  };
  std::printf("idle %d: %zu calls answered, %d failed; median %.2f ms, p99 %.2f ms, max %.2f ms\n", idleCount,
              ms.size(), failed, at_(0.5), at_(0.99), ms.empty() ? 0.0 : ms.back());
  return failed == 0 ? 0 : 1;
}
