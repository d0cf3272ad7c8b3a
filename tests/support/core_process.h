#pragma once
// Running the built core as users do: one verb to completion, or the host
// in the foreground until interrupted.

#include <gtest/gtest.h>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/platform/process.h"
#include "tests/support/pipes.h"
#include "tests/support/testdir.h"

namespace testing_support {

inline const std::string kCore = std::string(TARNIK_BIN_DIR) + "/" + Program("core");

struct Output {
  std::string out, err;
  platform::Exit exit;
};

/// A started program whose two output streams are collected in the background.
class Child {
 public:
  Child(const std::string& dir, const std::string& program, std::vector<std::string> args) {
    auto out = platform::NewPipe();
    auto err = platform::NewPipe();
    outReader_ = out->Reader();
    errReader_ = err->Reader();
    auto proc = platform::Start({dir, program, std::move(args), std::nullopt}, &*out, &*err);
    EXPECT_TRUE(proc) << (proc ? "" : proc.error().Text());
    if (proc) proc_ = *proc;
    outThread_ = std::thread([this] { out_ = Drain(*outReader_); });
    errThread_ = std::thread([this] { err_ = Drain(*errReader_); });
  }
  ~Child() {
    if (proc_) {
      (void)proc_->Kill();
      Finish();
    }
  }
  platform::Process& Proc() { return *proc_; }
  /// Waits for the end and both streams.
  Output Finish() {
    Output o;
    if (!proc_) return o;
    o.exit = proc_->Wait();
    outThread_.join();
    errThread_.join();
    o.out = out_;
    o.err = err_;
    proc_.reset();
    return o;
  }

 private:
  std::shared_ptr<platform::Process> proc_;
  std::shared_ptr<platform::OutputPipe> outReader_, errReader_;
  std::thread outThread_, errThread_;
  std::string out_, err_;
};

/// Runs one core command to its end, in `dir`.
inline Output RunCore(const std::string& dir, std::vector<std::string> args, const std::string& core = kCore) {
  Child c(dir, core, std::move(args));
  return c.Finish();
}

/// A loopback port nothing listens on now, for a visitor to bind.
inline std::string FreePort() {
  asio::io_context io;
  asio::ip::tcp::acceptor a(io, {asio::ip::make_address_v4("127.0.0.1"), 0});
  return std::to_string(a.local_endpoint().port());
}

/// Whether something accepts connections on the control port.
inline bool ControlPortOpen() {
  asio::io_context io;
  asio::ip::tcp::socket s(io);
  asio::error_code ec;
  s.connect({asio::ip::make_address_v4("127.0.0.1"), 58425}, ec);
  return !ec;
}

/// core's host in the foreground on a base path of its own.
class Host {
 public:
  explicit Host(const std::string& base) : base_(base), child_(base, kCore, {"--base-path", base}) {
    ready_ = Eventually([&] { return ControlPortOpen(); }, std::chrono::seconds(20));
    EXPECT_TRUE(ready_) << "the host did not open the control channel";
  }
  /// Interrupts the host and waits for it; its output. Where no process
  /// can interrupt another (Windows), the host is ended instead.
  Output Stop() {
    if (!child_.Proc().Interrupt()) (void)child_.Proc().Kill();
    return child_.Finish();
  }
  bool Ready() const { return ready_; }

 private:
  std::string base_;
  Child child_;
  bool ready_ = false;
};

}  // namespace testing_support
