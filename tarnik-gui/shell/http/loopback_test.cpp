// The loopback server's own bounds on real connections: what the connections
// waiting for their headers may hold together.

#include "tarnik-gui/shell/http/loopback.h"

#include <httplib.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/support/testdir.h"

namespace shell::http {
namespace {

// Peers each send most of a large header and never its end, three times the
// budget between them: the server keeps within the budget by closing those
// that have waited longest, and a request is still answered.
TEST(Loopback, LargePartialHeadersStayWithinTheBudget) {
  LoopbackServer server;
  server.Post("/call", [](const httplib::Request&, httplib::Response& r) { r.set_content("done", "text/plain"); });
  const int port = server.Open(0);
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.Serve(); });

  constexpr std::size_t kPart = 60 << 10;
  constexpr std::size_t kPeers = 3 * LoopbackServer::kHeaderBudget / kPart;
  const std::string part = "GET / HTTP/1.1\r\nX-Pad: " + std::string(kPart - 23, 'a');
  asio::io_context io;
  const asio::ip::tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port));
  std::vector<asio::ip::tcp::socket> peers;
  peers.reserve(kPeers);
  for (std::size_t i = 0; i < kPeers; ++i) {
    auto& p = peers.emplace_back(io);
    asio::error_code ec;
    p.connect(at, ec);
    ASSERT_FALSE(ec) << "peer " << i << ": " << ec.message();
    asio::write(p, asio::buffer(part), ec);
    ASSERT_FALSE(ec) << "peer " << i << ": " << ec.message();
    p.non_blocking(true);
  }
  // All that fit the budget at once may stay; every other peer is closed.
  auto closed = [&] {
    std::size_t n = 0;
    for (auto& p : peers) {
      char byte;
      asio::error_code ec;
      p.read_some(asio::buffer(&byte, 1), ec);
      if (ec != asio::error::would_block) ++n;
    }
    return n;
  };
  EXPECT_TRUE(testing_support::Eventually([&] { return closed() >= kPeers - LoopbackServer::kHeaderBudget / kPart; }));
  EXPECT_LE(server.HeaderBytesPeak(), LoopbackServer::kHeaderBudget);
  EXPECT_GT(server.HeaderBytesPeak(), LoopbackServer::kHeaderBudget / 2);  // the bytes did arrive

  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(20, 0);
  auto r = c.Post("/call", "", "text/plain");
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "done");
  EXPECT_LE(server.HeaderBytesPeak(), LoopbackServer::kHeaderBudget);

  server.Stop();
  serving.join();
}

}  // namespace
}  // namespace shell::http
