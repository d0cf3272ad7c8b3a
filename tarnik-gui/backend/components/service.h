#pragma once
// The OS service that runs core's host, as the service panel sees it: 0 not
// installed (or unreadable), 1 running, 2 stopped; changes answer 1 or 0.

namespace components {

int ServiceStatus();
int ServiceInstall();
int ServiceUninstall();
int ServiceStart();
int ServiceStop();

}  // namespace components
