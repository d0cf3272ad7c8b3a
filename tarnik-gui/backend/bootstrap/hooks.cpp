#include "tarnik-gui/backend/bootstrap/hooks.h"

#include <mutex>
#include <vector>

#include "tarnik-gui/backend/global/global.h"

namespace bootstrap {
namespace {

std::mutex gMu;
std::vector<std::function<void()>> gHooks;
bool gReleased = false;

}  // namespace

void AddReleaseHook(std::function<void()> action) {
  std::lock_guard lock(gMu);
  gHooks.push_back(std::move(action));
}

void Release() {
  std::vector<std::function<void()>> hooks;
  {
    // Quit from the page and the system's close may both ask; run once.
    std::lock_guard lock(gMu);
    if (gReleased) return;
    gReleased = true;
    hooks = gHooks;
  }
  global::Log()->Info("exit, release");
  for (auto& hook : hooks) {
    if (hook) hook();
  }
}

}  // namespace bootstrap
