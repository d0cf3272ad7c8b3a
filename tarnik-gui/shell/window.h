#pragma once
// What the manager asks of a window shell: one frameless window showing the
// compiled pages, with the bound operations reachable from the page. Each
// platform has its own shell behind this one interface (webkitgtk/ on Linux,
// webview2/ with edge/ as the fallback on Windows).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/error.h"

namespace shell {

/// The shell's own diagnostics go through this; the manager forwards them
/// to its Process log.
class Logger {
 public:
  virtual ~Logger() = default;
  virtual void Print(std::string_view message) = 0;
  virtual void Trace(std::string_view message) = 0;
  virtual void Debug(std::string_view message) = 0;
  virtual void Info(std::string_view message) = 0;
  virtual void Warning(std::string_view message) = 0;
  virtual void Error(std::string_view message) = 0;
  virtual void Fatal(std::string_view message) = 0;
};

struct Colour {
  std::uint8_t r = 0, g = 0, b = 0;
  double a = 1;
};

/// A handle on the open window, for callers that look at the page itself.
class Page {
 public:
  virtual ~Page() = default;
  /// Runs `script` in the page; `done` gets its result as JSON text, or
  /// nothing when it failed. Called back on the window's thread.
  virtual void Evaluate(const std::string& script, std::function<void(std::optional<std::string>)> done) = 0;
  /// Writes a PNG picture of the visible page to `path`.
  virtual void Snapshot(const std::string& path, std::function<void(support::Status)> done) = 0;
};

struct Options {
  std::string title;
  int width = 0;   // below 1: 1024
  int height = 0;  // below 1: 768
  bool alwaysOnTop = false;
  bool frameless = true;
  Colour background;
  /// Where the web view keeps the page's storage (localStorage), so the
  /// page's settings survive restarts.
  std::string storageDir;
  /// A development build passes every message of the shell to `logger` and
  /// honours `inspector`; any other build passes only errors and fatals.
  bool devBuild = false;
  bool inspector = false;
  Logger* logger = nullptr;

  /// With the window context, before the page loads.
  std::function<void(void* ctx)> onStartup;
  /// Whether the window may close; absent: always.
  std::function<bool()> onBeforeClose;
  /// Once, after the window has closed.
  std::function<void()> onShutdown;
  /// After a bound call from the page has been answered (for checks of the
  /// running window).
  std::function<void(Page& page, std::string_view operation)> onAnswered;
};

/// Opens the window and returns once it has closed and `onShutdown` has run.
support::Status Run(const Options& options);

}  // namespace shell
