#pragma once
// The page's bound calls run here, off the window's thread, so a slow
// operation (a service install) never freezes the window. A few threads
// take calls from one queue; answers go back through `deliver`.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tarnik-gui/backend/components/binding.h"

namespace shell {

/// What a page's call gets back.
struct Answer {
  long long id = 0;
  bool ok = false;
  std::string value;  // JSON text, or the failure's message
  std::string operation;
};

/// Runs one bound operation with the page's arguments: its JSON answer, or the
/// refusal's or exception's text as a failure. Called on a call thread.
Answer RunCall(long long id, const std::string& name, const components::Call& call, const nlohmann::json& args);

class Calls {
 public:
  explicit Calls(int threads);
  /// Lets the calls being run finish, drops those still queued, joins.
  ~Calls();
  Calls(const Calls&) = delete;
  Calls& operator=(const Calls&) = delete;

  void Post(std::function<void()> call);

 private:
  void loop();

  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace shell
