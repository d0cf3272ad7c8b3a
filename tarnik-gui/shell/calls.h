#pragma once
// The page's bound calls run here, off the window's thread, so a slow
// operation (a service install) never freezes the window. A few threads
// take calls from one queue; answers go back through `deliver`.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace shell {

class Calls {
 public:
  explicit Calls(int threads);
  /// Lets the calls being run finish, drops those still queued, joins.
  ~Calls();
  Calls(const Calls&) = delete;
  Calls& operator=(const Calls&) = delete;

  void Post(std::function<void()> call);

 private:
  void Loop();

  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace shell
