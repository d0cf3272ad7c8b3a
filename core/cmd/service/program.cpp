#include "core/cmd/service/program.h"

#include <filesystem>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>

#include "core/cmd/service/connection.h"
#include "core/cmd/service/definitions.h"
#include "core/global/global.h"
#include "core/pkg/common/message.h"
#include "core/pkg/worker/registry.h"
#include "support/platform/fs.h"
#include "support/platform/paths.h"
#include "support/platform/random.h"

namespace service {

program::program(std::vector<std::string> a) : args(std::move(a)) {}

program::~program() {
  if (runThread_.joinable()) runThread_.join();
  for (auto& t : starters_) {
    if (t.joinable()) t.join();
  }
}

support::Status program::Start() {
  runThread_ = std::thread(&program::run, this);
  return {};
}

support::Status program::Stop() {
  std::function<void()> closeListener;
  {
    std::unique_lock lock(mu_);
    loadedCv_.wait(lock, [&] { return loaded_; });
    stopping_ = true;
    closeListener = stopFunc;
  }
  if (closeListener) closeListener();
  if (runThread_.joinable()) runThread_.join();
  // Requests being served finish first, so none starts a worker after the
  // workers have been stopped; connections still waiting for their line end now.
  reapConnections(true);
  for (auto& t : starters_) {
    if (t.joinable()) t.join();
  }
  worker::Range([](const std::string&, const std::shared_ptr<worker::Service>& w) { w->Stop(); });
  return {};
}

void program::run() {
  const std::string& base = global::BasePath();
  log_ = logger::NewLogger({"console", base + "/logs/core.log"}, "info", 5, 30, 5, true);
  worker::SetLogger(log_);
  std::error_code ec;
  std::filesystem::create_directories(base + "/data", ec);
  LoadDefinitions(base + "/data", *log_, starters_);

  // Only holders of this token (root, or whoever may read the base folder's
  // token file) may use the control channel.
  bool haveToken = false;
  if (auto token = platform::RandomToken(32)) {
    token_ = *token;
    if (auto written = platform::WriteSecretFile(base + "/control.token", token_); written) {
      haveToken = true;
    } else {
      log_->Error("write token fail", {logger::Err(written.error())});
    }
  } else {
    log_->Error("write token fail", {logger::Err(token.error())});
  }
  {
    std::lock_guard lock(mu_);
    loaded_ = true;
  }
  loadedCv_.notify_all();
  if (haveToken) listen();
}

void program::listen() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io);
  asio::ip::tcp::endpoint at(asio::ip::make_address_v4(common::kControlHost), common::kControlPort);
  asio::error_code ec;
  if (!acceptor.open(at.protocol(), ec)) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(at, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    log_->Error("listen fail", {logger::String("error", "listen tcp " + std::string(common::kControlHost) + ":" +
                                                           std::to_string(common::kControlPort) + ": " + ec.message())});
    return;
  }
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    stopFunc = [&] { asio::post(io, [&] { acceptor.close(); }); };
  }
  std::function<void()> acceptNext = [&] {
    auto conn = std::make_shared<Connection>();
    acceptor.async_accept(conn->sock, [&, conn](const asio::error_code& err) {
      if (!acceptor.is_open()) return;  // closed by Stop: accepting ends
      if (!err) serve(conn);            // other accept errors are skipped
      acceptNext();
    });
  };
  acceptNext();
  io.run();
  std::lock_guard lock(mu_);
  stopFunc = nullptr;
}

void program::serve(std::shared_ptr<Connection> conn) {
  std::lock_guard lock(mu_);
  if (stopping_) return;
  reapConnections(false);
  conn->task = std::thread([this, conn] {
    handlerConnect(*this, *conn);
    conn->done = true;
  });
  conns_.push_back(std::move(conn));
}

// Joins finished connection tasks; with `all`, cuts short the ones still
// waiting for their request and joins every one. `all` is called without the lock.
void program::reapConnections(bool all) {
  std::list<std::shared_ptr<Connection>> finished;
  {
    std::unique_lock lock(mu_, std::defer_lock);
    if (all) lock.lock();
    for (auto it = conns_.begin(); it != conns_.end();) {
      if (all || (*it)->done) {
        if (all) (*it)->io.stop();
        finished.push_back(std::move(*it));
        it = conns_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : finished) {
    if (c->task.joinable()) c->task.join();
  }
}

support::Result<platform::service::Definition> NewService(std::vector<std::string> args) {
  auto exe = platform::ExecutablePath();
  if (!exe) return std::unexpected(exe.error());
  return platform::service::Definition{kServiceName, *exe, std::move(args)};
}

}  // namespace service
