/*
 * Formats worker records as ASCII tables and returns the text without printing it. StatusTable and
 * WideStatusTable sort the records and turn each into a row of strings; DrawTable splits the cells
 * into lines, measures every column over header and rows, and only then draws. Measuring and
 * padding both count with DisplayWidth, so cells whose byte length differs from their width on
 * screen still line up.
 */
#include "core/cmd/cli/table.h"

#include <cstdio>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <string_view>
#include <utility>

#include <utf8proc.h>

namespace cli {

namespace {

constexpr std::string_view kBlanks = " \t\n\v\f\r";

// Returns a view into the given text, so it is valid only as long as that text; a text of blanks
// alone gives an empty view.
std::string_view trim(std::string_view s) {
  std::size_t first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  std::size_t last = s.find_last_not_of(kBlanks);
  return s.substr(first, last - first + 1);
}

/// The lines of a trimmed cell; a "\r\n" break counts as one.
std::vector<std::string> cellLines(std::string_view cell) {
  std::vector<std::string> lines;
  std::string_view rest = trim(cell);
  // The line is stored before the test for the end, so an empty cell still yields one empty line
  // and "a\r\nb" yields "a" and "b".
  while (true) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return lines;
}

// Each column gets two dashes more than its width, for the blanks drawRow puts around the text:
// widths 4 and 1 give "+------+---+".
std::string border(const std::vector<std::size_t>& widths) {
  std::string out = "+";
  for (std::size_t w : widths) {
    out.append(w + 2, '-');
    out += '+';
  }
  out += '\n';
  return out;
}

/// One table row, as many lines as its tallest cell.
std::string drawRow(const std::vector<std::vector<std::string>>& cells, const std::vector<std::size_t>& widths) {
  // Starting at 1 draws a line even for a row without cells.
  std::size_t height = 1;
  for (const auto& c : cells) height = std::max(height, c.size());
  std::string out;
  for (std::size_t line = 0; line < height; ++line) {
    out += '|';
    for (std::size_t col = 0; col < widths.size(); ++col) {
      std::string_view text;
      // Text stays empty both for a column the row does not have and for a cell with fewer lines
      // than the tallest one.
      if (col < cells.size() && line < cells[col].size()) text = cells[col][line];
      out += ' ';
      out += text;
      // The subtraction is unsigned, so no line may be wider than its column; DrawTable ensures
      // this by measuring all cells before it draws any.
      out.append(widths[col] - DisplayWidth(text), ' ');
      out += " |";
    }
    out += '\n';
  }
  return out;
}

// Takes Unix seconds, with 0 standing for no time at all; a value localtime_r cannot convert is
// shown as the bare number.
std::string uptime(std::int64_t runTime) {
  if (runTime == 0) return "-";
  std::time_t t = static_cast<std::time_t>(runTime);
  std::tm local{};
  if (::localtime_r(&t, &local) == nullptr) return std::to_string(runTime);
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
  return std::string(buf, n);
}

/// Name with every ".yaml" removed in one left-to-right pass.
std::string withoutYaml(const std::string& name) {
  constexpr std::string_view kExt = ".yaml";
  std::string out;
  std::size_t from = 0;
  // The search goes on behind the removed piece in the original name, so an ending formed by the
  // removal stays: "x.ya.yamlml" becomes "x.yaml".
  for (std::size_t at; (at = name.find(kExt, from)) != std::string::npos; from = at + kExt.size()) {
    out.append(name, from, at - from);
  }
  out.append(name, from);
  return out;
}

}  // namespace

// Consumes one escape sequence, one code point or one invalid byte per turn; each branch moves p
// and left by the same amount, at least one byte, which is what ends the loop.
std::size_t DisplayWidth(std::string_view text) {
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  std::size_t left = text.size();
  std::size_t width = 0;
  while (left > 0) {
    if (p[0] == 0x1b && left > 1 && p[1] == '[') {
      // A control sequence (colours and the like) ends at its first byte in 0x40-0x7e.
      std::size_t i = 2;
      while (i < left && !(p[i] >= 0x40 && p[i] <= 0x7e)) ++i;
      // Steps over the final byte if there is one; a sequence cut off by the end of the text takes
      // all that is left. For ESC "[31mred", i stops at the "m" at index 4 and becomes 5, leaving
      // "red".
      if (i < left) ++i;
      p += i;
      left -= i;
      continue;
    }
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, static_cast<utf8proc_ssize_t>(left), &cp);
    // Invalid UTF-8 advances by a single byte, so decoding can pick up again at the next one.
    if (n <= 0) {
      width += 1;
      n = 1;
    } else {
      width += static_cast<std::size_t>(utf8proc_charwidth(cp));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return width;
}

std::string DrawTable(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows) {
  auto split = [](const std::vector<std::string>& row) {
    std::vector<std::vector<std::string>> cells;
    cells.reserve(row.size());
    for (const auto& c : row) cells.push_back(cellLines(c));
    return cells;
  };
  const auto head = split(header);
  std::vector<std::vector<std::vector<std::string>>> body;
  body.reserve(rows.size());
  // The widest row decides the number of columns, so a row longer than the header is drawn in full
  // and the header is padded.
  std::size_t columns = head.size();
  for (const auto& r : rows) {
    body.push_back(split(r));
    columns = std::max(columns, r.size());
  }

  std::vector<std::size_t> widths(columns, 0);
  auto measure = [&widths](const std::vector<std::vector<std::string>>& cells) {
    for (std::size_t col = 0; col < cells.size(); ++col) {
      for (const auto& line : cells[col]) widths[col] = std::max(widths[col], DisplayWidth(line));
    }
  };
  measure(head);
  for (const auto& r : body) measure(r);

  std::string out = border(widths);
  out += drawRow(head, widths);
  out += border(widths);
  for (const auto& r : body) out += drawRow(r, widths);
  out += border(widths);
  return out;
}

std::string StatusTable(std::vector<common::WorkerInfo> list) {
  common::WorkerInfoSort sorted{std::move(list)};
  sorted.Sort();
  std::vector<std::vector<std::string>> rows;
  rows.reserve(sorted.Len());
  for (const auto& w : sorted.items) {
    // The cells must stay in the order of the header given to DrawTable below, as nothing but
    // position ties them together.
    rows.push_back({w.Pid, withoutYaml(w.Name), w.IsRunning ? "running" : "stop", uptime(w.RunTime), w.RSS, w.VMS,
                    w.Enable ? "YES" : "NO", w.ErrMsg});
  }
  return DrawTable({"PID", "NAME", "STATUS", "UPTIME", "RSS", "VMS", "AUTOSTART", "MSG"}, rows);
}

std::string WideStatusTable(std::vector<common::WorkerInfo> list) {
  common::WorkerInfoSort sorted{std::move(list)};
  sorted.Sort();
  std::vector<std::vector<std::string>> rows;
  rows.reserve(sorted.Len());
  for (const auto& w : sorted.items) {
    char cpu[32];
    // CPU is already a percentage here, so 7.24 prints as "7.2%"; Metrics divides the same field
    // by 100 for its ratio.
    std::snprintf(cpu, sizeof cpu, "%.1f%%", w.CPU);
    rows.push_back({withoutYaml(w.Name), w.Pid, w.Phase, w.Health, std::to_string(w.Restarts), cpu, w.RSS, w.LastExit,
                    uptime(w.LastExitAt)});
  }
  return DrawTable({"NAME", "PID", "PHASE", "HEALTH", "RESTARTS", "CPU", "RSS", "LAST EXIT", "ENDED"}, rows);
}

}  // namespace cli
