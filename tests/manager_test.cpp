// The manager's backend end to end: tarnik-web started in an empty folder,
// its extracted core running the host, every kind of entry created,
// switched on, read, switched off and deleted through the HTTP bindings.

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "tests/support/core_process.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::Eventually;
using testing_support::kFixture;
using testing_support::Program;
using testing_support::ReadText;

/// tarnik-web in `dir`, with its address and token read from its first line.
class Web {
 public:
  explicit Web(const std::string& dir) {
    auto out = platform::NewPipe();
    auto err = platform::NewPipe();
    out_ = out->Reader();
    err_ = err->Reader();
    auto proc = platform::Start({dir, std::string(TARNIK_BIN_DIR) + "/" + Program("tarnik-web"), {}, std::nullopt}, &*out, &*err);
    EXPECT_TRUE(proc);
    proc_ = *proc;
    std::string first;
    char c;
    while (first.find('\n') == std::string::npos) {
      auto n = out_->Read(std::span<char>(&c, 1));
      if (!n || *n == 0) break;
      first += c;
    }
    drain_ = std::thread([this] { rest_ = testing_support::Drain(*out_); });
    std::smatch m;
    if (std::regex_search(first, m, std::regex(R"(^tarnik-web listening on http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32})\n$)"))) {
      port_ = std::stoi(m[1]);
      token_ = m[2];
    }
  }
  ~Web() { Quit(); }
  bool Up() const { return port_ > 0; }
  int Port() const { return port_; }
  const std::string& Token() const { return token_; }

  json Call(const std::string& object, const std::string& op, json args = json::array()) {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(60, 0);
    auto r = c.Post(("/bind/components/" + object + "/" + op).c_str(), {{"Authorization", "Bearer " + token_}},
                    args.dump(), "application/json");
    if (!r || r->status != 200) return "HTTP " + std::to_string(r ? r->status : -1);
    return json::parse(r->body);
  }
  /// Quits through the page's runtime operation; the exit status.
  int Quit() {
    if (!proc_) return -1;
    httplib::Client c("127.0.0.1", port_);
    (void)c.Post("/runtime/Quit", {{"Authorization", "Bearer " + token_}}, "", "application/json");
    int code = proc_->Wait().code;
    drain_.join();
    proc_.reset();
    return code;
  }

 private:
  std::shared_ptr<platform::Process> proc_;
  std::shared_ptr<platform::OutputPipe> out_, err_;
  std::thread drain_;
  std::string rest_;
  int port_ = 0;
  std::string token_;
};

