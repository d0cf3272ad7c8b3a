/*
 * Runs posted functions on a fixed set of threads fed from one queue, and turns a bound
 * operation's outcome into an Answer. Post and the destructor change the queue and closing_ under
 * mu_, then signal; each loop waits for either change.
 */
#include "tarnik-gui/shell/calls.h"

namespace shell {

Calls::Calls(int threads) {
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { loop(); });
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

void Calls::loop() {
  for (;;) {
    std::function<void()> call;
    {
      std::unique_lock lock(mu_);
      ready_.wait(lock, [this] { return closing_ || !queue_.empty(); });
      if (closing_) return;
      call = std::move(queue_.front());
      queue_.pop_front();
    }
    // mu_ is free here, so others can post and take calls meanwhile.
    call();
  }
}

Answer RunCall(long long id, const std::string& name, const components::Call& call, const nlohmann::json& args) {
  Answer a{id, true, "", name};
  try {
    auto result = call(args);
    if (result) {
      // Invalid UTF-8 is replaced rather than thrown on.
      a.value = result->dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    } else {
      a.ok = false;  // arguments refused: the page's promise is rejected with the text
      a.value = result.error().Text();
    }
  } catch (const std::exception& e) {
    a.ok = false;
    a.value = e.what();
  }
  return a;
}

}  // namespace shell
