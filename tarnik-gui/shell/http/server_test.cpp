// The loopback server: who gets in with which token from which page, what
// it reads of a request, idle and slow peers, and stopping it at any moment.

#include "tarnik-gui/shell/http/server.h"

#include <zlib.h>

#include <httplib.h>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include <regex>

#include "tarnik-gui/shell/assets.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace shell::http {
namespace {

using namespace std::chrono_literals;

const std::string kSecret(32, 'a');

Server::Options opts(std::function<void()> onMinimise = {}) {
  Server::Options o;
  o.token = kSecret;
  o.onMinimise = std::move(onMinimise);
  return o;
}

class Serving {
 public:
  explicit Serving(Server::Options o) : server_(std::move(o)) {
    port_ = server_.Bind(0);
    thread_ = std::thread([this] { server_.Listen(); });
  }
  ~Serving() {
    server_.Stop();
    thread_.join();
  }
  httplib::Client Client() {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(10, 0);
    return c;
  }
  int Port() const { return port_; }
  Server& Get() { return server_; }

 private:
  Server server_;
  int port_ = 0;
  std::thread thread_;
};

std::string gunzip(const std::string& packed) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return "<no inflate>";
  std::string out;
  char buf[1 << 16];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  int r = Z_OK;
  while (r == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    r = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  }
  inflateEnd(&z);
  return r == Z_STREAM_END ? out : "<broken gzip>";
}

// The page files go out gzip-compressed once and for all, the hashed ones
// with leave to keep them; the page that names them is asked for each time.
TEST(HttpServer, PageFilesAreCompressedOnceAndCached) {
  if (!HavePages()) GTEST_SKIP() << "built without pages";
  Serving s(opts());
  auto c = s.Client();
  c.set_decompress(false);
  httplib::Headers auth{{"Authorization", "Bearer " + kSecret}, {"Accept-Encoding", "gzip, deflate, br"}};
  auto index = c.Get("/", auth);
  ASSERT_TRUE(index);
  EXPECT_EQ(index->get_header_value("Cache-Control"), "no-cache");
  std::smatch m;
  std::string html = index->get_header_value("Content-Encoding").empty() ? index->body : "";
  if (html.empty()) html = std::string(FindAsset("/index.html")->data);
  ASSERT_TRUE(std::regex_search(html, m, std::regex(R"re(/assets/[^"]+\.js)re"))) << html;
  const std::string script = m.str();
  for (int twice = 0; twice < 2; ++twice) {
    auto r = c.Get(script, auth);
    ASSERT_TRUE(r) << httplib::to_string(r.error()) << " " << twice;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Encoding"), "gzip");
    EXPECT_EQ(r->get_header_value("Cache-Control"), "private, max-age=31536000, immutable");
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_EQ(gunzip(r->body), FindAsset(script)->data);
  }
  // A client that takes no compression gets the file as it is.
  auto plain = c.Get(script, {{"Authorization", "Bearer " + kSecret}});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->get_header_value("Content-Encoding"), "");
  EXPECT_EQ(plain->body, FindAsset(script)->data);
}

TEST(HttpServer, StopBeforeOrWhileListenBeginsEndsIt) {
  // A stop that comes before the loop runs used to leave it serving for ever.
  for (int i = 0; i < 200; ++i) {
    Server server(opts());
    ASSERT_GT(server.Bind(0), 0);
    std::thread listening([&] { server.Listen(); });
    server.Stop();
    listening.join();
  }
}

