#pragma once
// The Linux side of the OS service: a systemd unit driven through systemctl.
// The places systemd lives in are values, so tests can point them at a
// stand-in when no systemd runs.

#include <string>

#include "support/platform/service.h"

namespace platform::service {

/// Where systemd's pieces are found.
struct Systemd {
  std::string systemctl = "systemctl";               // its control program
  std::string unitDir = "/etc/systemd/system";       // where our unit file goes
  std::string bootedMarker = "/run/systemd/system";  // a folder that exists only while systemd runs
};

/// "<name>.service".
std::string UnitName(const std::string& name);

/// The unit file registered for the service; with `manual`, naming the manual page tarnik-core(1).
std::string UnitText(const Definition& def, bool manual = false);

support::Status Register(const Systemd& sd, const Definition& def);
support::Status Remove(const Systemd& sd, const std::string& name);
support::Status Start(const Systemd& sd, const std::string& name);
support::Status StopAndWait(const Systemd& sd, const std::string& name);
support::Result<State> Query(const Systemd& sd, const std::string& name);

}  // namespace platform::service
