#include "core/cmd/foreground.h"

#include <chrono>
#include <string>
#include <thread>

#include "core/cmd/root.h"

namespace cmd {

void RunForeground(worker::Config cfg, std::string_view newFail) {
  // No Process log is set up here; the worker's own lines go to the console.
  worker::SetLogger(logger::NewLogger({"console"}, "info", 0, 0, 0, false));
  cfg.LogConsole = true;
  cfg.Def.Enable = false;
  auto w = worker::NewWorker(cfg);
  if (!w) return Println(std::string(newFail) + w.error().Text());
  if (auto started = (*w)->Start(); !started) return Println(started.error().Text());
  do {
    std::this_thread::sleep_for(std::chrono::seconds(1));
  } while ((*w)->State().IsRunning);
}

}  // namespace cmd
