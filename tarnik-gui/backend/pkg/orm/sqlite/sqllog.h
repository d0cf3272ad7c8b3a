#pragma once
// The SQL log: one record per statement, written to standard output and/or a
// rotating file, at the level its configuration names.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "support/rotate/rotate.h"
#include "tarnik-gui/backend/pkg/orm/orm.h"

namespace orm::sqlite {

/// Silent writes nothing; Error only failures; Warn also slow statements; Info everything.
enum class LogLevel { Silent, Error, Warn, Info };

/// "info"/"Info"/"INFO", "warn".., "error"..; any other text is Silent.
LogLevel ParseLogLevel(std::string_view name);

/// The statement with its arguments written in: text as '...' with quotes doubled,
/// numbers plain, NULL; a secret argument as '***'.
std::string ExplainSQL(std::string_view sql, const std::vector<Arg>& args);

class SqlLog {
 public:
  /// An empty path means no file; toStdout copies every record to standard output.
  SqlLog(LogLevel level, bool toStdout, const std::string& path);

  /// Records one statement. rows < 0 is written as "-"; an empty error means success.
  void Trace(const std::source_location& loc, std::chrono::nanoseconds elapsed, std::int64_t rows, std::string_view sql,
             const std::vector<Arg>& args, const std::string& error);

  /// Closes the file writer and stops writing to it.
  void CloseFile();

 private:
  void print(std::string text);

  LogLevel level_;
  bool toStdout_;
  std::mutex mu_;
  std::unique_ptr<rotate::File> file_;
};

}  // namespace orm::sqlite
