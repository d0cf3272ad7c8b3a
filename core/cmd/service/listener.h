#pragma once
// The control channel's listener and its connections, all on one reactor
// thread: a connection waiting for its request line costs one descriptor and
// no thread; each request is carried out in a task of its own, and its reply
// is written back with a deadline.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "support/error.h"
#include "support/logger/logger.h"
#include "support/logger/ratelimit.h"

namespace service {

class Listener {
 public:
  using Handler = std::function<std::optional<std::string>(std::string_view line)>;

  struct Limits {
    std::size_t maxConnections = 256;  // open at once; beyond it the oldest waiting one is closed
    std::chrono::milliseconds lineWait = std::chrono::seconds(30);
    std::chrono::milliseconds writeWait = std::chrono::seconds(10);
  };

  /// The connection cap for a descriptor limit: most descriptors stay with
  /// the workers (pipes, log files) and the host's own files.
  static std::size_t MaxConnectionsFor(std::uint64_t descriptorLimit);

  Listener(logger::Logger& log, Handler handler, Limits limits);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  /// Binds and listens on the control address; the error reads
  /// "listen tcp 127.0.0.1:58425: ...".
  support::Status Open();
  /// Serves until Close, then waits for the requests being carried out and
  /// for their replies (each bounded by its write deadline).
  void Run();
  /// Ends Run: no new connection, and the ones still waiting for their line
  /// are closed. Any thread, any time after Open.
  void Close();

 private:
  struct Conn;
  struct Task {
    std::thread thread;
    std::atomic<bool> done{false};
  };

  void acceptNext();
  void onAcceptError(const asio::error_code& ec);
  void acceptLater(const asio::error_code& ec);
  void admit(asio::ip::tcp::socket sock);
  bool evictOldest();
  void onLine(const std::shared_ptr<Conn>& c, const asio::error_code& ec, std::size_t n);
  void act(const std::shared_ptr<Conn>& c, std::string line);
  void reply(const std::shared_ptr<Conn>& c, std::optional<std::string> line);
  void finish(const std::shared_ptr<Conn>& c);
  void holdSpares();
  void reapTasks(bool all);
  void warnLimited(logger::RateLimit& limit, std::string_view msg, std::vector<logger::Field> fields);

  logger::Logger& log_;
  Handler handler_;
  Limits limits_;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_{io_};
  asio::steady_timer backoff_{io_};
  bool closed_ = false;                       // reactor thread only
  std::size_t open_ = 0;                      // reactor thread only
  std::list<std::shared_ptr<Conn>> waiting_;  // oldest first; reactor thread only
  std::vector<std::intptr_t> spares_;         // descriptors held back; reactor thread only
  std::mutex tasksMu_;
  std::list<std::unique_ptr<Task>> tasks_;
  logger::RateLimit crowdLog_{5, std::chrono::minutes(1)};
  logger::RateLimit acceptLog_{5, std::chrono::minutes(1)};
  logger::RateLimit lineLog_{5, std::chrono::minutes(1)};
};

}  // namespace service
