#pragma once
// What core's host says of its programs, as the pages read it again every
// few seconds: only the records that changed since the page's last read,
// and the figures that always change (CPU, memory) only for the cards on
// screen. With a thousand entries a read then moves a few kilobytes, not the
// whole list.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace components {

/// The page's side of a read: where its last read left it, and the cards it shows.
struct HostQuery {
  std::string epoch;               // the answer's epoch last seen; "" for none
  std::int64_t since = 0;          // the answer's generation last seen
  std::vector<std::string> codes;  // the cards on screen
};

class HostStates {
 public:
  HostStates();

  /// Takes a new list of records (code → record without figures, plus the
  /// figures apart) and answers the query: {"epoch", "generation", "full"
  /// (the page must drop what it kept), "workers": the changed records,
  /// "removed": codes gone since, "figures": {code: {"cpu", "memory"}}}.
  nlohmann::json Answer(const std::map<std::string, nlohmann::json>& records,
                        const std::map<std::string, nlohmann::json>& figures, const HostQuery& query);

 private:
  struct Kept {
    std::string text;  // the record as last sent, to see whether it changed
    nlohmann::json record;
    std::int64_t changed = 0;  // the generation it last changed in
  };
  std::mutex mu_;
  const std::string epoch_;
  std::int64_t generation_ = 0;
  std::map<std::string, Kept> kept_;
  std::map<std::string, std::int64_t> removed_;  // code → generation it went in
};

}  // namespace components
