#include "core/pkg/worker/turns.h"

#include <deque>
#include <mutex>
#include <utility>

#include <asio/post.hpp>

#include "core/pkg/worker/reactor.h"

namespace worker {
namespace {

class Turns {
 public:
  void Take(const platform::events::Strand& strand, std::function<void()> step) {
    std::lock_guard lock(mu_);
    if (out_ < PoolThreads()) {
      ++out_;
      post(strand, std::move(step));
    } else {
      waiting_.emplace_back(strand, std::move(step));
    }
  }

 private:
  // One turn per thread of the pool keeps every thread starting programs
  // while a storm lasts, and leaves a request behind no more than that.
  void post(const platform::events::Strand& strand, std::function<void()> step) {
    asio::post(strand, [this, step = std::move(step)] {
      // Given back even when the step throws (the loop goes on after it).
      struct Back {
        Turns* turns;
        ~Back() { turns->giveBack(); }
      } back{this};
      step();
    });
  }

  void giveBack() {
    std::lock_guard lock(mu_);
    if (waiting_.empty()) {
      --out_;
      return;
    }
    auto [strand, step] = std::move(waiting_.front());
    waiting_.pop_front();
    post(strand, std::move(step));
  }

  std::mutex mu_;
  int out_ = 0;  // turns posted and not yet given back
  std::deque<std::pair<platform::events::Strand, std::function<void()>>> waiting_;
};

}  // namespace

void TakeTurn(const platform::events::Strand& strand, std::function<void()> step) {
  // Never destroyed: like the loop, it outlives the workers that use it.
  static Turns* turns = new Turns;
  turns->Take(strand, std::move(step));
}

}  // namespace worker
