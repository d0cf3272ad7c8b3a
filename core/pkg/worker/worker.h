#pragma once
// A worker supervises one program: starts it, captures its output, restarts
// it when it ends, stops it on request and reports its state. What it does is
// one table of phases and events (machine.h), run on its own strand.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/definition/definition.h"
#include "support/error.h"
#include "support/logger/logger.h"

namespace worker {

/// What a worker runs and how: the definition's record, plus what only the
/// supervisor adds to it.
struct Config {
  std::string PidFile;         // empty: no pid file
  std::string Name;            // the definition's name, e.g. web.yaml
  definition::Definition Def;  // Dir empty: the program's folder; Env added in front of ours;
                               // LogFile empty: output not kept
  bool LogConsole = false;     // also echo the output to our standard output
  int Retry = 0;               // failed starts in a row before giving up; <= 0 means 5
};

/// The `cfg` field of the worker's log lines.
nlohmann::ordered_json ToJson(const Config& cfg);

/// What a worker reports.
struct State {
  std::string Pid;
  std::string RSS;
  std::string VMS;
  bool IsRunning = false;
  std::string ErrMsg;
  std::chrono::system_clock::time_point RunTime{};
  bool Enable = false;

  // What happened since the worker was made (the host's start, or the
  // entry's last update), beside the figures above.
  std::string Phase;     // "idle", "running", "pausing", "queued", "stopping", "restarting" or "given up"
  int Restarts = 0;      // starts of the program the worker made by itself, after an end
  std::string LastExit;  // how the last run ended ("exit status 3", "signal: killed") or why
                         // it could not start; kept after the worker gives up
  std::chrono::system_clock::time_point LastExitAt{};
  bool GivenUp = false;
  std::chrono::system_clock::time_point RetryAt{};  // when a pausing worker starts the program again
  double Cpu = 0;            // the running program's share of one core over the last few seconds, in %
  std::uint64_t Memory = 0;  // its resident bytes, as last read

  // The health check's verdict on the running program (none without a check).
  std::string Health;                                // "", "starting" (not checked yet), "healthy" or "unhealthy"
  std::chrono::system_clock::time_point HealthAt{};  // the last check
  std::string HealthReason;                          // "health check failed: ..." until a check passes
};

/// One supervised program, shared by the registry, the control server and the host.
class Service {
 public:
  virtual ~Service() = default;
  virtual Config Info() const = 0;
  /// Launch, then one second's wait.
  virtual support::Status Start() = 0;
  virtual worker::State State() = 0;
  /// StopSoon, then WaitStopped.
  virtual void Stop() = 0;

  /// Starts the supervision and returns at once (the host starting many).
  virtual support::Status Launch() = 0;
  /// Asks for a stop and returns at once, before the stop has begun (the
  /// host's own stop, which starts nothing after it); the grace periods of
  /// many workers stopped this way run side by side.
  virtual void StopSoon() = 0;
  /// Returns once the supervision has ended: the program has ended, its last
  /// output is in the log and its pid file is gone.
  virtual void WaitStopped() = 0;
};

/// How long a worker waits at its steps; the defaults are the product's own,
/// tests run them short.
struct Timings {
  std::chrono::milliseconds startWait{1000};  // Start returns after this
  std::chrono::milliseconds pause{5000};      // between a failed run and the next start
  std::chrono::milliseconds grace{10000};     // after the interrupt, before the kill
};

/// The timings of workers made from now on.
void SetTimings(const Timings& timings);

support::Result<std::shared_ptr<Service>> NewWorker(Config cfg);

/// The variable each program is started with, its value a fresh mark that
/// the spawn record (SpawnRecordPath) holds until the pid file is written.
inline constexpr std::string_view kSpawnMark = "TARNIK_SPAWN";
/// Beside the pid file: the mark of a spawn not yet recorded there.
std::string SpawnRecordPath(const Config& cfg);

/// Ends the program (and what it started) that the pid file of an earlier
/// core names, when that process still runs this configuration's program;
/// removes the pid file then. A spawn record left beside it (the earlier core
/// ended between a spawn and its pid file) ends the programs carrying its mark.
/// Start does this; the host does it at start-up for every definition, enabled or not.
void EndLeftover(const Config& cfg);

/// 1024-based size with two decimals: "512 B", "1.50KB", "3.00GB".
std::string formatBytes(std::uint64_t n);

/// The open-file limit the host runs under, named in the error of a program
/// that cannot start for want of descriptors; 0 (unknown) until set.
void SetDescriptorLimit(std::uint64_t limit);
/// An error of running out of descriptors with the limit named in it ("...
/// Too many open files (the open-file limit is 256; raise it for more
/// programs)"); any other error as it is.
support::Error NamingTheLimit(const support::Error& e);

/// The Process log the worker module writes to; dropped lines until set.
void SetLogger(std::shared_ptr<logger::Logger> log);
std::shared_ptr<logger::Logger> Log();

}  // namespace worker
