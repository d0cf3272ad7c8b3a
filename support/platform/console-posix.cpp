#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "support/platform/console.h"

namespace platform {
namespace {

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

std::vector<std::string> Arguments(int argc, char** argv) { return {argv + 1, argv + argc}; }

// Linux streams never translate; the terminal decides how UTF-8 shows.
void BinaryStdio() {}

void IgnoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

// Blocked in the first thread, the mask is inherited by every thread started
// later, so the signals wait for sigwait instead of ending the process.
// The dispositions go back to default too: a signal a parent shell left
// ignored would be discarded before sigwait could see it.
void PrepareStopWait() {
  sigset_t set = StopSignals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
}

void WaitForStop() {
  sigset_t set = StopSignals();
  int sig = 0;
  while (::sigwait(&set, &sig) != 0) {
  }
}

// Process-directed, so whichever thread waits in sigwait sees it.
void RequestStop() { ::kill(::getpid(), SIGTERM); }

}  // namespace platform
