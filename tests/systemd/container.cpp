#include "tests/systemd/container.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/text.h"
#include "tests/support/testdir.h"

namespace testing_support {
namespace {

using namespace std::chrono_literals;

const std::string kCgroupRoot = "/sys/fs/cgroup";
const std::string kPrefix = "tarnik-test-";
const std::string kPath = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

bool isFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool onPath(const std::string& name) { return static_cast<bool>(platform::LookPath(name)); }

// Where nspawn starts from, so that it never works at the top of the host's
// hierarchies. Without systemd on the host: folders of our own, in the named
// systemd hierarchy and the unified one (a hybrid machine) or in the one
// cgroup2 hierarchy. Under the host's systemd: a transient scope of its own.
struct Placement {
  std::vector<std::string> bases;
  bool scope = false;
};

std::optional<Placement> findPlacement() {
  bool hybrid = isFile(kCgroupRoot + "/systemd/cgroup.procs") && isFile(kCgroupRoot + "/unified/cgroup.procs");
  bool unified = isFile(kCgroupRoot + "/cgroup.procs") && isFile(kCgroupRoot + "/cgroup.controllers");
  if (!hybrid && !unified) return std::nullopt;
  struct stat st {};
  if (::stat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode)) return Placement{{}, true};
  if (hybrid) return Placement{{kCgroupRoot + "/systemd", kCgroupRoot + "/unified"}, false};
  return Placement{{kCgroupRoot}, false};
}

// A cgroup folder goes with rmdir only, its sub-folders first.
bool removeCgroupTree(const std::filesystem::path& dir) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    if (e.is_directory() && !e.is_symlink()) removeCgroupTree(e.path());
  }
  return ::rmdir(dir.c_str()) == 0 || errno == ENOENT;
}

// Folders left by runs that were killed: their test process is gone.
void sweepLeftovers(const std::vector<std::string>& bases) {
  for (const auto& base : bases) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(base, ec)) {
      std::string name = e.path().filename().string();
      if (!name.starts_with(kPrefix)) continue;
      std::string pid = name.substr(kPrefix.size(), name.find('-', kPrefix.size()) - kPrefix.size());
      if (pid.empty() || std::filesystem::exists("/proc/" + pid)) continue;
      removeCgroupTree(e.path());
    }
  }
}

std::string readFile(const std::string& path) { return ReadText(path); }

}  // namespace

std::string ContainerUnavailable() {
  if (::geteuid() != 0) return "not running as root";
  for (const char* tool : {"systemd-nspawn", "debootstrap"}) {
    if (!onPath(tool)) return std::string(tool) + " is not installed (scripts/setup.sh installs it)";
  }
  for (const char* tool : {"nsenter", "setpriv", "ldd", "dpkg"}) {
    if (!onPath(tool)) return std::string(tool) + " is not installed";
  }
  auto place = findPlacement();
  if (!place) return "no cgroup hierarchy for systemd under " + kCgroupRoot;
  if (place->scope && !onPath("systemd-run")) return "systemd-run is not installed";
  // A read-only cgroup file system (inside another container) takes no folder.
  for (const auto& base : place->bases) {
    std::string probe = base + "/" + kPrefix + "probe-" + std::to_string(::getpid());
    if (::mkdir(probe.c_str(), 0755) != 0) {
      return "cannot make a cgroup folder under " + base + ": " + std::strerror(errno);
    }
    ::rmdir(probe.c_str());
  }
  return "";
}

support::Result<std::string> ContainerRoot() {
  static const support::Result<std::string> root = []() -> support::Result<std::string> {
    Child c("", "sh",
            {std::string(TARNIK_SOURCE_DIR) + "/tests/systemd/root.sh", TARNIK_CONTAINER_CACHE, TARNIK_BIN_DIR});
    Output o = c.Finish();
    if (!o.exit.Success()) return support::Fail("building the container root failed: " + support::Trim(o.err));
    std::string path = support::Trim(o.out);
    if (!std::filesystem::is_directory(path)) return support::Fail("no container root at " + path);
    return path;
  }();
  return root;
}

