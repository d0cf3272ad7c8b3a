#pragma once
// tarnik-web as the pages use it: started in a folder, called through its
// HTTP bindings with the token from its first line, quit through the runtime.

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "tests/support/core_process.h"

namespace testing_support {

/// tarnik-web in `dir`, with its address and token read from its first line.
class Web {
 public:
  using json = nlohmann::json;

  /// program: another copy of tarnik-web than the build's.
  explicit Web(const std::string& dir, std::string program = "") {
    if (program.empty()) program = std::string(TARNIK_BIN_DIR) + "/" + Program("tarnik-web");
    auto out = platform::NewPipe();
    auto err = platform::NewPipe();
    out_ = out->Reader();
    err_ = err->Reader();
    auto proc = platform::Start({dir, program, {}, std::nullopt}, &*out, &*err);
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
    if (std::regex_search(
            first, m, std::regex(R"(^tarnik-web listening on http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32})\n$)"))) {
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

}  // namespace testing_support
