/*
 * Turns a statement into a text record and writes it to standard output, a rotating file or both.
 * Trace weighs level, error and elapsed time to decide whether a record is due, has ExplainSQL
 * write the arguments into the statement and hands the text to print, which adds the time and
 * writes it. The mutex covers the writes and CloseFile, so the file cannot be closed in the middle
 * of a record; after closing, only standard output still receives records.
 */
#include "tarnik-gui/backend/pkg/orm/sqlite/sqllog.h"

#include <cstdio>
#include <ctime>

namespace orm::sqlite {
namespace {

constexpr auto kSlow = std::chrono::seconds(1);

void appendValue(std::string& out, const Arg& arg) {
  // Tunnel keys are secrets: whatever is bound to a key column stays out of the log.
  if (arg.secret) {
    out += "'***'";
  } else if (std::holds_alternative<std::nullptr_t>(arg.value)) {
    out += "NULL";
  } else if (const auto* n = std::get_if<std::int64_t>(&arg.value)) {
    out += std::to_string(*n);
  } else {
    out += '\'';
    for (char c : std::get<std::string>(arg.value)) {
      // Doubling keeps the literal well formed: it's comes out as 'it''s'.
      if (c == '\'') out += '\'';
      out += c;
    }
    out += '\'';
  }
}

// "YYYY/MM/DD HH:MM:SS " in local time, the line logger's prefix.
std::string stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char buf[64];
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 print as 2024/03.
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return buf;
}

}  // namespace

LogLevel ParseLogLevel(std::string_view name) {
  if (name == "info" || name == "Info" || name == "INFO") return LogLevel::Info;
  if (name == "warn" || name == "Warn" || name == "WARN") return LogLevel::Warn;
  if (name == "error" || name == "Error" || name == "ERROR") return LogLevel::Error;
  return LogLevel::Silent;
}

std::string ExplainSQL(std::string_view sql, const std::vector<Arg>& args) {
  std::string out;
  std::size_t next = 0;
  bool quoted = false;
  for (char c : sql) {
    // A doubled quote inside a literal flips the flag twice and leaves it as it was, so a ? within
    // '...' is copied and uses up no argument.
    if (c == '\'') quoted = !quoted;
    if (c == '?' && !quoted && next < args.size()) {
      appendValue(out, args[next++]);
    } else {
      out += c;
    }
  }
  return out;
}

SqlLog::SqlLog(LogLevel level, bool toStdout, const std::string& path) : level_(level), toStdout_(toStdout) {
  if (!path.empty()) {
    file_ = std::make_unique<rotate::File>(rotate::Options{
        .filename = path, .maxBytes = 100LL * 1024 * 1024, .maxAgeDays = 30, .maxBackups = 10, .compress = true});
  }
}

void SqlLog::Trace(const std::source_location& loc, std::chrono::nanoseconds elapsed, std::int64_t rows,
                   std::string_view sql, const std::vector<Arg>& args, const std::string& error) {
  if (level_ == LogLevel::Silent) return;
  std::string second;
  // The comparisons rely on the enum order Silent, Error, Warn, Info. The error is tested first,
  // so a statement that is both failed and slow carries its error text, not the slow mark.
  if (!error.empty() && level_ >= LogLevel::Error) {
    second = error;
  } else if (elapsed > kSlow && level_ >= LogLevel::Warn) {
    second = "SLOW SQL >= 1s";
  } else if (level_ != LogLevel::Info) {
    return;
  }
  std::string text = std::string(loc.file_name()) + ":" + std::to_string(loc.line());
  if (!second.empty()) text += " " + second;
  char head[96];
  const std::string count = rows < 0 ? "-" : std::to_string(rows);
  // Nanoseconds divided by 1e6 give milliseconds: 2000000 prints as 2.000ms.
  std::snprintf(head, sizeof head, "\n[%.3fms] [rows:%s] ", static_cast<double>(elapsed.count()) / 1e6, count.c_str());
  text += head;
  text += ExplainSQL(sql, args);
  print(std::move(text));
}

void SqlLog::print(std::string text) {
  std::string record = "\r\n" + stamp() + text;
  if (record.back() != '\n') record += '\n';
  // The record is complete before the lock is taken, and one lock spans both writes, so records
  // from different threads keep the same order in both places.
  std::lock_guard lock(mu_);
  if (toStdout_) {
    std::fwrite(record.data(), 1, record.size(), stdout);
    std::fflush(stdout);
  }
  // A failed write of the SQL log has nowhere to be reported; the statement stands.
  if (file_) (void)file_->Write(record);
}

void SqlLog::CloseFile() {
  std::lock_guard lock(mu_);
  if (!file_) return;
  (void)file_->Close();
  file_.reset();
}

}  // namespace orm::sqlite
