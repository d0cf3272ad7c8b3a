#include "tarnik-gui/shell/calls.h"

namespace shell {

Calls::Calls(int threads) {
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Loop(); });
}

Calls::~Calls() {
  {
    std::lock_guard lock(mu_);
    closing_ = true;
    queue_.clear();
  }
  ready_.notify_all();
  for (auto& t : threads_) t.join();
}

void Calls::Post(std::function<void()> call) {
  {
    std::lock_guard lock(mu_);
    if (closing_) return;
    queue_.push_back(std::move(call));
  }
  ready_.notify_one();
}

void Calls::Loop() {
  for (;;) {
    std::function<void()> call;
    {
      std::unique_lock lock(mu_);
      ready_.wait(lock, [this] { return closing_ || !queue_.empty(); });
      if (closing_) return;
      call = std::move(queue_.front());
      queue_.pop_front();
    }
    call();
  }
}

}  // namespace shell
