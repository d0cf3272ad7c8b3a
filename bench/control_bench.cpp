// Control server throughput: CLIENTS threads each send requests of one kind
// for SECONDS, one connection per request as core cli does.
// Usage: bench-control BASE KIND CLIENTS SECONDS
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>

#include "core/pkg/common/message.h"

// Sends one pre-encoded request over and over from several threads until the time is up, then
// turns the round-trip times into a rate and percentiles. Each thread has its own io_context and
// its own latency vector, so the failure counter is the only variable they all write. The vectors
// are merged after the join, when no thread writes them any more.
int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: bench-control BASE KIND CLIENTS SECONDS\n");
    return 2;
  }
  std::stringstream token;
  token << std::ifstream(std::string(argv[1]) + "/control.token").rdbuf();
  std::string request = common::EncodeRequest({argv[2], "null", token.str()}) + "\n";
  int clients = std::stoi(argv[3]);
  auto limit = std::chrono::seconds(std::stoi(argv[4]));

  std::atomic<long> failures{0};
  std::vector<std::vector<double>> latencies(clients);
  auto begin = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      asio::io_context io;
      // The time is checked only between requests: one begun just before the limit still runs to
      // its end, and secs, taken after the join, includes it.
      while (std::chrono::steady_clock::now() - begin < limit) {
        auto t0 = std::chrono::steady_clock::now();
        asio::ip::tcp::socket s(io);
        asio::error_code ec;
        s.connect({asio::ip::make_address_v4("127.0.0.1"), 58425}, ec);
        if (!ec) asio::write(s, asio::buffer(request), ec);
        asio::streambuf buf;
        if (!ec) asio::read_until(s, buf, '\n', ec);
        // ec carries the first error past the later steps, so a failed exchange adds to failures
        // and leaves no latency sample.
        if (ec) {
          ++failures;
          continue;
        }
        latencies[c].push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      }
    });
  }
  for (auto& t : threads) t.join();
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  if (all.empty()) {
    std::printf("%s x%d: no answers (%ld failures)\n", argv[2], clients, failures.load());
    return 1;
  }
  std::sort(all.begin(), all.end());
  // Rounds down to an index: with 100 samples the median is at 0.5 * 99 = 49.5, so all[49], and
  // p99 at 98.01, so all[98].
  auto at = [&](double q) { return all[static_cast<std::size_t>(q * (all.size() - 1))]; };
  std::printf("%s with %d client(s): %.0f requests/s, latency median %.2f ms, p99 %.2f ms, max %.2f ms, %ld failures\n",
              argv[2], clients, all.size() / secs, at(0.5), at(0.99), all.back(), failures.load());
  return 0;
}
