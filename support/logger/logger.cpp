/*
 * Builds loggers from output names and delivers each entry to its sinks on the calling thread. An
 * entry passes the level check, gets its time, location and shortened function name, is encoded
 * once per format in use, and goes to the sinks in order. No method changes a Logger's members
 * after construction, while Slot guards its replaceable pointer with a mutex.
 */
#include "support/logger/logger.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

#include "support/logger/encode.h"
#include "support/logger/funcname.h"
#include "support/platform/console.h"
#include "support/rotate/rotate.h"

namespace logger {

namespace {

// Colour only for a person at a terminal; the journal takes each line's level as its priority.
Sink consoleSink() {
  // Decided once, at the first console sink, and kept for the process; redirecting standard output
  // later does not change it.
  static const Format format = [] {
    switch (platform::StdoutKind()) {
      case platform::OutputKind::Terminal:
        return Format::Console;
      case platform::OutputKind::Journal:
        return Format::Journal;
      default:
        return Format::Plain;
    }
  }();
  return {format, platform::WriteStdout, nullptr};
}

// Both lambdas own a share of the file, so it outlives the map in NewLogger. Only the error of a
// write is passed on.
Sink fileSink(const std::shared_ptr<rotate::File>& file) {
  auto write = [file](std::string_view line) -> support::Status {
    if (auto written = file->Write(line); !written) return std::unexpected(written.error());
    return {};
  };
  return {Format::Json, write, [file] { return file->Sync(); }};
}

// The result is dropped, as this is already the place where failed writes are reported.
void writeStderr(std::string_view line) { (void)platform::WriteStderr(line); }

}  // namespace

Level ParseLevel(std::string_view text) {
  static constexpr std::pair<std::string_view, Level> kNames[] = {
      {"debug", Level::Debug}, {"DEBUG", Level::Debug}, {"info", Level::Info},   {"INFO", Level::Info},
      {"warn", Level::Warn},   {"WARN", Level::Warn},   {"error", Level::Error}, {"ERROR", Level::Error},
      {"panic", Level::Panic}, {"PANIC", Level::Panic}, {"fatal", Level::Fatal}, {"FATAL", Level::Fatal},
  };
  for (const auto& [name, level] : kNames) {
    if (text == name) return level;
  }
  return Level::Info;
}

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return "INFO";
    case Level::Warn:
      return "WARN";
    case Level::Error:
      return "ERROR";
    case Level::DPanic:
      return "DPANIC";
    case Level::Panic:
      return "PANIC";
    case Level::Fatal:
      return "FATAL";
  }
  // Reached only for a value outside the enumerators.
  return "INFO";
}

Field String(std::string key, std::string value) { return {std::move(key), std::move(value)}; }
Field Err(const support::Error& error) { return {"error", error.Text()}; }
Field Int(std::string key, std::int64_t value) { return {std::move(key), value}; }
Field Bool(std::string key, bool value) { return {std::move(key), value}; }
Field Any(std::string key, nlohmann::ordered_json value) { return {std::move(key), std::move(value)}; }

Logger::Logger(Level level, std::vector<Sink> sinks, std::function<void(std::string_view)> errorOutput)
    : level_(level), sinks_(std::move(sinks)), errorOutput_(std::move(errorOutput)) {}

void Logger::Debug(std::string_view msg, std::vector<Field> fields, std::source_location loc) {
  write(Level::Debug, msg, fields, loc);
}
void Logger::Info(std::string_view msg, std::vector<Field> fields, std::source_location loc) {
  write(Level::Info, msg, fields, loc);
}
void Logger::Warn(std::string_view msg, std::vector<Field> fields, std::source_location loc) {
  write(Level::Warn, msg, fields, loc);
}
void Logger::Error(std::string_view msg, std::vector<Field> fields, std::source_location loc) {
  write(Level::Error, msg, fields, loc);
}
// Unlike Panic, this returns to the caller.
void Logger::DPanic(std::string_view msg, std::vector<Field> fields, std::source_location loc) {
  write(Level::DPanic, msg, fields, loc);
}
void Logger::Panic(std::string_view msg, std::vector<Field> fields, std::source_location loc) {
  write(Level::Panic, msg, fields, loc);
  // Must come before abort, which runs no destructors or exit handlers. The process ends even when
  // the level filtered the entry out.
  Sync();
  std::abort();
}
void Logger::Fatal(std::string_view msg, std::vector<Field> fields, std::source_location loc) {
  write(Level::Fatal, msg, fields, loc);
  Sync();
  // Runs exit handlers and static destructors but does not unwind the stack, so the callers' local
  // objects are not destroyed.
  std::exit(1);
}

