/*
 * Keeps the workers in one map behind a reader-writer lock: lookups share the lock, changes hold
 * it alone, and neither a worker's stop nor a visitor's call runs under it.
 */
#include "core/pkg/worker/registry.h"

#include <map>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace worker {
namespace {

std::shared_mutex gMu;
std::map<std::string, std::shared_ptr<Service>>& workerTable() {
  static std::map<std::string, std::shared_ptr<Service>> table;
  return table;
}

}  // namespace

support::Status Set(const std::string& key, std::shared_ptr<Service> w) {
  std::unique_lock lock(gMu);
  // A taken key keeps its worker, as try_emplace inserts nothing then.
  if (!workerTable().try_emplace(key, std::move(w)).second) return support::Fail("already exists");
  return {};
}

std::shared_ptr<Service> Get(const std::string& key) {
  std::shared_lock lock(gMu);
  auto it = workerTable().find(key);
  return it == workerTable().end() ? nullptr : it->second;
}

void Del(const std::string& key) {
  auto w = Get(key);
  if (!w) return;
  // While its program is being stopped the key still finds the worker.
  w->Stop();
  std::unique_lock lock(gMu);
  auto it = workerTable().find(key);
  // Stop ran without the lock, so the key may be gone or hold another worker by now; only the one
  // stopped here is erased.
  if (it != workerTable().end() && it->second == w) workerTable().erase(it);
}

void Range(const std::function<void(const std::string&, const std::shared_ptr<Service>&)>& visit) {
  std::vector<std::pair<std::string, std::shared_ptr<Service>>> snapshot;
  {
    std::shared_lock lock(gMu);
    snapshot.assign(workerTable().begin(), workerTable().end());
  }
  for (const auto& [key, w] : snapshot) visit(key, w);
}

}  // namespace worker
