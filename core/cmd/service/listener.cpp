#include "core/cmd/service/listener.h"

#include <algorithm>

#include <asio/post.hpp>
#include <asio/read_until.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>

#include "core/pkg/common/message.h"
#include "support/platform/net.h"
#include "support/platform/process.h"

namespace service {

using namespace std::chrono_literals;
using asio::ip::tcp;

namespace {

// After a failed accept (out of descriptors, most often), a pause before the
// next, so the loop never spins.
constexpr auto kAcceptBackoff = 100ms;
// Descriptors held back from everything else, each given up to accept a
// client when the workers have used up the limit, so `core cli` is answered.
constexpr std::size_t kSpares = 8;

}  // namespace

struct Listener::Conn {
  explicit Conn(tcp::socket s) : sock(std::move(s)), timer(sock.get_executor()) {}
  tcp::socket sock;
  asio::streambuf buf{common::kMaxLine};
  asio::steady_timer timer;
  std::list<std::shared_ptr<Conn>>::iterator pos;  // in waiting_, while waiting
  bool waiting = false;
  bool done = false;
  std::string out;
};

std::size_t Listener::MaxConnectionsFor(std::uint64_t descriptorLimit) {
  constexpr std::uint64_t kReserved = 128, kLow = 16, kHigh = 512;
  std::uint64_t share = descriptorLimit > kReserved ? (descriptorLimit - kReserved) / 4 : 0;
  return static_cast<std::size_t>(std::clamp(share, kLow, kHigh));
}

Listener::Listener(logger::Logger& log, Handler handler, Limits limits)
    : log_(log), handler_(std::move(handler)), limits_(limits) {}

Listener::~Listener() {
  reapTasks(true);
  for (auto spare : spares_) platform::ReleaseSpareDescriptor(spare);
}

support::Status Listener::Open() {
  const std::string address = std::string(common::kControlHost) + ":" + std::to_string(common::kControlPort);
  tcp::endpoint at(asio::ip::make_address_v4(common::kControlHost), common::kControlPort);
  asio::error_code ec;
  std::string why;
  if (!acceptor_.open(at.protocol(), ec)) {
    if (auto prepared = platform::PrepareListener(static_cast<platform::Socket>(acceptor_.native_handle()));
        !prepared) {
      why = prepared.error().Text();
    }
  }
  if (!ec && why.empty()) acceptor_.bind(at, ec);
  if (!ec && why.empty()) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec && why.empty()) why = ec.message();
  if (why.empty()) {
    holdSpares();
    return {};
  }
  asio::error_code ignored;
  acceptor_.close(ignored);
  return support::Fail("listen tcp " + address + ": " + why);
}

void Listener::Run() {
  asio::post(io_, [this] {
    if (!closed_) acceptNext();
  });
  io_.run();
  reapTasks(true);
}

void Listener::Close() {
  asio::post(io_, [this] {
    closed_ = true;
    asio::error_code ignored;
    acceptor_.close(ignored);
    backoff_.cancel();
    // Connections still waiting for their line end now; requests being
    // carried out finish and get their reply.
    for (auto& c : std::list<std::shared_ptr<Conn>>(waiting_)) c->sock.close(ignored);
  });
}

void Listener::acceptNext() {
  acceptor_.async_accept([this](const asio::error_code& ec, tcp::socket sock) {
    if (closed_ || !acceptor_.is_open()) return;
    if (ec) return onAcceptError(ec);
    admit(std::move(sock));
    acceptNext();
  });
}

void Listener::onAcceptError(const asio::error_code& ec) {
  // Out of descriptors. The system says so to any accept at the limit, even
  // with nobody connecting, so room is made only once a client is really
  // there: a spare is given up, or else the oldest connection still waiting
  // gives its back, and the accept is tried again at once. (Making room at
  // the first failure closed clients that had just connected and not yet
  // sent their line.)
  if (ec == asio::error::no_descriptors || ec.value() == ENFILE) {
    acceptor_.async_wait(tcp::acceptor::wait_read, [this](const asio::error_code& err) {
      if (closed_ || !acceptor_.is_open()) return;
      if (err) return acceptLater(err);
      if (!spares_.empty()) {
        platform::ReleaseSpareDescriptor(spares_.back());
        spares_.pop_back();
      } else if (!evictOldest()) {
        return acceptLater(asio::error::no_descriptors);
      }
      warnLimited(acceptLog_, "out of descriptors, one given up to accept a client",
                  {logger::String("error", asio::error_code(asio::error::no_descriptors).message())});
      acceptNext();
    });
    return;
  }
  acceptLater(ec);
}

void Listener::acceptLater(const asio::error_code& ec) {
  warnLimited(acceptLog_, "accept fail", {logger::String("error", ec.message())});
  backoff_.expires_after(kAcceptBackoff);
  backoff_.async_wait([this](const asio::error_code& err) {
    if (!err && !closed_) acceptNext();
  });
}