void Logger::Sync() {
  for (const auto& sink : sinks_) {
    // Console sinks have no sync function. Errors are dropped so that the remaining sinks are
    // still flushed.
    if (sink.sync) (void)sink.sync();
  }
}

void Logger::write(Level level, std::string_view msg, const std::vector<Field>& fields,
                   const std::source_location& loc) {
  if (level < level_ || sinks_.empty()) return;
  // Entry holds only a view of the name, so this string must live until the last sink is done.
  const std::string func = QualifiedName(loc.function_name());
  const Entry entry{
      .level = level,
      .time = FormatTime(std::chrono::system_clock::now()),
      .location = std::string(loc.file_name()) + ":" + std::to_string(loc.line()),
      .func = func,
      .msg = msg,
      .fields = fields,
  };
  std::string lines[4];  // one per format, made once
  for (const auto& sink : sinks_) {
    if (!sink.write) continue;
    // The enumerators 0 to 3 index the array, so a new Format needs a larger one.
    std::string& line = lines[static_cast<std::size_t>(sink.format)];
    // Empty means not encoded yet, since an encoded line has at least its line feed.
    if (line.empty()) {
      switch (sink.format) {
        case Format::Json:
          line = EncodeJson(entry);
          break;
        default:
          line = EncodeConsole(entry, sink.format == Format::Console, sink.format == Format::Journal);
      }
    }
    auto written = sink.write(line);
    // Reported for this sink alone; the loop goes on to the next one.
    if (!written && errorOutput_) {
      errorOutput_(entry.time + " write error: " + written.error().Text() + "\n");
    }
  }
}

std::shared_ptr<Logger> NewLogger(const std::vector<std::string>& outputs, std::string_view level, int maxSizeMB,
                                  int maxAgeDays, int maxBackups, bool compress) {
  std::vector<Sink> sinks;
  // One writer per path, so a file named twice still rotates as one file.
  std::map<std::string, std::shared_ptr<rotate::File>> files;
  for (const auto& output : outputs) {
    if (output == "console") {
      sinks.push_back(consoleSink());
      continue;
    }
    // A new path inserts a null pointer, filled just below. Paths are compared as plain text.
    auto& file = files[output];
    if (!file) {
      // The size is widened before multiplying: 4096 MB gives 4294967296 bytes, too many for a
      // 32-bit int.
      file = std::make_shared<rotate::File>(rotate::Options{
          .filename = output,
          .maxBytes = static_cast<std::int64_t>(maxSizeMB) * 1048576,
          .maxAgeDays = maxAgeDays,
          .maxBackups = maxBackups,
          .compress = compress,
      });
    }
    // Also done for a repeated path, which therefore gets each entry twice through its one writer.
    sinks.push_back(fileSink(file));
  }
  if (outputs.empty()) sinks.push_back(consoleSink());
  return std::make_shared<Logger>(ParseLevel(level), std::move(sinks), writeStderr);
}

// The empty sink list does the dropping; the level alone would let Fatal through.
std::shared_ptr<Logger> Nop() { return std::make_shared<Logger>(Level::Fatal, std::vector<Sink>{}, nullptr); }

// Never returns null. The caller's share keeps its logger alive even if Set replaces it meanwhile.
std::shared_ptr<Logger> Slot::Get() {
  std::lock_guard lock(mu_);
  if (!log_) log_ = Nop();
  return log_;
}

// Setting null returns the slot to dropping, as the next Get creates a Nop logger.
void Slot::Set(std::shared_ptr<Logger> log) {
  std::lock_guard lock(mu_);
  log_ = std::move(log);
}

}  // namespace logger
