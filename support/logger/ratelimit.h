#pragma once
// Keeps a flood of one kind of log line from rotating a log's history away.

#include <chrono>
#include <cstdint>
#include <mutex>

namespace logger {

/// Lets at most `burst` lines through per window and counts the rest, so the
/// next line let through can say how many were held back. Thread-safe.
class RateLimit {
 public:
  RateLimit(int burst, std::chrono::steady_clock::duration window) : burst_(burst), window_(window) {}

  /// Whether to write a line now; `dropped` is set to the lines held back
  /// since the last one written.
  bool Allow(std::int64_t& dropped) {
    std::lock_guard lock(mu_);
    auto now = std::chrono::steady_clock::now();
    if (now - start_ >= window_) {
      start_ = now;
      used_ = 0;
    }
    if (used_ >= burst_) {
      ++held_;
      return false;
    }
    ++used_;
    dropped = held_;
    held_ = 0;
    return true;
  }

 private:
  std::mutex mu_;
  const int burst_;
  const std::chrono::steady_clock::duration window_;
  std::chrono::steady_clock::time_point start_{};
  int used_ = 0;
  std::int64_t held_ = 0;
};

}  // namespace logger
