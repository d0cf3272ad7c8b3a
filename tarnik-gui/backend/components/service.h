#pragma once
// The OS service that runs core's host, as the service panel sees it: 0 not
// installed (or unreadable), 1 running, 2 stopped; changes answer 1 or 0.

#include <nlohmann/json.hpp>

#include "tarnik-gui/backend/components/host_states.h"

namespace components {

int ServiceStatus();
int ServiceInstall();
int ServiceUninstall();
int ServiceStart();
int ServiceStop();

/// What core's host says of its workers, for the cards: {"reachable": bool,
/// "message": why not reachable, "workers": [{"code", "pid", "running"
/// (the program is alive now), "since" (Unix seconds of its latest start, 0
/// never), "enabled", "message" (the last run failure), "lastLine" (the last
/// line of its output log, for a program that is not running), "phase",
/// "restarts", "lastExit", "lastExitAt", "givenUp", "retryAt" (as core's
/// status names them), "cpu" (% of one core), "memory" (bytes)}]}.
/// With a query, only what changed since the page's last read, and the
/// figures of the cards it shows (HostStates::Answer).
nlohmann::json ServiceWorkers(const HostQuery* query = nullptr);

}  // namespace components