TEST(HttpServer, AnAddressTokenBuysTheSecretOnceAndOpensNothingElse) {
  const std::string session = "/_tarnik/session";
  auto bearer = [](const std::string& t) { return httplib::Headers{{"Authorization", "Bearer " + t}}; };
  std::atomic<int> minimised{0};
  std::mutex mu;
  std::vector<std::string> traded;
  Server::Options o = opts([&] { ++minimised; });
  o.onTraded = [&](const std::string& t) {
    std::lock_guard lock(mu);
    traded.push_back(t);
  };
  Serving s(std::move(o));
  auto c = s.Client();
  auto once = s.Get().IssueAddressToken();
  ASSERT_TRUE(once);
  ASSERT_TRUE(std::regex_match(once->token, std::regex("[0-9a-f]{32}"))) << once->token;
  EXPECT_GT(once->deadline, std::chrono::steady_clock::now() + 9min);  // ten minutes unless set otherwise
  // The pages hold no secret: served to anyone, and no cookie set.
  for (const std::string& path : {"/?token=" + once->token, std::string("/"), std::string("/_tarnik/bridge.js")}) {
    auto page = c.Get(path);
    ASSERT_TRUE(page);
    EXPECT_NE(page->status, 401) << path;
    EXPECT_FALSE(page->has_header("Set-Cookie")) << path;
  }
  // The address's token is no key to anything but its one trade.
  struct Refused {
    const char* path;
    std::string bearer;
  } refused[] = {
      {"/runtime/WindowMinimise", once->token},
      {"/bind/components/App/AppConfig", once->token},
      {"/_tarnik/address", once->token},
      {"/_tarnik/session", kSecret.substr(1) + "b"},
      {"/_tarnik/session", ""},
  };
  for (const auto& r : refused) EXPECT_EQ(c.Post(r.path, bearer(r.bearer), "[]", "text/plain")->status, 401) << r.path;

  auto trade = c.Post(session, bearer(once->token), "", "text/plain");
  ASSERT_TRUE(trade);
  EXPECT_EQ(trade->status, 200);
  EXPECT_EQ(trade->body, kSecret);
  EXPECT_EQ(trade->get_header_value("Cache-Control"), "no-store");
  EXPECT_FALSE(trade->has_header("Set-Cookie"));
  // Spent: a second trade and every call with it are refused.
  for (const auto& r : refused) EXPECT_EQ(c.Post(r.path, bearer(r.bearer), "[]", "text/plain")->status, 401) << r.path;
  EXPECT_EQ(c.Post(session, bearer(once->token), "", "text/plain")->status, 401);
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(traded, std::vector<std::string>{once->token});
  }
  // A reload or second tab holds the secret already, and is answered with it.
  EXPECT_EQ(c.Post(session, bearer(kSecret), "", "text/plain")->body, kSecret);

  // Another page's address, asked with the secret: a fresh token, good once as well.
  auto asked = c.Post("/_tarnik/address", bearer(kSecret), "", "text/plain");
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->status, 200);
  EXPECT_EQ(asked->get_header_value("Cache-Control"), "no-store");
  ASSERT_TRUE(std::regex_match(asked->body, std::regex("[0-9a-f]{32}"))) << asked->body;
  EXPECT_NE(asked->body, once->token);
  EXPECT_EQ(c.Post("/_tarnik/address", {}, "", "text/plain")->status, 401);
  EXPECT_EQ(c.Post(session, bearer(asked->body), "", "text/plain")->body, kSecret);
  EXPECT_EQ(c.Post(session, bearer(asked->body), "", "text/plain")->status, 401);

  const std::string own = "http://127.0.0.1:" + std::to_string(s.Port());
  httplib::Headers page = bearer(kSecret);
  page.emplace("Origin", own);
  EXPECT_EQ(c.Post("/runtime/WindowMinimise", page, "", "application/json")->status, 200);
  // The secret in a cookie opens nothing, whatever else comes with it.
  EXPECT_EQ(c.Post("/runtime/WindowMinimise", {{"Cookie", "tarnik_token=" + kSecret}, {"Origin", own}}, "",
                   "application/json")
                ->status,
            401);
  EXPECT_EQ(minimised, 1);
}

TEST(HttpServer, AnAddressTokenIsVoidAfterItsDeadline) {
  Server::Options o = opts();
  o.addressLifetime = 50ms;
  Serving s(std::move(o));
  auto once = s.Get().IssueAddressToken();
  ASSERT_TRUE(once);
  while (std::chrono::steady_clock::now() <= once->deadline) std::this_thread::sleep_for(10ms);
  auto trade = s.Client().Post("/_tarnik/session", {{"Authorization", "Bearer " + once->token}}, "", "text/plain");
  ASSERT_TRUE(trade);
  EXPECT_EQ(trade->status, 401);
  EXPECT_EQ(trade->body, "unauthorized\n");
}

