#include "support/platform/console.h"
#include "support/platform/util-win32.h"

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>

namespace platform {
namespace {

// Auto-reset: each interrupt or request ends one WaitForStop, as one
// delivered signal would.
HANDLE StopEvent() {
  static HANDLE event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  return event;
}

// Ctrl+C and Ctrl+Break become a stop request; closing the console, logging
// off and shutting down keep the default, which ends the process at once.
BOOL WINAPI OnConsoleEvent(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  ::SetEvent(StopEvent());
  return TRUE;
}

}  // namespace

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

// A write to a pipe whose reader has gone fails with an error; there is no signal.
void IgnoreBrokenPipe() {}

void PrepareStopWait() {
  StopEvent();
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void WaitForStop() { ::WaitForSingleObject(StopEvent(), INFINITE); }

void RequestStop() { ::SetEvent(StopEvent()); }

}  // namespace platform
