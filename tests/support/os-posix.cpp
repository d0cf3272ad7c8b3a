/*
 * Gives the tests the POSIX answers: error wording comes from strerror, the abort check from the
 * wait status, the secrecy check from stat, and captured output from a descriptor pointed at a
 * temporary file for a while.
 */
#include "tests/support/os.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace testing_support {

std::string MissingFileText() { return std::strerror(ENOENT); }

// The same text as for a missing file, since POSIX reports ENOENT for both.
std::string MissingFolderText() { return std::strerror(ENOENT); }

std::string NotAFolderError(const std::string&, const std::string& file) {
  return "stat " + file + ": " + std::strerror(ENOTDIR);
}

// Takes the raw wait status, not an exit code; WTERMSIG means something only once WIFSIGNALED
// holds.
bool Aborted(int exitStatus) { return WIFSIGNALED(exitStatus) && WTERMSIG(exitStatus) == SIGABRT; }

// The service runs as root: 0600 and owned by us is root and nobody else.
std::string SecretFileProblem(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "stat " + path + ": " + std::strerror(errno);
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  // The mask keeps setuid, setgid and sticky too, so 04600 is refused as "has mode 4600".
  if ((st.st_mode & 07777) != 0600) return path + " has mode " + mode;
  if (st.st_uid != ::geteuid()) return path + " belongs to another user";
  return "";
}

std::string CaptureOutput(int fd, const std::function<void()>& fn) {
  char name[] = "/tmp/tarnik-capture-XXXXXX";
  const int file = ::mkostemp(name, O_CLOEXEC);
  if (file < 0) return "<cannot capture>";
  // Text buffered before the switch must reach the old target, not the capture.
  std::fflush(nullptr);
  const int saved = ::dup(fd);
  ::dup2(file, fd);
  ::close(file);
  fn();
  // Pushes what fn left in stdio buffers into the file before fd is restored.
  std::fflush(nullptr);
  ::dup2(saved, fd);
  ::close(saved);
  std::ifstream in(name, std::ios::binary);
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ::unlink(name);
  return text;
}

bool CanInterruptCore() { return true; }

bool UnderWine() { return false; }

}  // namespace testing_support
