#pragma once
// What a worker does: one phase at a time, and one table of what each event
// does in each phase. The worker runs it on its strand only.

#include <string_view>

namespace worker::machine {

enum class Phase {
  Idle,        // nothing runs: never started, or stopped
  Running,     // a run of the program is under way (started, or its end being copied)
  Pausing,     // the last run failed; the next starts when the pause is over
  Queued,      // the program is to start again and waits its turn (turns.h)
  Stopping,    // asked to stop: the program was interrupted and its end is awaited
  GivenUp,     // too many failed runs in a row: nothing runs until the next start
  Restarting,  // the health check failed: the program was interrupted, and starts again once it has ended
};

enum class Event {
  Start,        // Start or Launch
  Stop,         // Stop or StopSoon
  EndedClean,   // the run is over (program ended, output copied) with exit status 0
  EndedFailed,  // the run is over and failed (or never started), with retries left
  EndedGiveUp,  // the run is over and failed, and the retries are used up
  PauseOver,    // the pause timer fired
  GraceOver,    // the grace timer fired
  Turn,         // the queued start's turn came
  Unhealthy,    // the health check failed often enough that the program is to be started again
};

enum class Action {
  None,         // nothing to do
  Refuse,       // answer "is running"
  Spawn,        // start a run of the program
  Interrupt,    // interrupt the program and arm the grace timer
  CancelPause,  // the pause ends without a new run
  Pause,        // record the failure and arm the pause timer
  GiveUp,       // record that the worker gave up
  Finish,       // the stopped run is over: remove its pid file
  Kill,         // the grace is over: kill the program
  Queue,        // ask for a turn to start the program again
  Drop,         // the queued start is dropped: the stop is over
  Recycle,      // the run the health check ended is over: keep why, and queue the start again
};

struct Step {
  Phase next;
  Action action;
};

/// What `event` does in `phase`.
Step On(Phase phase, Event event);

/// "idle", "running", ... for logs and tests.
std::string_view Name(Phase phase);
std::string_view Name(Event event);

}  // namespace worker::machine
