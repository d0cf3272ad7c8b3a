#include "tarnik-gui/shell/http/loopback.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "support/platform/net.h"

namespace shell::http {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A request's headers and body arrive within this time of its first byte, so
// a trickle of bytes holds a thread no longer than that.
constexpr milliseconds kRequestTime{5000};
// How long a connection waits for its next request.
constexpr milliseconds kIdleTime{5000};
constexpr milliseconds kWriteTime{5000};
// How often a waiting connection looks whether the server is stopping.
constexpr int kStopCheckMs = 50;
// Headers beside the largest body.
constexpr std::size_t kMaxRequestBytes = LoopbackServer::kMaxBody + (64 << 10);
constexpr int kRequestsPerConnection = 100;
// Connections waiting to be accepted, for a page's burst of calls (httplib
// listens with room for 5, and a burst of 49 calls got resets).
constexpr int kBacklog = 511;
// A thread per connection up to this many; more wait for a free thread.
constexpr std::size_t kMaxThreads = 64;
// A refused request's unread body is read and dropped for a moment before the
// close, so that the peer reads the reply rather than a reset.
constexpr milliseconds kLinger{1000};
constexpr std::size_t kMaxLingerBytes = 1 << 20;

// Set by a handler on the connection's own thread; see EndConnectionAfterReply.
thread_local bool tEndConnection = false;

int MillisecondsUntil(Clock::time_point t) {
  auto left = std::chrono::duration_cast<milliseconds>(t - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// One accepted connection as httplib reads and writes it, under the limits
// above. A request that breaks them fails to read, and the connection ends.
class Connection final : public httplib::Stream {
 public:
  explicit Connection(socket_t sock) : sock_(sock) {}

  bool is_readable() const override {
    return pos_ < end_ || platform::WaitSocket(Native(), false, MillisecondsUntil(deadline_)) > 0;
  }
  bool is_writable() const override {
    return platform::WaitSocket(Native(), true, static_cast<int>(kWriteTime.count())) > 0;
  }

  ssize_t read(char* ptr, size_t size) override {
    if (size == 0) return 0;
    if (pos_ == end_) {
      int left = MillisecondsUntil(deadline_);
      if (left == 0 || platform::WaitSocket(Native(), false, left) <= 0) return Fail();
      long n = platform::Receive(Native(), buf_.data(), buf_.size());
      if (n < 0) return Fail();
      if (n == 0) return 0;
      pos_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
    std::size_t n = std::min({size, end_ - pos_, kMaxRequestBytes - taken_});
    if (n == 0) return Fail();  // larger than any request the server takes
    std::memcpy(ptr, buf_.data() + pos_, n);
    pos_ += n;
    taken_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    std::size_t sent = 0;
    while (sent < size) {
      if (!is_writable()) return Fail();
      long n = platform::Send(Native(), ptr + sent, size - sent);
      if (n < 0) return Fail();
      sent += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(sent);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    platform::SocketAddress(Native(), true, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    platform::SocketAddress(Native(), false, ip, port);
  }
  socket_t socket() const override { return sock_; }

  /// Waits for the next request's first byte, at most the idle time and not
  /// past a stop; then its time and size begin.
  bool AwaitRequest(const std::function<bool()>& stopping) {
    if (broken_) return false;
    if (pos_ == end_) {
      const auto until = Clock::now() + kIdleTime;
      for (;;) {
        if (stopping()) return false;
        int left = MillisecondsUntil(until);
        if (left == 0) return false;
        int ready = platform::WaitSocket(Native(), false, std::min(left, kStopCheckMs));
        if (ready < 0) return false;
        if (ready > 0) break;
      }
    }
    deadline_ = Clock::now() + kRequestTime;
    taken_ = 0;
    return true;
  }

  /// Whether a read or write failed: the connection is of no further use.
  bool Broken() const { return broken_; }

  /// Reads and drops what the peer still sends, for a moment.
  void Linger() {
    const auto until = Clock::now() + kLinger;
    std::size_t dropped = 0;
    while (dropped < kMaxLingerBytes) {
      int left = MillisecondsUntil(until);
      if (left == 0 || platform::WaitSocket(Native(), false, left) <= 0) return;
      long n = platform::Receive(Native(), buf_.data(), buf_.size());
      if (n <= 0) return;
      dropped += static_cast<std::size_t>(n);
    }
  }

 private:
  ssize_t Fail() {
    broken_ = true;
    return -1;
  }

  platform::Socket Native() const { return static_cast<platform::Socket>(sock_); }

  socket_t sock_;
  std::array<char, 16 << 10> buf_{};
  std::size_t pos_ = 0, end_ = 0;
  Clock::time_point deadline_ = Clock::now();
  std::size_t taken_ = 0;  // bytes of the current request handed to httplib
  bool broken_ = false;
};

// A thread for each connection, up to kMaxThreads. httplib's own pool has a
// fixed few threads, which slow peers or calls that run core could take up.
class ConnectionThreads final : public httplib::TaskQueue {
 public:
  ~ConnectionThreads() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard lock(mu_);
      jobs_.push_back(std::move(fn));
      if (jobs_.size() > idle_ && threads_.size() < kMaxThreads) threads_.emplace_back([this] { Loop(); });
    }
    ready_.notify_one();
  }

  /// Runs what is queued, then joins every thread.
  void shutdown() override {
    {
      std::lock_guard lock(mu_);
      closing_ = true;
    }
    ready_.notify_all();
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
  }

 private:
  void Loop() {
    std::unique_lock lock(mu_);
    for (;;) {
      ++idle_;
      ready_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
      --idle_;
      if (jobs_.empty()) return;
      auto fn = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      fn();
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;  // guarded by mu_
  std::size_t idle_ = 0;                    // guarded by mu_
  bool closing_ = false;                    // guarded by mu_
  std::vector<std::thread> threads_;        // guarded by mu_ until shutdown
};

}  // namespace

LoopbackServer::LoopbackServer() {
  new_task_queue = [] { return new ConnectionThreads; };
  set_payload_max_length(kMaxBody);
  // What the replies announce; the connections keep to it.
  set_keep_alive_max_count(kRequestsPerConnection);
  set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(kIdleTime).count());
}

LoopbackServer::~LoopbackServer() {
  socket_t sock = svr_sock_.exchange(INVALID_SOCKET);
  if (sock != INVALID_SOCKET) platform::CloseSocket(static_cast<platform::Socket>(sock));  // opened, never served
}

int LoopbackServer::Open(int port) {
  int bound = -1;
  platform::Socket listening = platform::ListenLoopback(port, kBacklog, bound);
  if (listening == platform::kNoSocket) return -1;
  auto sock = static_cast<socket_t>(listening);
  svr_sock_ = sock;
  return bound;
}

void LoopbackServer::Serve() {
  if (svr_sock_ == INVALID_SOCKET) return;
  listen_after_bind();
  // httplib closes the socket after a failed accept without forgetting it.
  svr_sock_ = INVALID_SOCKET;
}

void LoopbackServer::EndConnectionAfterReply() { tEndConnection = true; }

bool LoopbackServer::process_and_close_socket(socket_t sock) {
  platform::KeepFromChildren(static_cast<platform::Socket>(sock));
  Connection conn(sock);
  tEndConnection = false;
  for (int served = 0; served < kRequestsPerConnection && !tEndConnection; ++served) {
    if (!conn.AwaitRequest([this] { return svr_sock_ == INVALID_SOCKET; })) break;
    bool closed = false;
    bool ok = process_request(conn, served + 1 == kRequestsPerConnection, closed, nullptr);
    if (!ok || closed || conn.Broken()) break;
  }
  platform::ShutdownSending(static_cast<platform::Socket>(sock));
  if (tEndConnection) conn.Linger();
  platform::CloseSocket(static_cast<platform::Socket>(sock));
  tEndConnection = false;
  return true;
}

}  // namespace shell::http
