#pragma once
// The status reply's record: one per worker, as the service reports it and
// the client lists it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace common {

/// What the service knows of one worker. Name is the registry key, ".yaml"
/// included; Pid, RSS and VMS are already formatted and empty until read;
/// RunTime is the Unix time in seconds of the latest start, 0 when never started.
/// The members after ErrMsg tell what happened (worker::State): times are Unix
/// seconds (0: never), CPU the share of one core in %, Memory resident bytes,
/// then the health check's verdict on the running program.
struct WorkerInfo {
  std::string Name;
  std::string Pid;
  std::string RSS;
  std::string VMS;
  bool IsRunning = false;
  std::int64_t RunTime = 0;
  bool Enable = false;
  std::string ErrMsg;
  std::string Phase;
  std::int64_t Restarts = 0;
  std::string LastExit;
  std::int64_t LastExitAt = 0;
  bool GivenUp = false;
  std::int64_t RetryAt = 0;
  double CPU = 0;
  std::int64_t Memory = 0;
  std::string Health;         // "" (no check, or not running), "starting", "healthy" or "unhealthy"
  std::int64_t HealthAt = 0;  // when it was last checked
  std::string HealthReason;   // why the last check failed; empty once one passes
};

/// The record as JSON: every member present, in the order of the fields.
nlohmann::ordered_json ToJson(const WorkerInfo& info);
/// The records as the JSON text Dump gives of a list of ToJson (null for
/// none), written straight out: a status of thousands of workers builds no tree.
std::string DumpInfos(const std::vector<WorkerInfo>& infos);

/// Reads a record tolerantly: member names in any letter case, unknown members
/// ignored, missing or wrongly typed members left empty/0/false. A value that
/// is not an object gives an empty record.
WorkerInfo WorkerInfoFromJson(const nlohmann::json& v);

/// Reads a status reply's list: each element of an array as a record (an
/// element that is not an object gives an empty record); null or anything
/// else gives an empty list.
std::vector<WorkerInfo> WorkerInfosFromJson(const nlohmann::json& v);
/// The same list read from its JSON text without building a document (a
/// status of thousands of workers); text that is not JSON gives an empty list.
std::vector<WorkerInfo> ParseWorkerInfos(std::string_view json);

/// WorkerInfoSort: running first; within a group Name in descending byte order.
struct WorkerInfoSort {
  std::vector<WorkerInfo> items;

  std::size_t Len() const;
  /// True when item i goes before item j.
  bool Less(std::size_t i, std::size_t j) const;
  void Swap(std::size_t i, std::size_t j);
  /// Orders items by Less (stable, so equal records keep their order).
  void Sort();
};

}  // namespace common
