#pragma once
// What a window shell logs about itself reaches the Process log through this adapter.

#include <memory>
#include <string_view>

#include "support/logger/logger.h"
#include "tarnik-gui/shell/window.h"

namespace adapter {

class ShellLogger final : public shell::Logger {
 public:
  explicit ShellLogger(std::shared_ptr<logger::Logger> log) : log_(std::move(log)) {}
  void Print(std::string_view m) override { log_->Info(m); }
  void Trace(std::string_view m) override { log_->Debug(m); }
  void Debug(std::string_view m) override { log_->Debug(m); }
  void Info(std::string_view m) override { log_->Info(m); }
  void Warning(std::string_view m) override { log_->Warn(m); }
  void Error(std::string_view m) override { log_->Error(m); }
  [[noreturn]] void Fatal(std::string_view m) override { log_->Fatal(m); }

 private:
  std::shared_ptr<logger::Logger> log_;
};

}  // namespace adapter
