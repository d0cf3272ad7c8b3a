// The worker's table, every phase against every event, and what must hold
// across it: a stop never leaves anything to run, and nothing starts a
// program but a start or the turn of a start that a clean end or the end of
// a pause queued.
#include "core/pkg/worker/machine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace worker::machine {
namespace {

using P = Phase;
using E = Event;
using A = Action;

const std::vector<P> kPhases{P::Idle, P::Running, P::Pausing, P::Queued, P::Stopping, P::GivenUp};
const std::vector<E> kEvents{E::Start,       E::Stop,      E::EndedClean, E::EndedFailed,
                             E::EndedGiveUp, E::PauseOver, E::GraceOver,  E::Turn};

std::string show(Step s) {
  const char* actions[] = {"none",    "refuse", "spawn", "interrupt", "cancel pause", "pause",
                           "give up", "finish", "kill",  "queue",     "drop"};
  return std::string(Name(s.next)) + " / " + actions[static_cast<int>(s.action)];
}

TEST(WorkerMachine, EveryPhaseAgainstEveryEvent) {
  // Columns: start, stop, ended clean, ended failed, ended give up, pause over, grace over, turn.
  const std::vector<std::vector<std::string>> expected{
      // idle
      {"running / spawn", "idle / none", "idle / none", "idle / none", "idle / none", "idle / none", "idle / none",
       "idle / none"},
      // running
      {"running / refuse", "stopping / interrupt", "queued / queue", "pausing / pause", "given up / give up",
       "running / none", "running / none", "running / none"},
      // pausing
      {"pausing / refuse", "idle / cancel pause", "pausing / none", "pausing / none", "pausing / none",
       "queued / queue", "pausing / none", "pausing / none"},
      // queued
      {"queued / refuse", "idle / drop", "queued / none", "queued / none", "queued / none", "queued / none",
       "queued / none", "running / spawn"},
      // stopping
      {"stopping / refuse", "stopping / none", "idle / finish", "idle / finish", "idle / finish", "stopping / none",
       "stopping / kill", "stopping / none"},
      // given up
      {"running / spawn", "given up / none", "given up / none", "given up / none", "given up / none", "given up / none",
       "given up / none", "given up / none"},
  };
  for (std::size_t p = 0; p < kPhases.size(); ++p) {
    for (std::size_t e = 0; e < kEvents.size(); ++e) {
      EXPECT_EQ(show(On(kPhases[p], kEvents[e])), expected[p][e]) << Name(kPhases[p]) << " + " << Name(kEvents[e]);
    }
  }
}

TEST(WorkerMachine, AStopLeavesNothingToRunAndOnlyAStartOrATurnStartsAProgram) {
  for (P p : kPhases) {
    const Step stopped = On(p, E::Stop);
    EXPECT_TRUE(stopped.next == P::Idle || stopped.next == P::Stopping || stopped.next == P::GivenUp) << Name(p);
    for (E e : kEvents) {
      if (On(p, e).action != A::Spawn) continue;
      const bool allowed = e == E::Start || (p == P::Queued && e == E::Turn);
      EXPECT_TRUE(allowed) << Name(p) << " + " << Name(e) << " starts the program";
    }
    // Only a clean end or the end of a pause queues a start.
    for (E e : kEvents) {
      if (On(p, e).action == A::Queue) {
        EXPECT_TRUE((p == P::Running && e == E::EndedClean) || (p == P::Pausing && e == E::PauseOver)) << Name(p);
      }
    }
  }
}

}  // namespace
}  // namespace worker::machine
