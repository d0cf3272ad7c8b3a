#pragma once
// The service host: loads every definition, starts the enabled workers,
// serves the control channel, and stops everything on request.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/error.h"
#include "support/logger/logger.h"
#include "support/platform/lock.h"
#include "support/platform/service.h"

namespace service {

inline constexpr const char* kServiceName = "tarnik-client-service";

/// The host as the service runtime sees it.
class program {
 public:
  explicit program(std::vector<std::string> args);
  ~program();

  /// Starts run in a task of its own and returns at once.
  support::Status Start();
  /// Closes the listener, finishes the requests being served, stops every
  /// worker (all at once, so the grace periods run side by side).
  support::Status Stop();

  // Used by the connection tasks.
  logger::Logger& Log() { return *log_; }
  const std::string& Token() const { return token_; }

 private:
  void run();
  bool writeToken(bool logFailure);
  void serveChannel(std::uint64_t descriptors);

  std::function<void()> stopFunc;
  std::vector<std::string> args;
  bool stopping_ = false;  // guarded by mu_
  std::condition_variable stopCv_;

  std::shared_ptr<logger::Logger> log_;
  std::string token_;
  std::thread runThread_;
  std::mutex mu_;
  std::condition_variable loadedCv_;
  bool loaded_ = false;
};

/// Takes the base path's host lock, or says which host holds it:
/// "core is already running for <base> (pid N)".
support::Result<platform::FileLock> LockBasePath();

/// The service definition for these arguments ("--base-path", the base path, ...).
support::Result<platform::service::Definition> NewService(std::vector<std::string> args);

}  // namespace service
