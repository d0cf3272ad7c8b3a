#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "support/platform/console.h"
#include "support/platform/fd-posix.h"

namespace platform {
namespace {

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// One writer at a time on each stream, so lines of two threads never mix.
support::Status writeStream(int fd, const char* name, std::string_view bytes) {
  static std::mutex mu[2];
  std::lock_guard lock(mu[fd == STDOUT_FILENO ? 0 : 1]);
  return WriteAll(fd, bytes, name);
}

}  // namespace

support::Status WriteStdout(std::string_view bytes) { return writeStream(STDOUT_FILENO, "/dev/stdout", bytes); }
support::Status WriteStderr(std::string_view bytes) { return writeStream(STDERR_FILENO, "/dev/stderr", bytes); }

std::vector<std::string> Arguments(int argc, char** argv) { return {argv + 1, argv + argc}; }

// Linux streams never translate; the terminal decides how UTF-8 shows.
void BinaryStdio() {}

OutputKind StdoutKind() {
  if (::isatty(STDOUT_FILENO)) return OutputKind::Terminal;
  // "DEVICE:INODE" of the stream systemd connected us to; still ours only
  // when standard output is that very stream.
  if (const char* stream = std::getenv("JOURNAL_STREAM")) {
    struct stat st {};
    unsigned long long dev = 0, ino = 0;
    if (std::sscanf(stream, "%llu:%llu", &dev, &ino) == 2 && ::fstat(STDOUT_FILENO, &st) == 0 &&
        static_cast<unsigned long long>(st.st_dev) == dev && static_cast<unsigned long long>(st.st_ino) == ino) {
      return OutputKind::Journal;
    }
  }
  return OutputKind::Other;
}

void IgnoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

// Blocked in the first thread, the mask is inherited by every thread started
// later, so the signals wait for sigwait instead of ending the process.
// The dispositions go back to default too: a signal a parent shell left
// ignored would be discarded before sigwait could see it.
void PrepareStopWait() {
  sigset_t set = stopSignals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
}

void WaitForStop() {
  sigset_t set = stopSignals();
  int sig = 0;
  while (::sigwait(&set, &sig) != 0) {
  }
}

// Process-directed, so whichever thread waits in sigwait sees it.
void RequestStop() { ::kill(::getpid(), SIGTERM); }

}  // namespace platform
