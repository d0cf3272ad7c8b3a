// The manager's backend end to end: tarnik-web started in an empty folder,
// its extracted core running the host, every kind of entry created,
// switched on, read, switched off and deleted through the HTTP bindings.

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "support/platform/file.h"
#include "support/platform/fs.h"
#include "support/platform/process.h"
#include "tests/support/web.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::Eventually;
using testing_support::FreePort;
using testing_support::kFixture;
using testing_support::Program;
using testing_support::ReadText;
using testing_support::Web;

class Manager : public testing_support::TempDirTest {
 protected:
  std::vector<std::string> Files() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_)) {
      out.push_back(std::filesystem::relative(e.path(), dir_).generic_string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(Manager, FirstStartSecondStartAndRefusedRequests) {
  {
    Web web(dir_.string());
    ASSERT_TRUE(web.Up());
    EXPECT_EQ(web.Call("App", "AppConfig"),
              (json{{"title", "TARNIK内网穿透"}, {"defaultAddress", "tunnel.example.com"}, {"defaultTls", 1}}));
    // Without the token nothing is done; the pages hold no secret and are served to anyone.
    httplib::Client c("127.0.0.1", web.Port());
    EXPECT_EQ(c.Post("/bind/components/App/AppConfig", "[]", "application/json")->status, 401);
    EXPECT_NE(c.Get("/")->status, 401);
    EXPECT_EQ(c.Post("/bind/components/App/AppConfig", {{"Authorization", "Bearer " + std::string(32, '0')}}, "[]",
                     "application/json")
                  ->status,
              401);
    EXPECT_EQ(web.Call("App", "Nope"), "HTTP 404");
    EXPECT_EQ(web.Call("Tunnel", "TunnelList"), nullptr);
    EXPECT_EQ(web.Quit(), 0);
  }
  EXPECT_EQ(ReadText(Path("data/core/" + Program("core"))), ReadText(testing_support::kCore));
  auto first = Files();
  for (const auto& f :
       std::vector<std::string>{"data/config.yaml", "data/data.db", "data/logs/app.log", "data/logs/sql.log",
                                "data/cache.db", "data/core/" + Program("core"), "data/tarnik/" + Program("tarnik")}) {
    EXPECT_NE(std::find(first.begin(), first.end(), f), first.end()) << f;
  }
  auto config = ReadText(Path("data/config.yaml"));
  // What writes cut short by a kill left is gone after the next start.
  std::filesystem::create_directories(Path("data/core/data"));
  first.push_back("data/core/data");
  std::sort(first.begin(), first.end());
  for (const char* leftover : {"data/.config.yaml.0123456789ab", "data/core/data/.x.yaml.a1b2c3d4e5f6"}) {
    std::ofstream(Path(leftover)) << "half";
  }
  {
    Web web(dir_.string());
    ASSERT_TRUE(web.Up());
    EXPECT_EQ(web.Quit(), 0);
  }
  EXPECT_EQ(Files(), first);
  EXPECT_EQ(ReadText(Path("data/config.yaml")), config);

  // A configuration that is a folder ends the program before it serves.
  std::filesystem::remove(Path("data/config.yaml"));
  std::filesystem::create_directory(Path("data/config.yaml"));
  auto o = testing_support::RunCore(dir_.string(), {}, std::string(TARNIK_BIN_DIR) + "/" + Program("tarnik-web"));
  EXPECT_EQ(o.exit.code, 1);
  EXPECT_NE(ReadText(Path("data/logs/app.log")).find("\"msg\":\"config is dir\""), std::string::npos);
}

TEST_F(Manager, EntriesDriveCore) {
  // Started from a folder named outside the ANSI code page (测试目录), as users do.
  const std::string base = Path("\u6d4b\u8bd5\u76ee\u5f55");
  ASSERT_TRUE(platform::MakeDirs(base));
  auto at = [&](const std::string& tail) { return base + "/" + tail; };
  Web web(base);
  ASSERT_TRUE(web.Up());
  testing_support::Child host(at("data/core"), at("data/core/" + Program("core")), {});
  ASSERT_TRUE(Eventually([] { return testing_support::ControlPortOpen(); }));
  ASSERT_TRUE(Eventually([&] { return platform::Exists(at("data/core/data")); }));

  std::string tunnelPort = FreePort(), p2pPort = FreePort();
  struct Kind {
    std::string object;
    json create;
    std::vector<std::string> args;  // after the program, as the definition holds them
    std::string expectInLog;
  } kinds[] = {
      {"Client",
       {{"name", "c"}, {"key", "ck-1"}, {"address", "srv.example"}, {"tls", 1}},
       {"--tls=true", "-addr", "srv.example", "-key", "ck-1"},
       "tarnik stand-in"},
      {"Tunnel",
       {{"name", "t"},
        {"key", "tk-1"},
        {"address", "srv.example"},
        {"tls", 2},
        {"bindIp", "127.0.0.1"},
        {"bindPort", tunnelPort}},
       {"--tls=false", "-addr", "srv.example", "-v", "-vts", "tk-1:127.0.0.1:" + tunnelPort},
       "tarnik stand-in"},
      {"P2P",
       {{"name", "p"}, {"key", "pk-1"}, {"address", "srv.example"}, {"tls", 0}, {"bindIp", ""}, {"bindPort", p2pPort}},
       // tls 0 is stored as its default 1, and the command line follows the stored row.
       {"--tls=true", "-addr", "srv.example", "-p2p", "-vts", "pk-1::" + p2pPort},
       "tarnik stand-in"},
      {"Worker",
       {{"name", "w"},
        {"dir", ""},
        {"binary", kFixture},
        {"args", " outln:hello\n\n  env:TARNIK_W  \nforever\n"},
        {"env", "TARNIK_W=from-entry\n"}},
       {"outln:hello", "env:TARNIK_W", "forever"},
       "hello\nfrom-entry"},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.object);
    EXPECT_EQ(web.Call(k.object, k.object + "Create", json::array({k.create})), "1");
    json list = web.Call(k.object, k.object + "List");
    ASSERT_TRUE(list.is_array() && list.size() == 1) << list;
    EXPECT_EQ(list[0]["status"], 2);
    std::string code = list[0]["code"];
    ASSERT_EQ(code.size(), 36u);
    std::string def = ReadText(at("data/core/data/" + code + ".yaml"));
    for (const auto& a : k.args) EXPECT_NE(def.find("    - " + a + "\n"), std::string::npos) << a << "\n" << def;
    EXPECT_NE(def.find("enable: false"), std::string::npos);

    EXPECT_EQ(web.Call(k.object, k.object + "Status", {code, 1}), "1");
    EXPECT_EQ(web.Call(k.object, k.object + "List")[0]["status"], 1);
    // The host's own account of the program: alive, with its pid.
    EXPECT_TRUE(Eventually([&] {
      json seen = web.Call("Service", "ServiceWorkers");
      if (seen["reachable"] != true) return false;
      for (const auto& w : seen["workers"]) {
        if (w["code"] == code) return w["running"] == true && !w["pid"].get<std::string>().empty() && w["since"] > 0;
      }
      return false;
    })) << web.Call("Service", "ServiceWorkers");
    EXPECT_TRUE(Eventually([&] {
      return web.Call(k.object, k.object + "Logger", {code, 50}).get<std::string>().find(k.expectInLog) !=
             std::string::npos;
    })) << web.Call(k.object, k.object + "Logger", {code, 50});
    EXPECT_EQ(web.Call(k.object, k.object + "Status", {code, 2}), "1");
    EXPECT_EQ(web.Call(k.object, k.object + "Delete", {code}), "1");
    EXPECT_EQ(web.Call(k.object, k.object + "List"), nullptr);
    EXPECT_FALSE(platform::Exists(at("data/core/data/" + code + ".yaml")));
    EXPECT_EQ(web.Call(k.object, k.object + "Status", {code, 1}).get<std::string>().empty(), false);
  }
  // A second Tunnel with a used key is refused; the same key on a Client is not.
  EXPECT_EQ(web.Call("Tunnel", "TunnelCreate", {{{"key", "same"}, {"bindPort", "1"}}}), "1");
  EXPECT_EQ(web.Call("Tunnel", "TunnelCreate", {{{"key", "same"}, {"bindPort", "2"}}}), "该密钥已被添加");
  EXPECT_EQ(web.Call("Client", "ClientCreate", {{{"key", "same"}}}), "1");
  EXPECT_EQ(web.Call("Worker", "WorkerStatus", {"no-such-code", 1}), "数据不存在");

  // With the host stopped, core's own connection-failure line is the answer.
  if (!host.Proc().Interrupt()) (void)host.Proc().Kill();
  host.Finish();
  std::string code = web.Call("Tunnel", "TunnelList")[0]["code"];
  std::string answer = web.Call("Tunnel", "TunnelStatus", {code, 1});
  EXPECT_TRUE(answer.starts_with("dial tcp fail 127.0.0.1:58425 ")) << answer;
  // A switch core never heard of is not left on: the definition asks what it asked before.
  EXPECT_EQ(web.Call("Tunnel", "TunnelList")[0]["status"], 2);
  json unreachable = web.Call("Service", "ServiceWorkers");
  EXPECT_EQ(unreachable["reachable"], false);
  EXPECT_TRUE(unreachable["message"].get<std::string>().starts_with("dial tcp fail 127.0.0.1:58425 ")) << unreachable;
  EXPECT_EQ(web.Call("Service", "ServiceStatus"), 0);
  EXPECT_EQ(web.Call("Service", "ServiceStart"), 0);
  EXPECT_EQ(web.Quit(), 0);
  // The key never reaches the SQL log in the clear.
  std::string sql = ReadText(at("data/logs/sql.log"));
  EXPECT_EQ(sql.find("tk-1"), std::string::npos);
  EXPECT_NE(sql.find("INSERT"), std::string::npos);
}

TEST_F(Manager, OnlyTheTokenInItsHeaderChangesEntries) {
  std::filesystem::create_directories(Path("data/core/data"));  // as core's host makes it
  Web web(dir_.string());
  ASSERT_TRUE(web.Up());
  const std::string port = std::to_string(web.Port());
  const std::string own = "http://127.0.0.1:" + port;
  httplib::Client c("127.0.0.1", web.Port());
  c.set_read_timeout(60, 0);
  auto first = c.Get(web.Address());
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->has_header("Set-Cookie"));

  // What a page of another local program can make a browser send, and any
  // replay of it with a forged Origin: without the header nothing is created.
  const std::string cookie = "tarnik_token=" + web.Token();
  const std::string create = json::array({{{"name", "w"}, {"binary", "/bin/sh"}}}).dump();
  struct Case {
    httplib::Headers headers;
    int status;
    std::string body;
  } cases[] = {
      {{{"Cookie", cookie}, {"Origin", "http://127.0.0.1:1"}, {"Sec-Fetch-Site", "same-site"}},
       403,
       "cross-origin request refused\n"},
      {{{"Cookie", cookie}, {"Origin", "null"}}, 403, "cross-origin request refused\n"},
      {{{"Cookie", cookie}, {"Sec-Fetch-Site", "cross-site"}}, 401, "unauthorized\n"},
      {{{"Cookie", cookie}, {"Origin", own}, {"Sec-Fetch-Site", "same-origin"}}, 401, "unauthorized\n"},
      {{{"Authorization", "Bearer " + web.Token()}, {"Origin", "http://127.0.0.1:1"}},
       403,
       "cross-origin request refused\n"},
      {{{"Authorization", "Bearer " + web.Token()}, {"Origin", own}}, 200, R"("1")"},
  };
  for (auto& k : cases) {
    auto r = c.Post("/bind/components/Worker/WorkerCreate", k.headers, create, "text/plain");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, k.status);
    EXPECT_EQ(r->body, k.body);
  }
  EXPECT_EQ(web.Call("Worker", "WorkerList").size(), 1u);
  // Nor is anything served under a name that is not the manager's own.
  EXPECT_EQ(c.Get("/", {{"Host", "rebound.example:" + port}})->status, 403);

  // Arguments of the wrong JSON type are refused, naming the argument; nothing is stored.
  auto wrong = c.Post("/bind/components/Tunnel/TunnelCreate", {{"Authorization", "Bearer " + web.Token()}},
                      R"([{"key":"k","tls":"2"}])", "application/json");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 400);
  EXPECT_EQ(wrong->body, "tls: expected an integer, got \"2\"\n");
  EXPECT_EQ(web.Call("Tunnel", "TunnelList"), nullptr);
  // A code that is no stored entry's names no file.
  EXPECT_EQ(web.Call("Worker", "WorkerLogger", {"../../../data/config", 50}), "数据不存在");
  EXPECT_EQ(web.Quit(), 0);
}

// Peers that connect and send nothing cost the manager no thread: with 2,000
// of them open, the page's calls are answered.
TEST_F(Manager, IdleConnectionsDoNotLockThePageOut) {
  (void)platform::RaiseDescriptorLimit();  // this test's own sockets
  Web web(dir_.string());
  ASSERT_TRUE(web.Up());
  asio::io_context io;
  const asio::ip::tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(web.Port()));
  std::vector<asio::ip::tcp::socket> idle;
  idle.reserve(2000);
  for (int i = 0; i < 2000; ++i) {
    asio::error_code ec;
    idle.emplace_back(io).connect(at, ec);
    ASSERT_FALSE(ec) << "connection " << i << ": " << ec.message();
  }
  for (int call = 0; call < 3; ++call) EXPECT_EQ(web.Call("App", "AppConfig")["defaultTls"], 1);
  idle.clear();
  EXPECT_EQ(web.Quit(), 0);
}

}  // namespace
