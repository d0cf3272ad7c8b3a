#pragma once
// Workers built from process definitions, the same way at start-up and for
// control requests.

#include <memory>
#include <string>
#include <vector>

#include "core/pkg/types/config.h"
#include "core/pkg/worker/worker.h"
#include "support/logger/logger.h"

namespace service {

/// The definition of service name `name`: <base>/data/<name>.yaml.
std::string DefinitionPath(const std::string& name);

/// The worker configuration of a loaded definition: pid file
/// <base>/pid/<name>.pid, no console echo, the default retry limit.
worker::Config WorkerConfig(const types::Config& def);

/// A stopped worker with that configuration.
support::Result<std::shared_ptr<worker::Service>> BuildWorker(const types::Config& def);

/// Walks the data folder depth first in name order, registering a worker for
/// every definition and starting the enabled ones in tasks of their own,
/// which are appended to `starters`.
void LoadDefinitions(const std::string& dataDir, logger::Logger& log);

}  // namespace service
