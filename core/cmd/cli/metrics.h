#pragma once
// The programs' state in Prometheus' text format, for the textfile collectors
// of node_exporter and windows_exporter: nothing listens for it.

#include <string>
#include <vector>

#include "core/pkg/common/workerinfo.h"

namespace cli {

/// One family per figure, `tarnik_` names in base units, a `program` label
/// (the definition's name without ".yaml") on every sample:
/// tarnik_program_up, tarnik_program_enabled, tarnik_program_given_up,
/// tarnik_program_restarts_total (a counter), tarnik_program_cpu_ratio (share
/// of one core), tarnik_program_resident_memory_bytes and
/// tarnik_program_last_exit_timestamp_seconds (0: none). Ends in a line feed.
std::string Metrics(std::vector<common::WorkerInfo> list);

}  // namespace cli