// A raw client: sends bytes, then reads until the server closes or `limit` passes.
std::string exchange(int port, const std::string& bytes, std::chrono::seconds limit = 20s) {
  asio::io_context io;
  asio::ip::tcp::socket sock(io);
  asio::error_code ec;
  sock.connect({asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
  if (ec) return "connect: " + ec.message();
  asio::write(sock, asio::buffer(bytes), ec);
  std::string reply;
  asio::async_read(sock, asio::dynamic_buffer(reply), [](const asio::error_code&, std::size_t) {});
  io.run_for(limit);
  return reply;
}

std::string statusLine(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

TEST(HttpServer, OnlyItsOwnPagesAndHostsChangeAnything) {
  std::atomic<int> minimised{0};
  Serving s(opts([&] { ++minimised; }));
  const std::string port = std::to_string(s.Port());
  const std::string own = "http://127.0.0.1:" + port;
  struct Case {
    const char* what;
    httplib::Headers headers;
    int status;
  } cases[] = {
      {"bearer", {{"Authorization", "Bearer " + kSecret}}, 200},
      {"bearer, own origin", {{"Authorization", "Bearer " + kSecret}, {"Origin", own}}, 200},
      {"bearer, foreign origin", {{"Authorization", "Bearer " + kSecret}, {"Origin", "http://evil.example"}}, 403},
      // A cookie is never a key, whatever vouches for the page that sends it.
      {"cookie, own origin", {{"Cookie", "tarnik_token=" + kSecret}, {"Origin", own}}, 401},
      {"cookie, own origin by name",
       {{"Cookie", "tarnik_token=" + kSecret}, {"Origin", "http://localhost:" + port}},
       401},
      {"cookie, same-origin fetch", {{"Cookie", "tarnik_token=" + kSecret}, {"Sec-Fetch-Site", "same-origin"}}, 401},
      {"cookie alone", {{"Cookie", "tarnik_token=" + kSecret}}, 401},
      {"cookie, another port", {{"Cookie", "tarnik_token=" + kSecret}, {"Origin", "http://127.0.0.1:1"}}, 403},
      {"cookie, opaque origin", {{"Cookie", "tarnik_token=" + kSecret}, {"Origin", "null"}}, 403},
      {"cookie, same-site fetch", {{"Cookie", "tarnik_token=" + kSecret}, {"Sec-Fetch-Site", "same-site"}}, 401},
      {"no token, own origin", {{"Origin", own}}, 401},
      {"bearer, rebound name", {{"Authorization", "Bearer " + kSecret}, {"Host", "evil.example:" + port}}, 403},
      {"bearer, another port", {{"Authorization", "Bearer " + kSecret}, {"Host", "127.0.0.1:1"}}, 403},
      {"bearer, no port", {{"Authorization", "Bearer " + kSecret}, {"Host", "localhost"}}, 403},
      {"bearer, localhost", {{"Authorization", "Bearer " + kSecret}, {"Host", "LocalHost:" + port}}, 200},
      {"bearer, [::1]", {{"Authorization", "Bearer " + kSecret}, {"Host", "[::1]:" + port}}, 200},
  };
  int accepted = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = s.Client().Post("/runtime/WindowMinimise", c.headers, "", "text/plain");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    if (c.status == 200) ++accepted;
  }
  EXPECT_EQ(minimised, accepted);  // a refused request did nothing
  // The pages themselves are not served under another name either.
  EXPECT_EQ(s.Client().Get("/", {{"Host", "evil.example:" + port}})->status, 403);
  EXPECT_NE(s.Client().Get("/")->status, 403);
}

TEST(HttpServer, BodiesAreReadOnlyWhenAllowedAndBounded) {
  Serving s(opts());
  const std::string host = "Host: 127.0.0.1:" + std::to_string(s.Port()) + "\r\n";
  const std::string head = "POST /runtime/WindowReload HTTP/1.1\r\n" + host;
  const std::string bearer = "Authorization: Bearer " + kSecret + "\r\n";
  struct Case {
    const char* what;
    std::string request;
    std::string status;
  } cases[] = {
      // Refused from the headers, before the gigabyte that is announced.
      {"no token, 1 GiB", head + "Content-Length: 1073741824\r\n\r\n[1,2", "HTTP/1.1 401 Unauthorized"},
      {"over 8 MiB", head + bearer + "Content-Length: 8388609\r\n\r\n[1,2", "HTTP/1.1 413 Payload Too Large"},
      {"8 MiB announced, cut short", head + bearer + "Content-Length: 8388608\r\nConnection: close\r\n\r\n[]",
       "HTTP/1.1 400 Bad Request"},
      {"no body, no length", head + bearer + "Connection: close\r\n\r\n", "HTTP/1.1 200 OK"},
      {"another method", "PUT / HTTP/1.1\r\n" + host + bearer + "Content-Length: 1073741824\r\n\r\n",
       "HTTP/1.1 405 Method Not Allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(statusLine(exchange(s.Port(), c.request)), c.status);
  }
  // A call without a length has no arguments, and the connection goes on with the next request.
  const std::string call = "POST /bind/components/App/AppConfig HTTP/1.1\r\n" + host + bearer + "\r\n";
  std::string two = exchange(s.Port(), call + head + bearer + "Content-Length: 2\r\nConnection: close\r\n\r\n[]");
  EXPECT_EQ(statusLine(two), "HTTP/1.1 200 OK") << two;
  EXPECT_NE(two.find(R"({"defaultAddress":)"), std::string::npos) << two;
  EXPECT_EQ(statusLine(two.substr(two.find("HTTP/1.1", 1))), "HTTP/1.1 200 OK") << two;
}

TEST(HttpServer, SlowClientsDoNotHoldTheServer) {
  Serving s(opts());
  // Twelve peers send a request a byte at a time, too slowly ever to finish it.
  const std::string slow =
      "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.Port()) + "\r\nX-Slow: " + std::string(100, 'a');
  constexpr int kPeers = 12;
  asio::io_context io;
  std::vector<asio::ip::tcp::socket> peers;
  peers.reserve(kPeers);
  for (int i = 0; i < kPeers; ++i) {
    auto& p = peers.emplace_back(io);
    p.connect({asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(s.Port())});
    asio::write(p, asio::buffer(slow.data(), 1));
    p.non_blocking(true);
  }
  std::atomic<int> cut{0};
  std::thread trickle([&] {
    std::vector<bool> ended(kPeers, false);
    for (std::size_t at = 1; at < slow.size() && cut < kPeers; ++at) {
      std::this_thread::sleep_for(300ms);
      for (int i = 0; i < kPeers; ++i) {
        if (ended[i]) continue;
        char buf[512];
        asio::error_code ec;
        std::size_t n = peers[i].read_some(asio::buffer(buf), ec);
        // An answer (a 400) or the end: the server cut the request off.
        if (n > 0 || (ec && ec != asio::error::would_block)) {
          ended[i] = true;
          ++cut;
          continue;
        }
        asio::write(peers[i], asio::buffer(slow.data() + at, 1), ec);
      }
    }
  });
  // Meanwhile a real request is answered.
  httplib::Client c("127.0.0.1", s.Port());
  c.set_connection_timeout(20, 0);
  c.set_read_timeout(20, 0);
  auto r = c.Post("/runtime/WindowReload", {{"Authorization", "Bearer " + kSecret}}, "", "text/plain");
  trickle.join();
  ASSERT_TRUE(r) << "no answer while slow peers were connected";
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(cut, kPeers);  // and each slow one was cut off before it could finish
}

TEST(HttpServer, ABurstOfCallsIsAnsweredWhole) {
  Serving s(opts());
  constexpr int kCalls = 60;
  std::atomic<int> answered{0};
  std::vector<std::thread> calls;
  for (int i = 0; i < kCalls; ++i) {
    calls.emplace_back([&] {
      auto r = s.Client().Post("/runtime/WindowReload", {{"Authorization", "Bearer " + kSecret}}, "", "text/plain");
      if (r && r->status == 200) ++answered;
    });
  }
  for (auto& t : calls) t.join();
  EXPECT_EQ(answered, kCalls);
}

}  // namespace
}  // namespace shell::http
