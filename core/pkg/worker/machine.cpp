#include "core/pkg/worker/machine.h"

#include <array>
#include <cstddef>

namespace worker::machine {
namespace {

using P = Phase;
using A = Action;

constexpr std::size_t kPhases = 7, kEvents = 9;

// Rows: Idle, Running, Pausing, Queued, Stopping, GivenUp, Restarting.
// Columns: Start, Stop, EndedClean, EndedFailed, EndedGiveUp, PauseOver,
// GraceOver, Turn, Unhealthy. An event that cannot come in a phase (a run's
// end with no run, the turn of a start a stop dropped) does nothing there. A start the program asks for
// itself, by ending or by failing, waits its turn; one a caller asks for
// does not.
constexpr std::array<std::array<Step, kEvents>, kPhases> kTable{{
    // Idle
    {{{P::Running, A::Spawn},
      {P::Idle, A::None},
      {P::Idle, A::None},
      {P::Idle, A::None},
      {P::Idle, A::None},
      {P::Idle, A::None},
      {P::Idle, A::None},
      {P::Idle, A::None},
      {P::Idle, A::None}}},
    // Running: a clean end starts the program again at once, in its turn.
    {{{P::Running, A::Refuse},
      {P::Stopping, A::Interrupt},
      {P::Queued, A::Queue},
      {P::Pausing, A::Pause},
      {P::GivenUp, A::GiveUp},
      {P::Running, A::None},
      {P::Running, A::None},
      {P::Running, A::None},
      {P::Restarting, A::Interrupt}}},
    // Pausing
    {{{P::Pausing, A::Refuse},
      {P::Idle, A::CancelPause},
      {P::Pausing, A::None},
      {P::Pausing, A::None},
      {P::Pausing, A::None},
      {P::Queued, A::Queue},
      {P::Pausing, A::None},
      {P::Pausing, A::None},
      {P::Pausing, A::None}}},
    // Queued
    {{{P::Queued, A::Refuse},
      {P::Idle, A::Drop},
      {P::Queued, A::None},
      {P::Queued, A::None},
      {P::Queued, A::None},
      {P::Queued, A::None},
      {P::Queued, A::None},
      {P::Running, A::Spawn},
      {P::Queued, A::None}}},
    // Stopping: whatever the run's end, the stop is over with it.
    {{{P::Stopping, A::Refuse},
      {P::Stopping, A::None},
      {P::Idle, A::Finish},
      {P::Idle, A::Finish},
      {P::Idle, A::Finish},
      {P::Stopping, A::None},
      {P::Stopping, A::Kill},
      {P::Stopping, A::None},
      {P::Stopping, A::None}}},
    // GivenUp
    {{{P::Running, A::Spawn},
      {P::GivenUp, A::None},
      {P::GivenUp, A::None},
      {P::GivenUp, A::None},
      {P::GivenUp, A::None},
      {P::GivenUp, A::None},
      {P::GivenUp, A::None},
      {P::GivenUp, A::None},
      {P::GivenUp, A::None}}},
    // Restarting: the interrupt is out and the grace runs, as in a stop;
    // a stop asked for now takes it over.
    {{{P::Restarting, A::Refuse},
      {P::Stopping, A::None},
      {P::Queued, A::Recycle},
      {P::Queued, A::Recycle},
      {P::Queued, A::Recycle},
      {P::Restarting, A::None},
      {P::Restarting, A::Kill},
      {P::Restarting, A::None},
      {P::Restarting, A::None}}},
}};

}  // namespace

Step On(Phase phase, Event event) { return kTable[static_cast<std::size_t>(phase)][static_cast<std::size_t>(event)]; }

std::string_view Name(Phase phase) {
  constexpr std::array<std::string_view, kPhases> names{"idle",     "running",  "pausing",   "queued",
                                                        "stopping", "given up", "restarting"};
  return names[static_cast<std::size_t>(phase)];
}

std::string_view Name(Event event) {
  constexpr std::array<std::string_view, kEvents> names{
      "start", "stop", "ended clean", "ended failed", "ended give up", "pause over", "grace over", "turn", "unhealthy"};
  return names[static_cast<std::size_t>(event)];
}

}  // namespace worker::machine
