#pragma once
// The running service's one table of workers, keyed by definition name.

#include <functional>
#include <memory>
#include <string>

#include "core/pkg/worker/worker.h"

namespace worker {

/// Adds the worker under key; "already exists" when the key is taken.
support::Status Set(const std::string& key, std::shared_ptr<Service> w);
/// The worker under key, or null.
std::shared_ptr<Service> Get(const std::string& key);
/// Stops the key's worker (waiting for its program to end), then removes the key.
void Del(const std::string& key);
/// Visits a snapshot of every entry, outside the registry's lock.
void Range(const std::function<void(const std::string&, const std::shared_ptr<Service>&)>& visit);

}  // namespace worker
