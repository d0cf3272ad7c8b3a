#pragma once
// The state of core's programs, read through one long-lived `core cli watch`:
// each line written to it is one read, answered by one line. The pages read
// every few seconds; this costs no process and no host log line per read.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "support/error.h"
#include "support/platform/process.h"

namespace components {

class CoreWatch {
 public:
  CoreWatch();
  ~CoreWatch();
  CoreWatch(const CoreWatch&) = delete;
  CoreWatch& operator=(const CoreWatch&) = delete;

  /// One read: core's line (the JSON list of `core cli --json`, or why it
  /// could not ask). A watch that does not answer within `limit` is ended;
  /// the next read starts another.
  support::Result<std::string> Read(std::chrono::seconds limit);

 private:
  support::Status begin();
  void end();

  std::mutex mu_;  // one read at a time
  std::shared_ptr<platform::Process> proc_;
  platform::InputPipe in_;
  std::shared_ptr<platform::OutputPipe> out_;
  std::string buffered_;  // what came after the last line

  // Ends a watch that overruns its read.
  std::mutex dogMu_;
  std::condition_variable dogCv_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  std::shared_ptr<platform::Process> watched_;
  std::shared_ptr<platform::OutputPipe> watchedOut_;
  bool overran_ = false;
  bool quit_ = false;
  std::thread dog_;
};

}  // namespace components
