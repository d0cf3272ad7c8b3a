/*
 * Repeats a worker's health check and reports each outcome: a TCP connect, a GET judged by its
 * status line, or a command judged by how it exits. A Watcher waits out the grace, then alternates
 * between one look and a pause until it is stopped. Each look is a Looker, and result, error and
 * timeout all end in its answer method, where the first one wins. The watchers share one thread,
 * and each has a strand for its timer and its looks, so only the stop flag, set from outside, has
 * to be atomic.
 */
#include "core/pkg/worker/health.h"

#include <asio/bind_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include <atomic>
#include <exception>
#include <optional>
#include <thread>

#include "support/platform/events.h"
#include "support/platform/process.h"

namespace worker::health {
namespace {

// The status line is all a GET check reads.
constexpr std::size_t kMaxStatusLine = 4096;

// One look: `done` comes once, on the strand, within the timeout, unless
// Cancel comes first. Its error says what failed ("connect
// 127.0.0.1:6000: Connection refused"). Used on the strand only.
class Looker final : public std::enable_shared_from_this<Looker> {
 public:
  Looker(const platform::events::Strand& strand, const definition::HealthCheck& check,
         std::function<void(support::Status)> done)
      : strand_(strand), timeout_(check.Timeout), timer_(strand), socket_(strand), done_(std::move(done)) {}

  // Kept apart from the constructor because shared_from_this needs a shared_ptr that already owns
  // the object. The timer starts first, so one timeout covers name lookup, connect, request and
  // reply together. Tcp goes before Http, and the command is used when both are empty. An address
  // that cannot be parsed is answered from within this call.
  void Begin(const definition::HealthCheck& check, const Place& place) {
    timer_.expires_after(timeout_);
    timer_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
      if (!ec) self->timedOut();
    });
    if (!check.Tcp.empty()) {
      what_ = "connect " + check.Tcp;
      auto address = definition::ParseHostPort(check.Tcp);
      if (!address) return fail(address.error().Text());
      connect(*address);
    } else if (!check.Http.empty()) {
      what_ = "GET " + check.Http;
      auto target = definition::ParseHttpUrl(check.Http);
      if (!target) return fail(target.error().Text());
      // A request that is not empty also tells connected to go on after the connect. It is a
      // member because the write only refers to its bytes, which must outlive this call.
      request_ = "GET " + target->path + " HTTP/1.1\r\nHost: " + target->hostHeader +
                 "\r\nUser-Agent: tarnik-health\r\nAccept: */*\r\nConnection: close\r\n\r\n";
      connect(target->address);
    } else {
      run(check.Command, place);
    }
  }

  // The callback goes first: handlers that stop aborts still run later, find done_ empty and
  // return without a report.
  void Cancel() {
    done_ = nullptr;
    stop();
  }

 private:
  void connect(const definition::Address& a) {
    asio::error_code ec;
    // The overload with an error code tells a literal address from a host name without throwing;
    // only a name needs the resolver.
    const auto ip = asio::ip::make_address(a.host, ec);
    if (!ec) {
      const asio::ip::tcp::endpoint at(ip, a.port);
      socket_.async_connect(at, [self = shared_from_this()](const asio::error_code& e) { self->connected(e); });
      return;
    }
    resolver_.emplace(strand_);
    resolver_->async_resolve(
        a.host, std::to_string(a.port),
        asio::bind_executor(strand_, [self = shared_from_this()](const asio::error_code& e,
                                                                 asio::ip::tcp::resolver::results_type found) {
          // A look that ended during the lookup must stop here: asio::async_connect opens the
          // socket again for each address it tries and would start new work after stop had closed
          // it.
          if (!self->done_) return;
          if (e) return self->fail(e.message());
          asio::async_connect(self->socket_, found, [self](const asio::error_code& ce, const asio::ip::tcp::endpoint&) {
            self->connected(ce);
          });
        }));
  }