SystemdContainer::SystemdContainer(std::string upper, std::vector<std::string> shared)
    : upper_(std::move(upper)), shared_(std::move(shared)) {
  static std::atomic<int> counter{0};
  name_ = kPrefix + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

SystemdContainer::~SystemdContainer() {
  halt();
  removeCgroups();
  if (!log_.empty()) std::filesystem::remove(log_);
}

support::Status SystemdContainer::Boot() {
  auto root = ContainerRoot();
  if (!root) return std::unexpected(root.error());
  auto place = findPlacement();
  if (!place) return support::Fail("no cgroup hierarchy for systemd");
  sweepLeftovers(place->bases);
  cgroups_.clear();
  for (const auto& base : place->bases) {
    std::string dir = base + "/" + name_;
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
      return support::Fail("mkdir " + dir + ": " + std::strerror(errno));
    }
    cgroups_.push_back(dir);
  }
  log_ = std::filesystem::temp_directory_path() / (name_ + ".console");

  // The launching shell moves itself into the container's own cgroup folders
  // (nspawn would otherwise put its own at the top of the hierarchies), then
  // becomes nspawn, which is halted cleanly (SIGTERM) should this test
  // program die.
  std::vector<std::string> args = {
      "-c",
      "n=$1; log=$2; shift 2; "
      "while [ \"$n\" -gt 0 ]; do echo $$ > \"$1/cgroup.procs\" || exit 1; shift; n=$((n - 1)); done; "
      "exec \"$@\" >\"$log\" 2>&1",
      "sh", std::to_string(cgroups_.size()), log_};
  for (const auto& dir : cgroups_) args.push_back(dir);
  // systemd-run --scope becomes the command it starts, so nspawn stays our child.
  if (place->scope) {
    for (const std::string& a : {std::string("systemd-run"), std::string("--scope"), std::string("--quiet"),
                                 std::string("--collect"), "--unit=" + name_}) {
      args.push_back(a);
    }
  }
  for (std::string a : {"setpriv", "--pdeathsig", "TERM", "systemd-nspawn"}) args.push_back(a);
  std::string bin = TARNIK_BIN_DIR;
  for (std::string a : {"-q", "-D", root->c_str()}) args.push_back(a);
  if (upper_.empty()) {
    args.push_back("--volatile=overlay");
  } else {
    args.push_back("--overlay=" + *root + ":" + upper_ + ":/");
  }
  for (std::string a : {"--boot", "--private-network", "--register=no", "--keep-unit", "--console=pipe"}) {
    args.push_back(a);
  }
  args.push_back("--machine=" + name_);
  args.push_back("--bind-ro=" + bin + ":" + bin);
  for (const auto& dir : shared_) args.push_back("--bind-ro=" + dir + ":" + dir);
  auto proc = platform::Start({"", "sh", std::move(args), std::nullopt}, nullptr, nullptr);
  if (!proc) return std::unexpected(proc.error());
  nspawn_ = *proc;

  // The container's PID 1 is nspawn's child.
  const std::string children =
      "/proc/" + std::to_string(nspawn_->Pid()) + "/task/" + std::to_string(nspawn_->Pid()) + "/children";
  bool found = Eventually(
      [&] {
        if (nspawn_->WaitFor(0ms)) return true;
        std::string pids = support::Trim(readFile(children));
        std::string pid = pids.substr(0, pids.find(' '));
        if (pid.empty() || support::Trim(readFile("/proc/" + pid + "/comm")) != "systemd") return false;
        leader_ = pid;
        return true;
      },
      60s);
  if (!found || leader_.empty()) {
    return support::Fail("the container did not start: " + support::Trim(Console()));
  }
  // Until systemd answers on its bus, is-system-running fails at once.
  std::string state;
  bool up = Eventually(
      [&] {
        if (nspawn_->WaitFor(0ms)) return true;
        state = support::Trim(Run({"systemctl", "is-system-running", "--wait"}, 60s).out);
        return state == "running" || state == "degraded";
      },
      90s);
  if (!up || nspawn_->WaitFor(0ms)) {
    return support::Fail("the container's systemd did not come up (" + state + "): " + support::Trim(Console()));
  }
  return {};
}

Output SystemdContainer::Run(std::vector<std::string> cmd, std::chrono::seconds limit) {
  std::vector<std::string> args = {"-t", leader_, "-a", "env", "-i", kPath};
  for (auto& a : cmd) args.push_back(std::move(a));
  Child c("", "nsenter", std::move(args));
  if (!c.Proc().WaitFor(limit)) {
    ADD_FAILURE() << "a command in the container did not end within " << limit.count() << " s";
    (void)c.Proc().Kill();
  }
  return c.Finish();
}

std::string SystemdContainer::Sh(const std::string& script) { return Run({"sh", "-c", script}).out; }

support::Status SystemdContainer::PowerOff() {
  if (!nspawn_) return support::Fail("the container is not running");
  // The call may lose its connection as the system goes down.
  (void)Run({"systemctl", "poweroff"});
  if (!nspawn_->WaitFor(60s)) {
    halt();
    return support::Fail("the container did not power off: " + support::Trim(Console()));
  }
  platform::Exit e = nspawn_->Wait();
  nspawn_.reset();
  leader_.clear();
  if (!e.Success()) return support::Fail("nspawn ended with " + e.Text() + ": " + support::Trim(Console()));
  return {};
}

// SIGTERM halts the container as a clean shutdown would; SIGKILL only when
// that does not end it.
void SystemdContainer::halt() {
  if (!nspawn_) return;
  if (!nspawn_->WaitFor(0ms)) {
    ::kill(nspawn_->Pid(), SIGTERM);
    if (!nspawn_->WaitFor(60s)) (void)nspawn_->Kill();
  }
  nspawn_->Wait();
  nspawn_.reset();
  leader_.clear();
}

void SystemdContainer::removeCgroups() {
  for (const auto& dir : cgroups_) {
    // The last processes leave their folders a moment after nspawn ends.
    Eventually([&] { return removeCgroupTree(dir); }, 10s);
  }
  cgroups_.clear();
}

std::string SystemdContainer::Console() const { return log_.empty() ? "" : readFile(log_); }

}  // namespace testing_support
