#include "core/cmd/foreground.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "core/cmd/root.h"
#include "support/platform/console.h"

namespace cmd {

void RunForeground(worker::Config cfg, std::string_view newFail) {
  // Before any thread: the console interrupt is ours to act on, as the host's is.
  platform::PrepareStopWait();
  // No Process log is set up here; the worker's own lines go to the console.
  worker::SetLogger(logger::NewLogger({"console"}, "info", 0, 0, 0, false));
  cfg.LogConsole = true;
  cfg.Def.Enable = false;
  auto w = worker::NewWorker(cfg);
  if (!w) return Println(std::string(newFail) + w.error().Text());
  if (auto started = (*w)->Start(); !started) return Println(started.error().Text());
  // The supervision's own end (the program ended, or it was given up on)
  // ends the wait as an interrupt does; either way the program is stopped
  // (interrupt, grace, kill) before the trial returns.
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::thread watch([&] {
    std::unique_lock lock(mu);
    while (!done && (*w)->State().IsRunning) cv.wait_for(lock, std::chrono::seconds(1), [&] { return done; });
    if (!done) platform::RequestStop();
  });
  platform::WaitForStop();
  (*w)->Stop();
  {
    std::lock_guard lock(mu);
    done = true;
  }
  cv.notify_all();
  watch.join();
}

}  // namespace cmd