// A port nothing listens on now, for a visitor to bind.
std::string FreePort() {
  asio::io_context io;
  asio::ip::tcp::acceptor a(io, {asio::ip::make_address_v4("127.0.0.1"), 0});
  return std::to_string(a.local_endpoint().port());
}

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
    // Without the token nothing is served.
    httplib::Client c("127.0.0.1", web.Port());
    EXPECT_EQ(c.Post("/bind/components/App/AppConfig", "[]", "application/json")->status, 401);
    EXPECT_EQ(c.Get("/")->status, 401);
    EXPECT_EQ(c.Post("/bind/components/App/AppConfig", {{"Authorization", "Bearer " + std::string(32, '0')}}, "[]",
                     "application/json")->status, 401);
    EXPECT_EQ(web.Call("App", "Nope"), "HTTP 404");
    EXPECT_EQ(web.Call("Tunnel", "TunnelList"), nullptr);
    EXPECT_EQ(web.Quit(), 0);
  }
  EXPECT_EQ(ReadText(Path("data/core/" + Program("core"))), ReadText(testing_support::kCore));
  auto first = Files();
  for (const auto& f : std::vector<std::string>{"data/config.yaml", "data/data.db", "data/logs/app.log",
                                                "data/logs/sql.log", "data/cache.db", "data/core/" + Program("core"),
                                                "data/tarnik/" + Program("tarnik")}) {
    EXPECT_NE(std::find(first.begin(), first.end(), f), first.end()) << f;
  }
  auto config = ReadText(Path("data/config.yaml"));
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
  Web web(dir_.string());
  ASSERT_TRUE(web.Up());
  testing_support::Child host(Path("data/core"), Path("data/core/" + Program("core")), {});
  ASSERT_TRUE(Eventually([] { return testing_support::ControlPortOpen(); }));
  ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(Path("data/core/data")); }));

  std::string tunnelPort = FreePort(), p2pPort = FreePort();
  struct Kind {
    std::string object;
    json create;
    std::vector<std::string> args;  // after the program, as the definition holds them
    std::string expectInLog;
  } kinds[] = {
      {"Client", {{"name", "c"}, {"key", "ck-1"}, {"address", "srv.example"}, {"tls", 1}},
       {"--tls=true", "-addr", "srv.example", "-key", "ck-1"}, "tarnik stand-in"},
      {"Tunnel", {{"name", "t"}, {"key", "tk-1"}, {"address", "srv.example"}, {"tls", 2}, {"bindIp", "127.0.0.1"}, {"bindPort", tunnelPort}},
       {"--tls=false", "-addr", "srv.example", "-v", "-vts", "tk-1:127.0.0.1:" + tunnelPort}, "tarnik stand-in"},
      {"P2P", {{"name", "p"}, {"key", "pk-1"}, {"address", "srv.example"}, {"tls", 0}, {"bindIp", ""}, {"bindPort", p2pPort}},
       // tls 0 is stored as its default 1, and the command line follows the stored row.
       {"--tls=true", "-addr", "srv.example", "-p2p", "-vts", "pk-1::" + p2pPort}, "tarnik stand-in"},
      {"Worker", {{"name", "w"}, {"dir", ""}, {"binary", kFixture}, {"args", " outln:hello\n\n  env:TARNIK_W  \nforever\n"}, {"env", "TARNIK_W=from-entry\n"}},
       {"outln:hello", "env:TARNIK_W", "forever"}, "hello\nfrom-entry"},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.object);
    EXPECT_EQ(web.Call(k.object, k.object + "Create", json::array({k.create})), "1");
    json list = web.Call(k.object, k.object + "List");
    ASSERT_TRUE(list.is_array() && list.size() == 1) << list;
    EXPECT_EQ(list[0]["status"], 2);
    std::string code = list[0]["code"];
    ASSERT_EQ(code.size(), 36u);
    std::string def = ReadText(Path("data/core/data/" + code + ".yaml"));
    for (const auto& a : k.args) EXPECT_NE(def.find("    - " + a + "\n"), std::string::npos) << a << "\n" << def;
    EXPECT_NE(def.find("enable: false"), std::string::npos);

    EXPECT_EQ(web.Call(k.object, k.object + "Status", {code, 1}), "1");
    EXPECT_EQ(web.Call(k.object, k.object + "List")[0]["status"], 1);
    EXPECT_TRUE(Eventually([&] {
      return web.Call(k.object, k.object + "Logger", {code, 50}).get<std::string>().find(k.expectInLog) != std::string::npos;
    })) << web.Call(k.object, k.object + "Logger", {code, 50});
    EXPECT_EQ(web.Call(k.object, k.object + "Status", {code, 2}), "1");
    EXPECT_EQ(web.Call(k.object, k.object + "Delete", {code}), "1");
    EXPECT_EQ(web.Call(k.object, k.object + "List"), nullptr);
    EXPECT_FALSE(std::filesystem::exists(Path("data/core/data/" + code + ".yaml")));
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
  EXPECT_EQ(web.Call("Service", "ServiceStatus"), 0);
  EXPECT_EQ(web.Call("Service", "ServiceStart"), 0);
  EXPECT_EQ(web.Quit(), 0);
  // The key never reaches the SQL log in the clear.
  std::string sql = ReadText(Path("data/logs/sql.log"));
  EXPECT_EQ(sql.find("tk-1"), std::string::npos);
  EXPECT_NE(sql.find("INSERT"), std::string::npos);
}

}  // namespace
