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

const std::vector<P> kPhases{P::Idle, P::Running, P::Pausing, P::Queued, P::Stopping, P::GivenUp, P::Restarting};
const std::vector<E> kEvents{E::Start,     E::Stop,      E::EndedClean, E::EndedFailed, E::EndedGiveUp,
                             E::PauseOver, E::GraceOver, E::Turn,       E::Unhealthy};

std::string show(Step s) {
  const char* actions[] = {"none",    "refuse", "spawn", "interrupt", "cancel pause", "pause",
                           "give up", "finish", "kill",  "queue",     "drop",         "recycle"};
  return std::string(Name(s.next)) + " / " + actions[static_cast<int>(s.action)];
}

TEST(WorkerMachine, EveryPhaseAgainstEveryEvent) {
  // Columns: start, stop, ended clean, ended failed, ended give up, pause over, grace over, turn, unhealthy.
  const std::vector<std::vector<std::string>> expected{
      // idle
      {"running / spawn", "idle / none", "idle / none", "idle / none", "idle / none", "idle / none", "idle / none",
       "idle / none", "idle / none"},
      // running
      {"running / refuse", "stopping / interrupt", "queued / queue", "pausing / pause", "given up / give up",
       "running / none", "running / none", "running / none", "restarting / interrupt"},
      // pausing
      {"pausing / refuse", "idle / cancel pause", "pausing / none", "pausing / none", "pausing / none",
       "queued / queue", "pausing / none", "pausing / none", "pausing / none"},
      // queued
      {"queued / refuse", "idle / drop", "queued / none", "queued / none", "queued / none", "queued / none",
       "queued / none", "running / spawn", "queued / none"},
      // stopping
      {"stopping / refuse", "stopping / none", "idle / finish", "idle / finish", "idle / finish", "stopping / none",
       "stopping / kill", "stopping / none", "stopping / none"},
      // given up
      {"running / spawn", "given up / none", "given up / none", "given up / none", "given up / none", "given up / none",
       "given up / none", "given up / none", "given up / none"},
      // restarting: a stop takes over the interrupt already sent
      {"restarting / refuse", "stopping / none", "queued / recycle", "queued / recycle", "queued / recycle",
       "restarting / none", "restarting / kill", "restarting / none", "restarting / none"},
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
    EXPECT_TRUE(stopped.next != P::Stopping || p == P::Stopping || stopped.action == A::Interrupt || p == P::Restarting)
        << Name(p) << ": stopping without an interrupt out";
    for (E e : kEvents) {
      if (On(p, e).action != A::Spawn) continue;
      const bool allowed = e == E::Start || (p == P::Queued && e == E::Turn);
      EXPECT_TRUE(allowed) << Name(p) << " + " << Name(e) << " starts the program";
    }
    // Only a clean end, the end of a pause or the end of a run a failed
    // health check interrupted queues a start.
    for (E e : kEvents) {
      if (On(p, e).next == P::Queued && p != P::Queued) {
        const A a = On(p, e).action;
        EXPECT_TRUE((p == P::Running && e == E::EndedClean && a == A::Queue) ||
                    (p == P::Pausing && e == E::PauseOver && a == A::Queue) || (p == P::Restarting && a == A::Recycle))
            << Name(p) << " + " << Name(e);
      }
    }
  }
}

}  // namespace
}  // namespace worker::machine
