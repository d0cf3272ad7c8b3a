#pragma once
// tarnik-web as the pages use it: started in a folder, its printed address's
// one-time token traded for the run's secret, called through its HTTP
// bindings with that secret, quit through the runtime.

#include <httplib.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>

#include "tests/support/core_process.h"

namespace testing_support {

/// tarnik-web in `dir`, with its address read from its first line.
class Web {
 public:
  using json = nlohmann::json;

  struct Options {
    std::string program;  // another copy of tarnik-web than the build's
    std::vector<std::string> args;
    std::optional<std::vector<std::string>> env;  // nullopt: ours
  };

  explicit Web(const std::string& dir, std::string program = "") : Web(dir, Options{std::move(program), {}, {}}) {}
  Web(const std::string& dir, Options o) {
    if (o.program.empty()) o.program = std::string(TARNIK_BIN_DIR) + "/" + Program("tarnik-web");
    auto out = platform::NewPipe();
    auto err = platform::NewPipe();
    out_ = out->Reader();
    err_ = err->Reader();
    auto proc = platform::Start({dir, o.program, o.args, o.env}, &*out, &*err);
    EXPECT_TRUE(proc) << (proc ? "" : proc.error().Text());
    if (!proc) return;
    proc_ = *proc;
    std::string first;
    char c;
    while (first.find('\n') == std::string::npos) {
      auto n = out_->Read(std::span<char>(&c, 1));
      if (!n || *n == 0) break;
      first += c;
    }
    keep(first);
    drainOut_ = std::thread([this] { keepAll(*out_); });
    drainErr_ = std::thread([this] { keepAll(*err_); });
    std::smatch m;
    if (std::regex_search(
            first, m, std::regex(R"(^tarnik-web listening on http://127\.0\.0\.1:(\d+)/(\?token=([0-9a-f]{32}))?)"))) {
      port_ = std::stoi(m[1]);
      if (m[3].matched) {
        EXPECT_TRUE(Trade(m[3])) << first;
      }
    }
  }
  ~Web() { Quit(); }
  bool Up() const { return port_ > 0; }
  int Port() const { return port_; }
  /// The run's secret, once an address token has been traded for it.
  const std::string& Token() const { return token_; }
  /// Trades an address token for the secret, as the page does; whether it bought it.
  bool Trade(const std::string& addressToken) {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(60, 0);
    auto r = c.Post("/_tarnik/session", {{"Authorization", "Bearer " + addressToken}}, "", "text/plain");
    if (!r || r->status != 200) return false;
    token_ = r->body;
    return true;
  }
  /// A fresh address for another page, as a path: "/?token=...".
  std::string Address() {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(60, 0);
    auto r = c.Post("/_tarnik/address", {{"Authorization", "Bearer " + token_}}, "", "text/plain");
    EXPECT_TRUE(r && r->status == 200);
    return r && r->status == 200 ? "/?token=" + r->body : "";
  }
  /// Everything it has printed so far, both streams.
  std::string Printed() {
    std::lock_guard lock(mu_);
    return printed_;
  }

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
    auto r = c.Post("/runtime/Quit", {{"Authorization", "Bearer " + token_}}, "", "application/json");
    // Without the secret (nothing traded yet) it is ended as a terminal would end it.
    if ((!r || r->status != 200) && !proc_->Interrupt()) (void)proc_->Kill();
    if (!proc_->WaitFor(std::chrono::seconds(60))) (void)proc_->Kill();
    int code = proc_->Wait().code;
    drainOut_.join();
    drainErr_.join();
    proc_.reset();
    return code;
  }

 private:
  void keep(std::string_view text) {
    std::lock_guard lock(mu_);
    printed_.append(text);
  }
  void keepAll(platform::OutputPipe& p) {
    char buf[4096];
    for (;;) {
      auto n = p.Read(buf);
      if (!n || *n == 0) return;
      keep(std::string_view(buf, *n));
    }
  }

  std::shared_ptr<platform::Process> proc_;
  std::shared_ptr<platform::OutputPipe> out_, err_;
  std::thread drainOut_, drainErr_;
  std::mutex mu_;
  std::string printed_;
  int port_ = 0;
  std::string token_;
};

}  // namespace testing_support
