#include "core/pkg/worker/reactor.h"

#include <algorithm>
#include <exception>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>

namespace worker {
namespace {

// A step that throws (out of memory) loses that step, not the thread that
// serves every worker.
void runLoop(asio::io_context& io) {
  for (;;) {
    try {
      io.run();
      return;
    } catch (const std::exception&) {
    }
  }
}

class Pool {
 public:
  Pool() : guard_(io_->get_executor()) {
    for (int i = 0; i < PoolThreads(); ++i) threads_.emplace_back([io = io_] { runLoop(*io); });
  }
  // At exit the pool's threads are joined, but the loop itself is left in
  // place: workers still held by someone keep timers and strands on it.
  ~Pool() {
    guard_.reset();
    io_->stop();
    for (auto& t : threads_) t.join();
  }

  asio::io_context& Io() { return *io_; }

 private:
  asio::io_context* io_ = new asio::io_context(PoolThreads());
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
};

}  // namespace

// Blocking steps are short (a spawn, a write to a log file), so two threads
// keep a slow one from holding up the rest; more than the cores buys nothing.
int PoolThreads() {
  static const int n = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 4u));
  return n;
}

platform::events::Strand NewStrand() {
  static Pool pool;
  return asio::make_strand(pool.Io());
}

}  // namespace worker
