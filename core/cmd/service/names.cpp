/*
 * Keeps one mutex per key in a shared table, made by the key's first NameLock and erased with its
 * last.
 */
#include "core/cmd/service/names.h"

#include <map>
#include <memory>
#include <mutex>

namespace service {

struct NameLock::Entry {
  std::mutex mu;
  int users = 0;  // holders and waiters; the entry goes with the last
};

namespace {

std::mutex gMu;
std::map<std::string, std::unique_ptr<NameLock::Entry>>& entryTable() {
  static std::map<std::string, std::unique_ptr<NameLock::Entry>> entries;
  return entries;
}

}  // namespace

NameLock::NameLock(std::string key) : key_(std::move(key)) {
  {
    std::lock_guard lock(gMu);
    auto& slot = entryTable()[key_];
    if (!slot) slot = std::make_unique<Entry>();
    entry_ = slot.get();
    ++entry_->users;
  }
  // Waits outside gMu, so a busy key does not hold up others; the count already taken keeps the
  // entry alive.
  entry_->mu.lock();
}

NameLock::~NameLock() {
  // Unlocked before the count drops, as the erase may destroy this mutex.
  entry_->mu.unlock();
  std::lock_guard lock(gMu);
  if (--entry_->users == 0) entryTable().erase(key_);
}

}  // namespace service
