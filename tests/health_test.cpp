// Health checks through the real host: a connect, a GET and a command, each
// answering, failing and too slow, and what the status says of them.

#include <asio/read_until.hpp>
#include <asio/write.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>

#include "support/platform/file.h"
#include "support/platform/fs.h"
#include "tests/support/core_process.h"
#include "tests/support/host_test.h"
#include "tests/support/os.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Eventually;
using testing_support::kFixture;
using testing_support::ReadText;

// A loopback HTTP server whose answer the test sets: a status, or none at all.
class Responder {
 public:
  Responder() : acceptor_(io_, {asio::ip::make_address_v4("127.0.0.1"), 0}) {
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~Responder() {
    io_.stop();
    thread_.join();
  }
  std::string Port() const { return std::to_string(acceptor_.local_endpoint().port()); }
  std::atomic<int> status{200};  // 0: read the request and never answer

 private:
  void accept() {
    acceptor_.async_accept([this](const asio::error_code& ec, asio::ip::tcp::socket s) {
      if (ec) return;
      auto sock = std::make_shared<asio::ip::tcp::socket>(std::move(s));
      auto request = std::make_shared<std::string>();
      asio::async_read_until(
          *sock, asio::dynamic_buffer(*request), "\r\n\r\n",
          [this, sock, request](const asio::error_code& rec, std::size_t) {
            if (rec) return;
            const int answer = status;
            if (answer == 0) return held_.push_back(sock);
            auto reply =
                std::make_shared<std::string>("HTTP/1.1 " + std::to_string(answer) + " X\r\nContent-Length: 0\r\n\r\n");
            asio::async_write(*sock, asio::buffer(*reply), [sock, reply](const asio::error_code&, std::size_t) {});
          });
      accept();
    });
  }

  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::vector<std::shared_ptr<asio::ip::tcp::socket>> held_;  // the loop's alone
  std::thread thread_;
};

class Health : public testing_support::HostTest {
 protected:
  // The status record of one program.
  nlohmann::json Status(const std::string& name) {
    auto list = nlohmann::json::parse(Cli({"--json"}), nullptr, false);
    if (list.is_array()) {
      for (const auto& w : list) {
        if (w["Name"] == name + ".yaml") return w;
      }
    }
    return nlohmann::json::object();
  }

  // Waits until the program's record passes `ok`; the last record read either way.
  nlohmann::json Await(const std::string& name, const std::function<bool(const nlohmann::json&)>& ok) {
    nlohmann::json last;
    Eventually([&] { return ok(last = Status(name)); }, 30s);
    return last;
  }