  void connected(const asio::error_code& e) {
    if (!done_) return;
    if (e) return fail(e.message());
    if (request_.empty()) return succeed();
    asio::async_write(
        socket_, asio::buffer(request_), [self = shared_from_this()](const asio::error_code& we, std::size_t) {
          if (!self->done_) return;
          if (we) return self->fail(we.message());
          // Reading ends at the first line break. If none comes within kMaxStatusLine bytes, the
          // read completes with an error and the look fails.
          asio::async_read_until(self->socket_, asio::dynamic_buffer(self->reply_, kMaxStatusLine), "\r\n",
                                 [self](const asio::error_code& re, std::size_t n) { self->answered(re, n); });
        });
  }

  void answered(const asio::error_code& e, std::size_t n) {
    if (!done_) return;
    if (e == asio::error::eof) return fail("closed without an answer");
    if (e) return fail(e.message());
    // "HTTP/1.1 200 OK": the three digits after the first blank.
    const std::string_view line(reply_.data(), n);
    // n includes the line break, and reply_ may hold more than that. For "HTTP/1.1 200 OK" n is 17
    // and the blank is at 8, so the line needs at least 12 characters and the code is taken from 9
    // to 11.
    const auto blank = line.find(' ');
    if (!line.starts_with("HTTP/") || blank == std::string_view::npos || line.size() < blank + 4) {
      return fail("not an HTTP answer");
    }
    const std::string_view code = line.substr(blank + 1, 3);
    // The length test counts the line break too: "HTTP/1.1 2" reaches 12 characters with it, and
    // only this digit test turns it away.
    if (code.find_first_not_of("0123456789") != std::string_view::npos) return fail("not an HTTP answer");
    // A redirect counts as healthy and is not followed.
    if (code[0] == '2' || code[0] == '3') return succeed();
    fail("status " + std::string(code));
  }

  // The first element is the program, so command must not be empty; the rest are its arguments.
  void run(const std::vector<std::string>& command, const Place& place) {
    what_ = "command " + command.front();
    platform::Command cmd;
    cmd.dir = place.dir;
    cmd.program = command.front();
    cmd.args.assign(command.begin() + 1, command.end());
    cmd.env = place.env;
    cmd.group = true;
    auto started = platform::Start(cmd, nullptr, nullptr);
    if (!started) return fail(started.error().Text());
    proc_ = *started;
    platform::events::OnExit(strand_, proc_, [self = shared_from_this()](platform::Exit exit) {
      // Dropped before the outcome is passed on, because succeed and fail both go through stop,
      // which would otherwise kill a process that has already ended.
      self->proc_.reset();
      if (!self->done_) return;
      if (exit.Success()) return self->succeed();
      self->fail(exit.Text());
    });
  }

  void timedOut() {
    // Cancelling a timer does not call back a handler that is already queued as expired, so this
    // can still run after the answer.
    if (!done_) return;
    fail("no answer within " + definition::FormatDuration(timeout_));
  }

  void succeed() { answer({}); }
  void fail(const std::string& why) { answer(support::Fail(what_ + ": " + why)); }

  void answer(support::Status outcome) {
    // Taking the callback out makes the first outcome the only one, and the local copy stays valid
    // while the callback drops the watcher's hold on this look. A moved-from std::function has no
    // specified content, hence the explicit nullptr.
    auto done = std::move(done_);
    done_ = nullptr;
    stop();
    if (done) done(std::move(outcome));
  }

  // Whatever is still under way ends; its handlers find no one to answer.
  void stop() {
    timer_.cancel();
    asio::error_code ignored;
    socket_.close(ignored);
    if (resolver_) resolver_->cancel();
    // The exit handler set up in run still comes after the kill; it clears proc_ and ends there,
    // as done_ is empty.
    if (proc_) (void)proc_->Kill();
  }

