// The start-up step of the cache: load data/cache.db, save it every ten
// minutes, and once more at shutdown.

#include <chrono>

#include "tarnik-gui/backend/bootstrap/bootstrap.h"
#include "tarnik-gui/backend/bootstrap/hooks.h"
#include "tarnik-gui/backend/global/global.h"
#include "tarnik-gui/backend/pkg/memory/memory.h"

namespace bootstrap {

void InitMemory() {
  memory::SetDefault(memory::NewMemory(global::BasePath() + "/data/cache.db", std::chrono::minutes(10)));
  AddReleaseHook([] {
    if (auto cache = memory::Default()) cache->Sync();
  });
}

}  // namespace bootstrap
