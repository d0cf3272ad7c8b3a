#pragma once
// A real systemd for the service tests: a minimal Debian 12 root booted with
// systemd-nspawn, systemd as its PID 1, commands run inside with nsenter.
// The root is built once into a cache outside the clone (root.sh) and booted
// with an overlay, so no run changes it. The container has a network of its
// own (loopback only), so its control port never meets the host's.

#include <chrono>
#include <string>
#include <vector>

#include "support/error.h"
#include "support/platform/process.h"
#include "tests/support/core_process.h"

namespace testing_support {

/// Why no container can be booted on this machine (not root, no
/// systemd-nspawn, no cgroup hierarchy nspawn can use); empty when one can.
std::string ContainerUnavailable();

/// The cached root, built on first use from the programs' shared libraries.
support::Result<std::string> ContainerRoot();

class SystemdContainer {
 public:
  /// upper empty: a throw-away overlay. Otherwise the root is overlaid with
  /// the folder upper, which keeps what the container writes across boots.
  /// Each folder of shared is seen inside at the same path, read-only, as
  /// the build's bin folder always is.
  explicit SystemdContainer(std::string upper = "", std::vector<std::string> shared = {});
  /// Halts a container still running and removes its cgroup folders.
  ~SystemdContainer();
  SystemdContainer(const SystemdContainer&) = delete;
  SystemdContainer& operator=(const SystemdContainer&) = delete;

  /// Boots and waits until systemd reports the system running (or degraded).
  support::Status Boot();
  /// Runs a command inside as root, with a clean environment; gives up
  /// (and ends the command) after limit.
  Output Run(std::vector<std::string> cmd, std::chrono::seconds limit = std::chrono::seconds(120));
  /// Runs a shell script inside; its standard output.
  std::string Sh(const std::string& script);
  /// systemctl poweroff inside, then waits for the container's end; on
  /// failure the container is halted from outside. Its exit status.
  support::Status PowerOff();
  /// What the container printed on its console.
  std::string Console() const;
  const std::string& Name() const { return name_; }

 private:
  void halt();
  void removeCgroups();

  std::string upper_;
  std::vector<std::string> shared_;
  std::string name_;
  std::string log_;
  std::vector<std::string> cgroups_;
  std::shared_ptr<platform::Process> nspawn_;
  std::string leader_;
};

}  // namespace testing_support