  platform::events::Strand strand_;
  const std::chrono::milliseconds timeout_;
  asio::steady_timer timer_;
  asio::ip::tcp::socket socket_;
  std::optional<asio::ip::tcp::resolver> resolver_;  // only for a host given by name
  std::function<void(support::Status)> done_;
  std::string what_;
  std::string request_;
  std::string reply_;
  std::shared_ptr<platform::Process> proc_;
};

// The pointer returned serves to cancel. The pending handlers hold the look themselves, so it
// lives on until the last of them has run.
std::shared_ptr<Looker> Look(const platform::events::Strand& strand, const definition::HealthCheck& check,
                             const Place& place, std::function<void(support::Status)> done) {
  auto looker = std::make_shared<Looker>(strand, check, std::move(done));
  looker->Begin(check, place);
  return looker;
}

// The checks' own loop: one thread, started with the first check, never
// torn down (watches may still hold its timers at exit).
platform::events::Strand checkStrand() {
  // Members are initialized in this order, and the thread uses io at once, so it has to come last.
  // The guard keeps run from returning while no check is pending.
  struct Loop {
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
    std::thread thread{[this] {
      for (;;) {
        try {
          io.run();
          return;
        } catch (const std::exception&) {
          // A step that throws (out of memory) loses that look, not the loop.
        }
      }
    }};
  };
  // A static local is initialized once even if several threads begin their first check together.
  // Each call returns a new strand on the same loop.
  static Loop* loop = new Loop;
  return asio::make_strand(loop->io);
}

class Watcher final : public Watch, public std::enable_shared_from_this<Watcher> {
 public:
  Watcher(const definition::HealthCheck& check, Place place, std::function<void(const support::Status&)> seen)
      : strand_(checkStrand()), check_(check), place_(std::move(place)), seen_(std::move(seen)), timer_(strand_) {}

  // Posted so that timer_ is touched on the strand from the start.
  void Start(std::chrono::milliseconds grace) {
    asio::post(strand_, [self = shared_from_this(), grace] { self->After(grace); });
  }

  // The next wait begins when a look has ended, so looks of one watcher do not overlap. With an
  // interval of 10 s, a look that times out after 3 s puts the next start 13 s after the last.
  void After(std::chrono::milliseconds wait) {
    timer_.expires_after(wait);
    timer_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
      if (ec || self->stopped_) return;
      self->probe_ = Look(self->strand_, self->check_, self->place_, [self](support::Status outcome) {
        self->probe_.reset();
        // Stop may have come from another thread while the look was under way; its outcome is then
        // dropped and no new wait begins.
        if (self->stopped_) return;
        self->seen_(outcome);
        self->After(self->check_.Interval);
      });
    });
  }

  // The flag takes effect at once, but a seen_ that is already past its test may still be running
  // when Stop returns. The rest is posted, as timer_ and probe_ belong to the strand. This also
  // covers a Stop called from within seen_: After arms the timer once more, and the posted step
  // then cancels it.
  void Stop() override {
    stopped_ = true;
    asio::post(strand_, [self = shared_from_this()] {
      self->timer_.cancel();
      if (auto probe = std::move(self->probe_)) probe->Cancel();
    });
  }

 private:
  platform::events::Strand strand_;
  const definition::HealthCheck check_;
  const Place place_;
  const std::function<void(const support::Status&)> seen_;
  asio::steady_timer timer_;
  std::shared_ptr<Looker> probe_;  // the loop's alone
  std::atomic<bool> stopped_{false};
};

}  // namespace

// The pending handlers keep the watcher alive, so letting go of the returned pointer does not end
// the checks; Stop does.
std::shared_ptr<Watch> Begin(const definition::HealthCheck& check, Place place,
                             std::function<void(const support::Status&)> seen) {
  auto watcher = std::make_shared<Watcher>(check, std::move(place), std::move(seen));
  watcher->Start(check.Grace);
  return watcher;
}

}  // namespace worker::health
