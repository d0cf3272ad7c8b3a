#pragma once
// The status table that `core cli` prints: one row per worker, drawn with
// plain ASCII characters.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/pkg/common/workerinfo.h"

namespace cli {

/// Draws a plain ASCII table: +---+ borders, "| cell |" rows, header divider,
/// bottom border, every cell left-aligned.
///
/// A column is as wide as its widest cell, header included, in terminal
/// columns: colour escape sequences (ESC [ ... final byte) take none,
/// double-width characters take two, bytes that are not valid UTF-8 one each.
/// Cell texts are trimmed of surrounding blanks; a cell with line breaks takes
/// several lines of its row, the other cells padded with empty lines. A row
/// shorter than the header is padded with empty cells. With no rows the table
/// is the top border, the header, the divider and the bottom border.
///
/// Every line, the last one included, ends with a line feed. The status table
/// is printed followed by one more line feed, which is the caller's to print.
std::string DrawTable(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows);

/// The status table of `core cli` for a reply's list (already decoded): sorts
/// with WorkerInfoSort, builds the cells PID, NAME (Name without any ".yaml"),
/// STATUS (running/stop), UPTIME ("-" when never started, else the start time
/// in the local time zone as "%Y-%m-%d %H:%M:%S"), RSS, VMS, AUTOSTART
/// (YES/NO) and MSG, and draws them with DrawTable. The caller prints the
/// result and then one line feed.
std::string StatusTable(std::vector<common::WorkerInfo> list);

/// The wide status of `core cli --wide`: NAME, PID, PHASE, RESTARTS, CPU (one
/// decimal, "%"), RSS, LAST EXIT (how the last run ended) and ENDED (its
/// local time, "-" for none), sorted as StatusTable sorts.
std::string WideStatusTable(std::vector<common::WorkerInfo> list);

/// Number of terminal columns text takes (see DrawTable).
std::size_t DisplayWidth(std::string_view text);

}  // namespace cli
