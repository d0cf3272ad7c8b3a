/*
 * Turns worker records into Prometheus text. A table of families pairs each metric's header texts
 * with a function that reads its value from a record; Metrics walks that table in the outer loop
 * and the programs, sorted by name, in the inner one. That keeps a family's samples together under
 * its HELP and TYPE lines.
 */
#include "core/cmd/cli/metrics.h"

#include <algorithm>
#include <cstdio>
#include <functional>

namespace cli {
namespace {

// A label value as the format writes it: backslash, quote and line feed escaped.
std::string labelValue(std::string_view text) {
  std::string out;
  for (char c : text) {
    // The extra backslash goes in before the character itself, so a quote becomes two characters;
    // a line feed is replaced whole and must skip the append below.
    if (c == '\\' || c == '"') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out;
}

std::string number(double v) {
  char buf[32];
  // Ten significant digits print a Unix time such as 1765000000 whole, without an exponent, and
  // 0.125 without trailing zeros.
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}

struct Family {
  const char* name;
  const char* type;
  const char* help;
  std::function<double(const common::WorkerInfo&)> value;
  // Which programs the family has a sample for; all when empty.
  std::function<bool(const common::WorkerInfo&)> has = nullptr;
};

}  // namespace

std::string Metrics(std::vector<common::WorkerInfo> list) {
  std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.Name < b.Name; });
  const Family families[] = {
      {"tarnik_program_up", "gauge", "Whether the program runs (1) or not (0).",
       [](const auto& w) { return w.IsRunning && w.ErrMsg.empty() && !w.Pid.empty() ? 1.0 : 0.0; }},
      {"tarnik_program_enabled", "gauge", "Whether the program is switched on.",
       [](const auto& w) { return w.Enable ? 1.0 : 0.0; }},
      {"tarnik_program_given_up", "gauge", "Whether the supervisor stopped retrying after failures in a row.",
       [](const auto& w) { return w.GivenUp ? 1.0 : 0.0; }},
      {"tarnik_program_restarts_total", "counter", "Starts the supervisor made by itself after an end.",
       [](const auto& w) { return static_cast<double>(w.Restarts); }},
      {"tarnik_program_cpu_ratio", "gauge", "Share of one core the program used over the last few seconds.",
       [](const auto& w) { return w.CPU / 100; }},
      {"tarnik_program_resident_memory_bytes", "gauge", "The program's resident memory, as last read.",
       [](const auto& w) { return static_cast<double>(w.Memory); }},
      {"tarnik_program_last_exit_timestamp_seconds", "gauge",
       "When the program last ended, in Unix seconds (0: never).",
       [](const auto& w) { return static_cast<double>(w.LastExitAt); }},
      {"tarnik_program_healthy", "gauge",
       "Whether the program's health check passes (1) or failed often enough to count (0); only running programs "
       "with a check that has answered.",
       [](const auto& w) { return w.Health == "healthy" ? 1.0 : 0.0; },
       [](const auto& w) { return w.Health == "healthy" || w.Health == "unhealthy"; }},
  };
  std::string out;
  // HELP and TYPE are written even when no program has a sample, so an empty list gives the
  // headers alone.
  for (const auto& f : families) {
    out += std::string("# HELP ") + f.name + " " + f.help + "\n# TYPE " + f.name + " " + f.type + "\n";
    for (const auto& w : list) {
      // Skipped rather than written as 0, which would read as unhealthy.
      if (f.has && !f.has(w)) continue;
      std::string_view program = w.Name;
      // Only one ending goes, so "a.yaml.yaml" is labelled "a.yaml" here, while the status tables
      // show "a".
      if (program.ends_with(".yaml")) program.remove_suffix(5);
      out += std::string(f.name) + "{program=\"" + labelValue(program) + "\"} " + number(f.value(w)) + "\n";
    }
  }
  return out;
}

}  // namespace cli