  void Define(const std::string& name, const std::string& check) {
    ASSERT_TRUE(platform::MakeDirs(Path("data")));
    std::ofstream(Path("data/" + name + ".yaml"))
        << "binary: " << kFixture << "\nargs:\n    - forever\nenable: true\n" + check;
  }
};

bool Says(const nlohmann::json& w, const std::string& health) { return w.value("Health", "") == health; }

// A connect check with restarts: the port closes, the program is restarted
// once the stated failures are counted, with the reason kept, and is healthy
// again once the port takes connections.
TEST_F(Health, AConnectCheckRestartsAProgramWhosePortClosedAndKeepsTheReason) {
  asio::io_context io;
  auto listener = std::make_unique<asio::ip::tcp::acceptor>(io);
  const auto open = [&](unsigned short port) {
    listener = std::make_unique<asio::ip::tcp::acceptor>(io);
    listener->open(asio::ip::tcp::v4());
    listener->set_option(asio::socket_base::reuse_address(true));
    listener->bind({asio::ip::make_address_v4("127.0.0.1"), port});
    listener->listen();
    return listener->local_endpoint().port();
  };
  const std::string port = std::to_string(open(0));
  const std::string target = "127.0.0.1:" + port;
  testing_support::Host host(dir_.string());
  ASSERT_TRUE(host.Ready());
  ASSERT_EQ(Cli({"new", "--name", "tun", "--binary", kFixture, "--args", "forever", "--enable", "--check-tcp", target,
                 "--check-interval", "200ms", "--check-timeout", "2s", "--check-failures", "2", "--check-grace", "0s",
                 "--check-restart"}),
            "success\n");
  // What the request carried is what the definition holds.
  EXPECT_NE(ReadText(Path("data/tun.yaml"))
                .find("enable: true\ncheck-tcp: " + target +
                      "\ncheck-interval: 200ms\ncheck-timeout: 2s\ncheck-failures: 2\ncheck-grace: 0s\n"
                      "check-restart: true\n"),
            std::string::npos)
      << ReadText(Path("data/tun.yaml"));

  auto w = Await("tun", [](const auto& s) { return Says(s, "healthy"); });
  EXPECT_TRUE(Says(w, "healthy")) << w;
  EXPECT_GT(w.value("HealthAt", 0), 0) << w;
  EXPECT_EQ(w.value("Restarts", -1), 0) << w;

  listener.reset();
  w = Await("tun", [](const auto& s) { return s.value("Restarts", 0) >= 1 && s.value("Phase", "") == "running"; });
  // Started again, it stays unhealthy until a check passes.
  EXPECT_TRUE(Says(w, "unhealthy")) << w;
  const std::string reason = w.value("HealthReason", "");
  EXPECT_TRUE(reason.starts_with("health check failed: connect " + target + ": ")) << w;
  EXPECT_EQ(w.value("LastExit", ""), reason) << "the restart says why the run ended: " << w;
  EXPECT_NE(ReadText(Path("logs/core.log")).find("\"worker is unhealthy\""), std::string::npos);

  open(static_cast<unsigned short>(std::stoi(port)));
  w = Await("tun", [](const auto& s) { return Says(s, "healthy"); });
  EXPECT_TRUE(Says(w, "healthy")) << w;
  EXPECT_EQ(w.value("HealthReason", "?"), "") << w;
  EXPECT_EQ(w.value("LastExit", ""), reason) << w;
  // The wide table names the verdict beside the phase.
  EXPECT_NE(Cli({"--wide"}).find("| running | healthy |"), std::string::npos);
  host.Stop();
}

// A GET check: 2xx passes, another status fails with it, and an answer that
// never comes is cut at the timeout. Without restarts the program runs on.
TEST_F(Health, AGetCheckTellsAStatusAndASilenceApart) {
  Responder web;
  const std::string url = "http://127.0.0.1:" + web.Port() + "/health";
  Define("api",
         "check-http: " + url + "\ncheck-interval: 200ms\ncheck-timeout: 300ms\ncheck-failures: 1\ncheck-grace: 0s\n");
  testing_support::Host host(dir_.string());
  ASSERT_TRUE(host.Ready());
  auto w = Await("api", [](const auto& s) { return Says(s, "healthy"); });
  EXPECT_TRUE(Says(w, "healthy")) << w;

  web.status = 503;
  w = Await("api", [](const auto& s) { return Says(s, "unhealthy"); });
  EXPECT_EQ(w.value("HealthReason", ""), "health check failed: GET " + url + ": status 503") << w;

  web.status = 0;
  w = Await("api", [](const auto& s) { return s.value("HealthReason", "").ends_with("no answer within 300ms"); });
  EXPECT_EQ(w.value("HealthReason", ""), "health check failed: GET " + url + ": no answer within 300ms") << w;
  EXPECT_EQ(w.value("Phase", ""), "running") << w;
  EXPECT_EQ(w.value("Restarts", -1), 0) << w;

  web.status = 302;
  w = Await("api", [](const auto& s) { return Says(s, "healthy"); });
  EXPECT_TRUE(Says(w, "healthy")) << w;
  host.Stop();
}

// A command check passes on exit status 0, fails with the status otherwise,
// and one that runs too long is ended at the timeout.
TEST_F(Health, ACommandCheckPassesOnZeroAndIsEndedAtItsTimeout) {
  // Under Wine a program takes a while to start: the checks meant to answer get time to.
  const auto settings = [](const char* timeout) {
    return "check-interval: 200ms\ncheck-timeout: " + std::string(timeout) + "\ncheck-failures: 1\ncheck-grace: 0s\n";
  };
  const std::string pidMark = Path("slow-check.pid");
  Define("good", "check-command:\n    - " + kFixture + "\n    - exit:0\n" + settings("20s"));
  Define("bad", "check-command:\n    - " + kFixture + "\n    - exit:3\n" + settings("20s"));
  Define("slow",
         "check-command:\n    - " + kFixture + "\n    - mark:" + pidMark + "\n    - sleep:60000\n" + settings("500ms"));
  testing_support::Host host(dir_.string());
  ASSERT_TRUE(host.Ready());
  auto w = Await("good", [](const auto& s) { return Says(s, "healthy"); });
  EXPECT_TRUE(Says(w, "healthy")) << w;
  w = Await("bad", [](const auto& s) { return Says(s, "unhealthy"); });
  EXPECT_EQ(w.value("HealthReason", ""), "health check failed: command " + kFixture + ": exit status 3") << w;
  w = Await("slow", [](const auto& s) { return Says(s, "unhealthy"); });
  EXPECT_EQ(w.value("HealthReason", ""), "health check failed: command " + kFixture + ": no answer within 500ms") << w;
  // A slow look is ended at its timeout, not left running beside the next.
  std::vector<std::string> marks;
  ASSERT_TRUE(Eventually([&] { return (marks = testing_support::Lines(ReadText(pidMark))).size() >= 2; }));
  EXPECT_TRUE(Eventually([&] { return !platform::ProcessMemory(std::stoi(marks.front())); })) << marks.front();
  host.Stop();
}

}  // namespace
