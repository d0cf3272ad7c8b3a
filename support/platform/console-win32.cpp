#include "support/platform/console.h"
#include "support/platform/util-win32.h"

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

namespace platform {
namespace {

// Auto-reset: each interrupt or request ends one WaitForStop, as one
// delivered signal would.
HANDLE stopEvent() {
  static HANDLE event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  return event;
}

// Ctrl+C and Ctrl+Break become a stop request; closing the console, logging
// off and shutting down keep the default, which ends the process at once.
BOOL WINAPI onConsoleEvent(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  ::SetEvent(stopEvent());
  return TRUE;
}

support::Status writeAll(int fd, const char* name, std::string_view bytes) {
  static std::mutex mu[2];
  std::lock_guard lock(mu[fd == 1 ? 0 : 1]);
  while (!bytes.empty()) {
    const unsigned chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<unsigned>(bytes.size());
    const int n = ::_write(fd, bytes.data(), chunk);
    if (n < 0) return std::unexpected(support::SystemError("write", name, errno));
    if (n == 0) return std::unexpected(support::SystemError("write", name, EIO));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

support::Status WriteStdout(std::string_view bytes) { return writeAll(1, "/dev/stdout", bytes); }
support::Status WriteStderr(std::string_view bytes) { return writeAll(2, "/dev/stderr", bytes); }

// argv holds the arguments in the ANSI code page; the wide command line has them all.
std::vector<std::string> Arguments(int argc, char** argv) {
  int n = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  if (wide == nullptr) return {argv + 1, argv + argc};
  std::vector<std::string> args;
  for (int i = 1; i < n; ++i) args.push_back(win32::Utf8(wide[i]));
  ::LocalFree(wide);
  return args;
}

void BinaryStdio() {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  ::SetConsoleOutputCP(CP_UTF8);
}

// The service's output goes to no journal on Windows (its events do).
OutputKind StdoutKind() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) ? OutputKind::Terminal : OutputKind::Other;
}

// A write to a pipe whose reader has gone fails with an error; there is no signal.
void IgnoreBrokenPipe() {}

void PrepareStopWait() {
  stopEvent();
  ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void WaitForStop() { ::WaitForSingleObject(stopEvent(), INFINITE); }

void RequestStop() { ::SetEvent(stopEvent()); }

}  // namespace platform
