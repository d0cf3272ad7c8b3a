// try: run one definition in the foreground, its output echoed to the console.

#include "core/cmd/foreground.h"
#include "core/cmd/root.h"
#include "core/cmd/service/definitions.h"
#include "core/pkg/types/config.h"

namespace cmd {
namespace {

/// Options of the try verb.
struct tryFlags {
  std::string cfg;

  void Init(Command& c) { c.StringFlag(&cfg, "cfg", "", "required,the path of a single service configuration"); }
};

tryFlags gTry;

void runTry() {
  if (gTry.cfg.empty()) {
    Println("--cfg is required");
    return;
  }
  auto def = types::LoadConfig(gTry.cfg);
  if (!def) {
    Println("load config fail, " + def.error().Text());
    return;
  }
  // Its pid file sits under the executable's folder: try does not honour --base-path.
  RunForeground(service::WorkerConfig(*def), "new worker fail, ");
}

}  // namespace

void RegisterTry(Command& root) {
  auto& c =
      root.Add(std::make_unique<Command>("try", "./core try --cfg example.yaml", [](const Invocation&) { runTry(); }));
  gTry.Init(c);
}

}  // namespace cmd
