// The start-up steps that belong to no other module: the Process log, the
// two empty hooks, and the order of all steps.

#include <vector>

#include "tarnik-gui/backend/bootstrap/bootstrap.h"
#include "tarnik-gui/backend/bootstrap/hooks.h"
#include "tarnik-gui/backend/global/global.h"

namespace bootstrap {
namespace {

// Hooks other builds may set; empty in this one.
std::function<void()> gTodo;
std::function<void()> gTask;

}  // namespace

void InitLogger() {
  std::vector<std::string> outputs{global::AppLogPath()};
  if (global::Dev()) outputs.push_back("console");
  auto log = logger::NewLogger(outputs, global::AppLogLevel(), 100, 30, 10, true);
  global::SetLog(log);
  AddReleaseHook([log] { log->Sync(); });
}

void InitTodo() {
  if (gTodo) gTodo();
  global::Log()->Info("init todo finish");
}

// The job scheduler would run the jobs the task hook registers; this build
// registers none, so there is nothing to schedule and no scheduler is made.
void InitTask() {
  if (gTask) gTask();
}

void Start() {
  InitLogger();
  InitDataFolder();
  InitEmbed();
  InitConfig();
  InitPersistence();
  InitMemory();
  InitTodo();
  InitTask();
}

}  // namespace bootstrap
