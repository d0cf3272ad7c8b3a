#pragma once
// One operation at a time per service name: the control requests, the
// start-up walk and its starts for one name never interleave, so each
// running program belongs to exactly one registered worker.

#include <string>

namespace service {

/// Holds a name from construction until it goes out of scope.
class NameLock {
 public:
  explicit NameLock(std::string key);
  ~NameLock();
  NameLock(const NameLock&) = delete;
  NameLock& operator=(const NameLock&) = delete;

  struct Entry;

 private:
  std::string key_;
  Entry* entry_;
};

}  // namespace service