void Listener::admit(tcp::socket sock) {
  if (open_ >= limits_.maxConnections) {
    // Idle connections must not lock out a real client: the oldest one still
    // waiting for its line makes room. When every one is being served, the
    // newcomer is turned away.
    bool room = evictOldest();
    warnLimited(crowdLog_,
                room ? "too many control connections, oldest waiting one closed"
                     : "too many control connections, new one closed",
                {logger::Int("limit", static_cast<std::int64_t>(limits_.maxConnections))});
    if (!room) {
      asio::error_code ignored;
      sock.close(ignored);
      return;
    }
  }
  auto c = std::make_shared<Conn>(std::move(sock));
  ++open_;
  c->waiting = true;
  c->pos = waiting_.insert(waiting_.end(), c);
  c->timer.expires_after(limits_.lineWait);
  c->timer.async_wait([c](const asio::error_code& err) {
    if (err) return;  // the line came first
    asio::error_code ignored;
    c->sock.close(ignored);  // no full line in time: the read ends with an error
  });
  asio::async_read_until(c->sock, c->buf, '\n',
                         [this, c](const asio::error_code& ec, std::size_t n) { onLine(c, ec, n); });
}

bool Listener::evictOldest() {
  if (waiting_.empty()) return false;
  auto oldest = waiting_.front();
  waiting_.pop_front();
  oldest->waiting = false;
  asio::error_code ignored;
  oldest->sock.close(ignored);  // its read ends with an error and finishes it
  return true;
}

void Listener::onLine(const std::shared_ptr<Conn>& c, const asio::error_code& ec, std::size_t n) {
  c->timer.cancel();
  if (c->waiting) {
    waiting_.erase(c->pos);
    c->waiting = false;
  }
  if (ec) {
    if (ec == asio::error::not_found) {
      warnLimited(lineLog_, "request line too long",
                  {logger::Int("limit", static_cast<std::int64_t>(common::kMaxLine))});
    }
    return finish(c);  // closed, broken or too slow before a line feed: no reply
  }
  if (closed_) return finish(c);
  const auto data = c->buf.data();  // the iterators point into this sequence object
  act(c, std::string(asio::buffers_begin(data), asio::buffers_begin(data) + static_cast<long>(n) - 1));
}

void Listener::act(const std::shared_ptr<Conn>& c, std::string line) {
  reapTasks(false);
  auto task = std::make_unique<Task>();
  Task* t = task.get();
  // The guard keeps Run going until the reply has been handed back.
  auto work = asio::make_work_guard(io_);
  t->thread = std::thread([this, c, t, work = std::move(work), line = std::move(line)]() mutable {
    auto answer = handler_(line);
    asio::post(io_, [this, c, answer = std::move(answer)]() mutable { reply(c, std::move(answer)); });
    work.reset();
    t->done = true;
  });
  std::lock_guard lock(tasksMu_);
  tasks_.push_back(std::move(task));
}

void Listener::reply(const std::shared_ptr<Conn>& c, std::optional<std::string> line) {
  if (!line) return finish(c);
  c->out = std::move(*line);
  // A client that does not read its reply cannot hold the connection for ever.
  c->timer.expires_after(limits_.writeWait);
  c->timer.async_wait([c](const asio::error_code& err) {
    if (err) return;
    asio::error_code ignored;
    c->sock.close(ignored);
  });
  asio::async_write(c->sock, asio::buffer(c->out), [this, c](const asio::error_code&, std::size_t) {
    c->timer.cancel();
    finish(c);  // write errors are ignored: the connection is closed all the same
  });
}

void Listener::finish(const std::shared_ptr<Conn>& c) {
  if (c->done) return;
  c->done = true;
  asio::error_code ignored;
  c->sock.shutdown(tcp::socket::shutdown_both, ignored);
  c->sock.close(ignored);
  --open_;
  holdSpares();
}

void Listener::holdSpares() {
  while (spares_.size() < kSpares) {
    auto spare = platform::HoldSpareDescriptor();
    if (spare < 0) return;
    spares_.push_back(spare);
  }
}

// Joins the finished request tasks; with `all`, every one (they all finish).
void Listener::reapTasks(bool all) {
  std::list<std::unique_ptr<Task>> finished;
  {
    std::lock_guard lock(tasksMu_);
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      if (all || (*it)->done) {
        finished.push_back(std::move(*it));
        it = tasks_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& t : finished) {
    if (t->thread.joinable()) t->thread.join();
  }
}

void Listener::warnLimited(logger::RateLimit& limit, std::string_view msg, std::vector<logger::Field> fields) {
  std::int64_t dropped = 0;
  if (!limit.Allow(dropped)) return;
  fields.push_back(logger::Int("suppressed", dropped));
  log_.Warn(msg, std::move(fields));
}

}  // namespace service
