// try: run one definition in the foreground, its output echoed to the console.

#include <chrono>
#include <thread>

#include "core/cmd/root.h"
#include "core/cmd/service/definitions.h"
#include "core/pkg/types/config.h"
#include "core/pkg/worker/worker.h"

namespace cmd {
namespace {

/// Options of the try verb.
struct tryFlags {
  std::string cfg;

  void Init(Command& c) { c.StringFlag(&cfg, "cfg", "", "required,the path of a single service configuration"); }
};

tryFlags gTry;

void RunTry() {
  if (gTry.cfg.empty()) {
    Println("--cfg is required");
    return;
  }
  auto def = types::LoadConfig(gTry.cfg);
  if (!def) {
    Println("load config fail, " + def.error().Text());
    return;
  }
  // No Process log is set up here; the worker's own lines go to the console.
  worker::SetLogger(logger::NewLogger({"console"}, "info", 0, 0, 0, false));

  // Its pid file sits under the executable's folder: try does not honour --base-path.
  worker::Config cfg = service::WorkerConfig(*def);
  cfg.LogConsole = true;
  cfg.Enable = false;
  auto w = worker::NewWorker(cfg);
  if (!w) {
    Println("new worker fail, " + w.error().Text());
    return;
  }
  if (auto started = (*w)->Start(); !started) {
    Println(started.error().Text());
    return;
  }
  while ((*w)->State().IsRunning) std::this_thread::sleep_for(std::chrono::seconds(1));
}

}  // namespace

void RegisterTry(Command& root) {
  auto& c = root.Add(std::make_unique<Command>("try", "./core try --cfg example.yaml",
                                               [](Command&, const std::vector<std::string>&) { RunTry(); }));
  gTry.Init(c);
}

}  // namespace cmd
