#pragma once
// The Process log: one structured logger per process, writing console lines to
// standard output and JSON lines to rotating log files.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/error.h"

namespace logger {

/// Levels, lowest first.
enum class Level { Debug, Info, Warn, Error, DPanic, Panic, Fatal };

/// "debug"/"DEBUG" ... "fatal"/"FATAL"; any other text (mixed case, "", "dpanic") is info.
Level ParseLevel(std::string_view text);

/// "DEBUG", "INFO", "WARN", "ERROR", "DPANIC", "PANIC", "FATAL".
std::string_view LevelName(Level level);

/// One named value of an entry.
struct Field {
  std::string key;
  nlohmann::ordered_json value;
};

Field String(std::string key, std::string value);
/// The field "error" with the error's text.
Field Err(const support::Error& error);
Field Int(std::string key, std::int64_t value);
Field Bool(std::string key, bool value);
/// A record, written as a JSON object.
Field Any(std::string key, nlohmann::ordered_json value);

/// How a sink lays out an entry.
/// Console: coloured, for a terminal; Plain: the same without colour, for a
/// pipe or file; Journal: Plain after the level as the journal's priority
/// ("<3>" an error, "<4>" a warning, "<6>" info, "<7>" debug).
enum class Format { Console, Plain, Journal, Json };

/// One destination: each entry reaches write as one whole line ending in a line feed.
struct Sink {
  Format format;
  std::function<support::Status(std::string_view line)> write;
  std::function<support::Status()> sync;  // empty when there is nothing to flush
};

/// Writes every entry at or above its level to every sink, at once, without buffering.
class Logger {
 public:
  /// errorOutput receives the "<time> write error: <reason>" line of a failed sink.
  Logger(Level level, std::vector<Sink> sinks, std::function<void(std::string_view line)> errorOutput);

  void Debug(std::string_view msg, std::vector<Field> fields = {},
             std::source_location loc = std::source_location::current());
  void Info(std::string_view msg, std::vector<Field> fields = {},
            std::source_location loc = std::source_location::current());
  void Warn(std::string_view msg, std::vector<Field> fields = {},
            std::source_location loc = std::source_location::current());
  void Error(std::string_view msg, std::vector<Field> fields = {},
             std::source_location loc = std::source_location::current());
  void DPanic(std::string_view msg, std::vector<Field> fields = {},
              std::source_location loc = std::source_location::current());
  /// Writes the entry, then aborts the process.
  [[noreturn]] void Panic(std::string_view msg, std::vector<Field> fields = {},
                          std::source_location loc = std::source_location::current());
  /// Writes the entry, then ends the process with exit status 1.
  [[noreturn]] void Fatal(std::string_view msg, std::vector<Field> fields = {},
                          std::source_location loc = std::source_location::current());

  /// Flushes the log files to disk.
  void Sync();

 private:
  void write(Level level, std::string_view msg, const std::vector<Field>& fields, const std::source_location& loc);

  Level level_;
  std::vector<Sink> sinks_;
  std::function<void(std::string_view)> errorOutput_;
};

/// The Process log. Each output is a sink in order: "console" is standard output, any
/// other text a rotating log file with the given settings; no outputs means standard
/// output alone. It cannot fail: a log file is opened at its first entry.
std::shared_ptr<Logger> NewLogger(const std::vector<std::string>& outputs, std::string_view level, int maxSizeMB,
                                  int maxAgeDays, int maxBackups, bool compress);

/// A logger that drops every entry (Panic and Fatal still end the process).
std::shared_ptr<Logger> Nop();

/// A module's process-wide logger: every line is dropped until one is set;
/// setting and reading may happen on any thread.
class Slot {
 public:
  std::shared_ptr<Logger> Get();
  void Set(std::shared_ptr<Logger> log);

 private:
  std::mutex mu_;
  std::shared_ptr<Logger> log_;
};

}  // namespace logger
