#pragma once
// The page's channel inside a window: the page posts its calls and window
// operations as JSON messages; the calls run on call threads, off the
// window's thread, and their answers are handed back to the page's waiting
// promises on the window's thread. Every window shell has the same channel
// and brings only what its toolkit does differently (`WindowActions`).

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "tarnik-gui/shell/calls.h"
#include "tarnik-gui/shell/window.h"

namespace shell {

/// What a window does for its channel. `Wake` may be called on any thread;
/// the rest are called on the window's thread.
class WindowActions {
 public:
  virtual ~WindowActions() = default;
  /// Have the window's thread call `Channel::Settle` soon; false: it cannot.
  virtual bool Wake() = 0;
  virtual void Reload() = 0;
  virtual void Minimise() = 0;
  /// The same way out as the system's close: before-close, then shutdown.
  virtual void Close() = 0;
  /// The page's left button went down on a part marked for dragging.
  virtual void BeginDrag() = 0;
};

enum class LogLevel { Debug, Info, Warning, Error };

class Channel {
 public:
  /// `page` evaluates the answers' script; both outlive the channel.
  Channel(const Options& options, WindowActions& window, Page& page);
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  /// The page's bindings over a toolkit that delivers text messages;
  /// `post` is a JS function expression that sends one text to the window.
  static std::string Script(std::string_view post);

  /// The window's thread: one message from the page.
  void OnMessage(const std::string& text);
  /// The window's thread, after `Wake`: hands the answers to the page.
  void Settle();
  /// The window is gone: calls still running finish, and answers nobody can
  /// receive any more are dropped. Later messages are ignored.
  void Close();

  /// A delivered build hears only about failures.
  void Log(LogLevel level, std::string_view message) const;

 private:
  void invoke(long long id, const std::string& name, nlohmann::json args);
  void deliver(Answer answer);

  const Options& options_;
  WindowActions& window_;
  Page& page_;
  std::unique_ptr<Calls> calls_;
  // Calls that run core (a stop can take 10 s) have threads of their own, so
  // lists, AppConfig and logs never wait behind them.
  std::unique_ptr<Calls> coreCalls_;

  std::mutex mu_;
  std::deque<Answer> answers_;  // guarded by mu_
  bool woken_ = false;          // guarded by mu_
};

}  // namespace shell
