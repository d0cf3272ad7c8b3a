#include "tarnik-gui/shell/http/loopback.h"

#include <algorithm>
#include <array>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/platform/memory.h"
#include "support/platform/net.h"
#include "support/platform/process.h"

namespace shell::http {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using tcp = asio::ip::tcp;

// How long a connection waits for the first byte of its next request.
constexpr milliseconds kIdleTime{5000};
// A request's headers arrive within this time of its first byte, and its body
// within this time of its headers, so a trickle of bytes holds nothing longer.
constexpr milliseconds kRequestTime{5000};
constexpr milliseconds kWriteTime{5000};
// The most a request's headers may take.
constexpr std::size_t kMaxHeaderBytes = 64 << 10;
static_assert(LoopbackServer::kHeaderBudget >= 64 * kMaxHeaderBytes);
// Once this many header bytes have been let go, the heap's free memory goes
// back to the OS: a flood of large headers leaves no large process behind.
constexpr std::size_t kReturnAfter = 1 << 20;
// Headers beside the largest body.
constexpr std::size_t kMaxRequestBytes = LoopbackServer::kMaxBody + kMaxHeaderBytes;
constexpr int kRequestsPerConnection = 100;
// Connections waiting to be accepted, for a page's burst of calls (a backlog
// of 5 gave a burst of 49 calls resets).
constexpr int kBacklog = 511;
// Requests handled at once; more wait for a free thread.
constexpr std::size_t kMaxThreads = 64;
// After an accept failed for want of descriptors.
constexpr milliseconds kAcceptBackoff{50};
// A refused request's unread body is read and dropped for a moment before the
// close, so that the peer reads the reply rather than a reset.
constexpr milliseconds kLinger{1000};
constexpr std::size_t kMaxLingerBytes = 1 << 20;

// Set by a handler on the connection's own thread; see EndConnectionAfterReply.
thread_local bool tEndConnection = false;

int millisecondsUntil(Clock::time_point t) {
  auto left = std::chrono::duration_cast<milliseconds>(t - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// Where a request's headers end in what has arrived, or npos.
std::size_t headersEnd(std::string_view bytes) {
  auto crlf = bytes.find("\r\n\r\n");
  if (crlf != std::string_view::npos) return crlf + 4;
  auto lf = bytes.find("\n\n");
  return lf == std::string_view::npos ? lf : lf + 2;
}

// One connection as httplib reads and writes it while a thread handles its
// request, under the limits above. It starts with what the event loop read
// (the headers at least). A request that breaks the limits fails to read, and
// the connection ends.
class Connection final : public httplib::Stream {
 public:
  Connection(socket_t sock, std::string pending)
      : sock_(sock), pending_(std::move(pending)), deadline_(Clock::now() + kRequestTime) {}

  bool is_readable() const override {
    return pos_ < pending_.size() || platform::WaitSocket(native(), false, millisecondsUntil(deadline_)) > 0;
  }
  bool is_writable() const override {
    return platform::WaitSocket(native(), true, static_cast<int>(kWriteTime.count())) > 0;
  }

  ssize_t read(char* ptr, size_t size) override {
    if (size == 0) return 0;
    if (pos_ == pending_.size()) {
      int left = millisecondsUntil(deadline_);
      if (left == 0 || platform::WaitSocket(native(), false, left) <= 0) return fail();
      long n = platform::Receive(native(), chunk_.data(), chunk_.size());
      if (n < 0) return fail();
      if (n == 0) return 0;
      pending_.assign(chunk_.data(), static_cast<std::size_t>(n));
      pos_ = 0;
    }
    std::size_t n = std::min({size, pending_.size() - pos_, kMaxRequestBytes - taken_});
    if (n == 0) return fail();  // larger than any request the server takes
    std::memcpy(ptr, pending_.data() + pos_, n);
    pos_ += n;
    taken_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    std::size_t sent = 0;
    while (sent < size) {
      if (!is_writable()) return fail();
      long n = platform::Send(native(), ptr + sent, size - sent);
      if (n < 0) return fail();
      sent += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(sent);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    platform::SocketAddress(native(), true, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    platform::SocketAddress(native(), false, ip, port);
  }
  socket_t socket() const override { return sock_; }

  /// Whether the next request's headers are already here (a pipelined
  /// request); its time and size then begin.
  bool NextRequestHere() {
    if (headersEnd(std::string_view(pending_).substr(pos_)) == std::string_view::npos) return false;
    deadline_ = Clock::now() + kRequestTime;
    taken_ = 0;
    return true;
  }
  /// What arrived and was not read yet.
  std::string TakePending() { return pending_.substr(pos_); }

  /// Whether a read or write failed: the connection is of no further use.
  bool Broken() const { return broken_; }

  /// Reads and drops what the peer still sends, for a moment.
  void Linger() {
    const auto until = Clock::now() + kLinger;
    std::size_t dropped = 0;
    while (dropped < kMaxLingerBytes) {
      int left = millisecondsUntil(until);
      if (left == 0 || platform::WaitSocket(native(), false, left) <= 0) return;
      long n = platform::Receive(native(), chunk_.data(), chunk_.size());
      if (n <= 0) return;
      dropped += static_cast<std::size_t>(n);
    }
  }

 private:
  ssize_t fail() {
    broken_ = true;
    return -1;
  }

  platform::Socket native() const { return static_cast<platform::Socket>(sock_); }

  socket_t sock_;
  std::string pending_;
  std::size_t pos_ = 0;
  std::array<char, 16 << 10> chunk_{};
  Clock::time_point deadline_;
  std::size_t taken_ = 0;  // bytes of the current request handed to httplib
  bool broken_ = false;
};

// Threads for requests whose headers are in, up to kMaxThreads, made as
// needed and kept until Shutdown.
class RequestThreads {
 public:
  ~RequestThreads() { Shutdown(); }

  void Run(std::function<void()> fn) {
    {
      std::lock_guard lock(mu_);
      jobs_.push_back(std::move(fn));
      if (jobs_.size() > idle_ && threads_.size() < kMaxThreads) threads_.emplace_back([this] { loop(); });
    }
    ready_.notify_one();
  }

  /// Runs what is queued, then joins every thread.
  void Shutdown() {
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
  void loop() {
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
  std::vector<std::thread> threads_;        // guarded by mu_ until Shutdown
};

// A connection between requests. The event loop owns it while it waits for
// headers; a request thread owns it while its request is handled.
struct Conn {
  explicit Conn(tcp::socket s) : sock(std::move(s)), timer(sock.get_executor()) {}
  tcp::socket sock;
  asio::steady_timer timer;
  std::string pending;   // bytes of the next request read so far
  std::size_t held = 0;  // of the header budget, while waiting: pending's allocation
  std::array<char, 4096> chunk{};
  int served = 0;
  bool waiting = false;
  std::list<std::shared_ptr<Conn>>::iterator pos;
};

}  // namespace

struct LoopbackServer::Impl {
  explicit Impl(LoopbackServer& s) : owner(s) {}

  LoopbackServer& owner;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  asio::steady_timer backoff{io};
  std::size_t maxWaiting = 16;
  std::list<std::shared_ptr<Conn>> waiting;  // oldest first; event loop only
  std::size_t headerBytes = 0;               // held by the waiting; event loop only
  std::size_t released = 0;                  // since the heap was last returned; event loop only
  std::atomic<std::size_t> headerPeak{0};
  // Last, so its threads end before the loop they hand connections back to.
  RequestThreads threads;

  void acceptNext() {
    acceptor.async_accept([this](const asio::error_code& ec, tcp::socket sock) {
      if (!acceptor.is_open()) return;
      if (ec) {
        // Out of descriptors: the connection that has waited longest gives its back.
        if (ec == asio::error::no_descriptors || ec.value() == ENFILE) evictOldest();
        backoff.expires_after(kAcceptBackoff);
        backoff.async_wait([this](const asio::error_code& err) {
          if (!err && acceptor.is_open()) acceptNext();
        });
        return;
      }
      platform::KeepFromChildren(static_cast<platform::Socket>(sock.native_handle()));
      await(std::make_shared<Conn>(std::move(sock)));
      acceptNext();
    });
  }

  bool evictOldest() {
    if (waiting.empty()) return false;
    drop(waiting.front());
    return true;
  }

  void drop(const std::shared_ptr<Conn>& c) {
    if (c->waiting) {
      waiting.erase(c->pos);
      c->waiting = false;
    }
    // Its handlers may keep it a while yet: its bytes go now.
    released += c->held;
    account(c, 0);
    std::string().swap(c->pending);
    if (released >= kReturnAfter) {
      released = 0;
      platform::ReturnFreeMemory();
    }
    asio::error_code ignored;
    c->timer.cancel();
    c->sock.close(ignored);
  }

  // Waits, on the event loop, for the headers of the connection's next request.
  void await(const std::shared_ptr<Conn>& c) {
    // Idle peers must not lock out the page: the one that has waited longest makes room.
    if (waiting.size() >= maxWaiting) evictOldest();
    c->waiting = true;
    c->pos = waiting.insert(waiting.end(), c);
    account(c, heldBy(c->pending));
    if (!withinBudget(c)) return;
    if (headersEnd(c->pending) != std::string::npos) return handOver(c);  // pipelined
    armTimer(c, c->pending.empty() ? kIdleTime : kRequestTime);
    readMore(c);
  }

  void armTimer(const std::shared_ptr<Conn>& c, milliseconds after) {
    c->timer.expires_after(after);
    c->timer.async_wait([this, c](const asio::error_code& err) {
      if (!err && c->waiting) drop(c);  // too slow: its read ends with an error
    });
  }

  void readMore(const std::shared_ptr<Conn>& c) {
    c->sock.async_read_some(asio::buffer(c->chunk), [this, c](const asio::error_code& ec, std::size_t n) {
      if (!c->waiting) return;  // dropped meanwhile
      if (ec) return drop(c);   // closed, broken, or the server stops
      const bool first = c->pending.empty();
      if (!append(c, n)) return;  // it gave way to the budget
      if (headersEnd(c->pending) != std::string::npos) return handOver(c);
      if (c->pending.size() > kMaxHeaderBytes) return drop(c);
      if (first) armTimer(c, kRequestTime);
      readMore(c);
    });
  }

  // What a string's bytes take of the heap: none while they fit in the string itself.
  static std::size_t heldBy(const std::string& s) {
    static const std::size_t inPlace = std::string().capacity();
    return s.capacity() > inPlace ? s.capacity() : 0;
  }

  void account(const std::shared_ptr<Conn>& c, std::size_t held) {
    headerBytes = headerBytes - c->held + held;
    c->held = held;
  }

  // Keeps what the waiting connections hold within the budget: the one that
  // has waited longest among those holding bytes gives way, until it fits.
  // False when `c` itself gave way.
  bool withinBudget(const std::shared_ptr<Conn>& c) {
    while (headerBytes > LoopbackServer::kHeaderBudget) {
      auto oldest = std::find_if(waiting.begin(), waiting.end(), [](const auto& w) { return w->held > 0; });
      if (oldest == waiting.end()) break;
      const std::shared_ptr<Conn> gone = *oldest;
      drop(gone);
      if (gone == c) return false;
    }
    if (headerBytes > headerPeak.load(std::memory_order_relaxed)) headerPeak.store(headerBytes);
    return true;
  }

  // Adds the chunk just read to c's bytes. Room is made before the string
  // grows, and it grows by as much as it is charged for. False when c gave way.
  bool append(const std::shared_ptr<Conn>& c, std::size_t n) {
    std::string& p = c->pending;
    if (p.size() + n > p.capacity()) {
      const std::size_t want =
          std::max({p.size() + n, std::min(2 * p.capacity(), kMaxHeaderBytes + c->chunk.size()), std::size_t{64}});
      account(c, want);
      if (!withinBudget(c)) return false;
      std::string grown;
      grown.reserve(want);
      grown.append(p);
      p.swap(grown);
      account(c, heldBy(p));
    }
    p.append(c->chunk.data(), n);
    return true;
  }

  void handOver(const std::shared_ptr<Conn>& c) {
    waiting.erase(c->pos);
    c->waiting = false;
    account(c, 0);  // its bytes go to the request's thread
    c->timer.cancel();
    threads.Run([this, c] { handle(c); });
  }

  // On a request thread: the requests whose headers are here, then back to
  // the event loop to wait for the next one, or closed.
  void handle(const std::shared_ptr<Conn>& c) {
    asio::error_code ignored;
    c->sock.native_non_blocking(false, ignored);  // the reads below wait with a deadline of their own
    Connection conn(c->sock.native_handle(), std::move(c->pending));
    c->pending.clear();
    tEndConnection = false;
    bool keep = true;
    for (;;) {
      bool closed = false;
      const bool last = ++c->served >= kRequestsPerConnection;
      bool ok = owner.process_request(conn, last, closed, nullptr);
      if (!ok || closed || last || conn.Broken() || tEndConnection) {
        keep = false;
        break;
      }
      if (!conn.NextRequestHere()) break;
    }
    if (keep) {
      c->pending = conn.TakePending();
      asio::post(io, [this, c] { await(c); });
      return;
    }
    const auto native = static_cast<platform::Socket>(c->sock.native_handle());
    platform::ShutdownSending(native);
    if (tEndConnection) conn.Linger();
    tEndConnection = false;
    c->sock.close(ignored);
  }
};

std::size_t LoopbackServer::MaxWaitingFor(std::uint64_t descriptorLimit) {
  // The rest stays with the request threads, the database, logs and core's pipes.
  constexpr std::uint64_t kReserved = 256, kLow = 16, kHigh = 4096;
  std::uint64_t share = descriptorLimit > kReserved ? (descriptorLimit - kReserved) / 2 : 0;
  return static_cast<std::size_t>(std::clamp(share, kLow, kHigh));
}

LoopbackServer::LoopbackServer() : impl_(std::make_unique<Impl>(*this)) {
  set_payload_max_length(kMaxBody);
  // What the replies announce; the connections keep to it.
  set_keep_alive_max_count(kRequestsPerConnection);
  set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(kIdleTime).count());
}

LoopbackServer::~LoopbackServer() { svr_sock_ = INVALID_SOCKET; }

int LoopbackServer::Open(int port) {
  // Idle peers are held up to a share of the descriptors: take all the system lets us have.
  impl_->maxWaiting = MaxWaitingFor(platform::RaiseDescriptorLimit());
  tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port));
  auto& a = impl_->acceptor;
  asio::error_code ec;
  a.open(at.protocol(), ec);
  if (!ec && !platform::PrepareListener(static_cast<platform::Socket>(a.native_handle()))) ec = asio::error::fault;
  if (!ec) a.bind(at, ec);
  if (!ec) a.listen(kBacklog, ec);
  if (ec) {
    asio::error_code ignored;
    a.close(ignored);
    return -1;
  }
  platform::KeepFromChildren(static_cast<platform::Socket>(a.native_handle()));
  // httplib writes a response body only while this names a socket; the acceptor owns it.
  svr_sock_ = static_cast<socket_t>(a.native_handle());
  return a.local_endpoint().port();
}

void LoopbackServer::Serve() {
  auto& m = *impl_;
  if (!m.acceptor.is_open()) return;
  m.acceptNext();
  m.io.run();  // returns at once when Stop came first
  asio::error_code ignored;
  m.acceptor.close(ignored);
  m.backoff.cancel();
  for (auto& c : std::list<std::shared_ptr<Conn>>(m.waiting)) m.drop(c);
  // Requests being handled finish and are answered; their connections end
  // with the loop's handlers, which never run now.
  m.threads.Shutdown();
}

void LoopbackServer::Stop() {
  svr_sock_ = INVALID_SOCKET;  // bodies being written stop
  impl_->io.stop();
}

void LoopbackServer::EndConnectionAfterReply() { tEndConnection = true; }

std::size_t LoopbackServer::HeaderBytesPeak() const { return impl_->headerPeak.load(); }

}  // namespace shell::http
