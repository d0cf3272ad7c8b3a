// The loopback server: who gets in with which token, and stopping it at any moment.

#include "tarnik-gui/shell/http/server.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace shell::http {
namespace {

const std::string kSecret(32, 'a');
const std::string kOnce(32, 'b');

Server::Options Opts(std::string addressToken = "", std::function<void()> onMinimise = {}) {
  Server::Options o;
  o.token = kSecret;
  o.addressToken = std::move(addressToken);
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

 private:
  Server server_;
  int port_ = 0;
  std::thread thread_;
};

TEST(HttpServer, StopBeforeOrWhileListenBeginsEndsIt) {
  // A stop that comes before the loop runs used to leave it serving for ever.
  for (int i = 0; i < 200; ++i) {
    Server server(Opts());
    ASSERT_GT(server.Bind(0), 0);
    std::thread listening([&] { server.Listen(); });
    server.Stop();
    listening.join();
  }
}

TEST(HttpServer, AddressTokensAndTheCookie) {
  std::atomic<int> minimised{0};
  {
    // The window's server: the address's token is good for one visit.
    Serving s(Opts(kOnce, [&] { ++minimised; }));
    auto c = s.Client();
    auto first = c.Get("/?token=" + kOnce);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 303);
    EXPECT_EQ(first->get_header_value("Location"), "/");
    EXPECT_EQ(first->get_header_value("Set-Cookie"), "tarnik_token=" + kSecret + "; Path=/; HttpOnly; SameSite=Strict");
    EXPECT_EQ(c.Get("/?token=" + kOnce)->status, 401);
    EXPECT_EQ(c.Get("/?token=" + kSecret)->status, 401);  // the secret is never taken from an address here

    httplib::Headers cookie{{"Cookie", "other=1; tarnik_token=" + kSecret}};
    EXPECT_NE(c.Get("/", cookie)->status, 401);
    EXPECT_EQ(c.Post("/runtime/WindowMinimise", cookie, "", "application/json")->status, 200);
    EXPECT_EQ(minimised, 1);
    EXPECT_EQ(c.Post("/runtime/WindowMinimise", {{"Authorization", "Bearer " + kOnce}}, "", "application/json")->status,
              401);
  }
  {
    // tarnik-web: its printed address may be visited again; minimise has no window to act on.
    Serving s(Opts());
    auto c = s.Client();
    for (int visit = 0; visit < 2; ++visit) {
      auto page = c.Get("/?token=" + kSecret);
      ASSERT_TRUE(page);
      EXPECT_NE(page->status, 401);
      EXPECT_EQ(page->get_header_value("Set-Cookie").rfind("tarnik_token=" + kSecret + ";", 0), 0u);
    }
    EXPECT_EQ(c.Get("/?token=" + kOnce)->status, 401);
    EXPECT_EQ(c.Post("/runtime/WindowMinimise", {{"Authorization", "Bearer " + kSecret}}, "", "application/json")->status,
              200);
  }
}

}  // namespace
}  // namespace shell::http
