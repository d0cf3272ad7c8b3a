#include "tarnik-gui/backend/components/host_states.h"

#include <chrono>

namespace components {

// A new epoch each run of the manager: a page's generation from an earlier
// run means nothing now.
HostStates::HostStates() : epoch_(std::to_string(std::chrono::steady_clock::now().time_since_epoch().count())) {}

nlohmann::json HostStates::Answer(const std::map<std::string, nlohmann::json>& records,
                                  const std::map<std::string, nlohmann::json>& figures, const HostQuery& query) {
  std::lock_guard lock(mu_);
  // Fold the new list in: a record that reads differently is a change.
  bool changed = false;
  const std::int64_t next = generation_ + 1;
  for (const auto& [code, record] : records) {
    // A log's last line may hold bytes that are not UTF-8.
    std::string text = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    auto it = kept_.find(code);
    if (it != kept_.end() && it->second.text == text) continue;
    kept_[code] = Kept{std::move(text), record, next};
    removed_.erase(code);
    changed = true;
  }
  for (auto it = kept_.begin(); it != kept_.end();) {
    if (records.contains(it->first)) {
      ++it;
      continue;
    }
    removed_[it->first] = next;
    it = kept_.erase(it);
    changed = true;
  }
  if (changed) generation_ = next;

  const bool full = query.epoch != epoch_ || query.since <= 0 || query.since > generation_;
  nlohmann::json answer{{"epoch", epoch_},
                        {"generation", generation_},
                        {"full", full},
                        {"workers", nlohmann::json::array()},
                        {"removed", nlohmann::json::array()},
                        {"figures", nlohmann::json::object()}};
  for (const auto& [code, kept] : kept_) {
    if (full || kept.changed > query.since) answer["workers"].push_back(kept.record);
  }
  if (!full) {
    for (const auto& [code, gen] : removed_) {
      if (gen > query.since) answer["removed"].push_back(code);
    }
  }
  for (const auto& code : query.codes) {
    if (auto it = figures.find(code); it != figures.end()) answer["figures"][code] = it->second;
  }
  return answer;
}

}  // namespace components
