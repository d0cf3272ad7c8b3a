// Linux side of the OS service: the systemd unit <name>.service in
// /etc/systemd/system, driven through systemctl. "Not installed" is a unit
// that systemd does not know.

#include "support/platform/service-posix.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "support/platform/fs.h"
#include "support/platform/process.h"
#include "support/text.h"

namespace platform::service {
namespace {

// The system's words where systemctl has none: it starts a running unit or
// stops a stopped one without complaint.
constexpr std::string_view kNotStarted = "The service has not been started.";
constexpr std::string_view kAlreadyRunning = "An instance of the service is already running.";

void drain(const std::shared_ptr<OutputPipe>& pipe, std::string& into) {
  char buf[4096];
  for (;;) {
    auto n = pipe->Read(buf);
    if (!n || *n == 0) return;
    into.append(buf, *n);
  }
}

struct Answer {
  Exit exit;
  std::string out;
  std::string err;
};

// Runs systemctl and collects both streams. Both are read while it runs, and
// the reads end once it has ended, even if something it started holds a pipe.
support::Result<Answer> runSystemctl(const Systemd& sd, std::vector<std::string> args) {
  auto out = NewPipe();
  if (!out) return std::unexpected(out.error());
  auto err = NewPipe();
  if (!err) return std::unexpected(err.error());
  auto outReader = out->Reader();
  auto errReader = err->Reader();
  auto proc = platform::Start({"", sd.systemctl, std::move(args), std::nullopt}, &*out, &*err);
  if (!proc) return std::unexpected(proc.error());

  Answer a;
  std::thread errCopy([&] { drain(errReader, a.err); });
  std::thread outCopy([&] { drain(outReader, a.out); });
  a.exit = (*proc)->Wait();
  outReader->Finish();
  errReader->Finish();
  outCopy.join();
  errCopy.join();
  return a;
}

// A failing call carries systemctl's own message.
support::Status callSystemctl(const Systemd& sd, std::vector<std::string> args) {
  std::string verb = args.front();
  auto a = runSystemctl(sd, std::move(args));
  if (!a) return std::unexpected(a.error());
  if (a->exit.Success()) return {};
  std::string text = support::Trim(a->err);
  if (text.empty()) text = "systemctl " + verb + ": " + a->exit.Text();
  return support::Fail(text);
}

struct UnitState {
  std::string load;    // LoadState: "loaded", "not-found", "masked", ...
  std::string active;  // ActiveState: "active", "inactive", "failed", ...
};

support::Result<UnitState> showUnit(const Systemd& sd, const std::string& unit) {
  auto a = runSystemctl(sd, {"show", "-p", "LoadState", "-p", "ActiveState", unit});
  if (!a) return std::unexpected(a.error());
  if (!a->exit.Success()) {
    std::string text = support::Trim(a->err);
    return support::Fail(text.empty() ? "systemctl show: " + a->exit.Text() : text);
  }
  UnitState st;
  std::string_view rest = a->out;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.starts_with("LoadState=")) st.load = support::Trim(line.substr(10));
    if (line.starts_with("ActiveState=")) st.active = support::Trim(line.substr(12));
  }
  if (st.load.empty()) return support::Fail("systemctl show " + unit + ": no LoadState in its answer");
  return st;
}

bool known(const UnitState& st) { return st.load != "not-found"; }

// A unit on its way up counts as running, as a start-pending service does;
// one on its way down counts as stopped, as a stop-pending service does.
bool unitRunning(const UnitState& st) {
  return st.active == "active" || st.active == "reloading" || st.active == "activating";
}

// What a stop still reaches: a running unit or one already stopping.
bool stoppable(const UnitState& st) { return unitRunning(st) || st.active == "deactivating"; }

bool pathExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Every operation asks systemd first; without it there is nothing to ask.
support::Status ready(const Systemd& sd, const std::string& name) {
  struct stat st {};
  if (::stat(sd.bootedMarker.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return support::Fail("systemd is not running on this machine");
  }
  // The name becomes a file name.
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos) {
    return support::Fail("invalid service name \"" + name + "\"");
  }
  return {};
}

std::string unitPath(const Systemd& sd, const std::string& name) { return sd.unitDir + "/" + UnitName(name); }

// One word of ExecStart= as systemd splits it: quoted when it holds blanks,
// quotes, backslashes or control characters, is empty, or is a lone ";"
// (which would separate commands). "%" starts a systemd substitution everywhere; "$"
// starts a variable in the arguments only, never in the program's path.
std::string execWord(std::string_view word, bool program) {
  bool quote = word.empty() || word == ";";
  std::string body;
  for (char c : word) {
    auto u = static_cast<unsigned char>(c);
    if (c == '%') {
      body += "%%";
    } else if (c == '$' && !program) {
      body += "$$";
    } else if (c == '\\' || c == '"') {
      quote = true;
      body += '\\';
      body += c;
    } else if (c == '\n') {
      quote = true;
      body += "\\n";
    } else if (c == '\r') {
      quote = true;
      body += "\\r";
    } else if ((u < 0x20 && c != '\t') || u == 0x7f) {
      quote = true;
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", u);
      body += hex;
    } else {
      if (c == ' ' || c == '\t' || c == '\'') quote = true;
      body += c;
    }
  }
  return quote ? "\"" + body + "\"" : body;
}

}  // namespace

std::string UnitName(const std::string& name) { return name + ".service"; }

// Restart=on-failure after 10 s is our recovery choice. KillMode=mixed: the
// stop signal reaches only core, which stops its own workers; whatever is
// left when core has ended is killed.
std::string UnitText(const Definition& def, bool manual) {
  std::string exec = execWord(def.program, true);
  for (const auto& arg : def.args) exec += " " + execWord(arg, false);
  return std::string(
             "[Unit]\n"
             "Description=tarnik supervisor service\n") +
         (manual ? "Documentation=man:tarnik-core(1)\n" : "") +
         "After=network.target\n"
         "\n"
         "[Service]\n"
         "Type=simple\n"
         "ExecStart=" +
         exec +
         "\n"
         "Restart=on-failure\n"
         "RestartSec=10\n"
         "KillMode=mixed\n"
         // Above the host's worst stop: every program's 10 s grace runs side by side.
         "TimeoutStopSec=30\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

support::Status Register(const Systemd& sd, const Definition& def) {
  if (auto ok = ready(sd, def.name); !ok) return ok;
  std::string unit = UnitName(def.name);
  std::string path = unitPath(sd, def.name);
  std::string exists = "service " + def.name + " already exists";
  if (pathExists(path)) return support::Fail(exists);
  auto st = showUnit(sd, unit);
  if (!st) return std::unexpected(st.error());
  if (known(*st)) return support::Fail(exists);

  // The manual page comes with the Debian package; a unit naming one that is
  // not there fails systemd-analyze verify.
  const bool manual =
      pathExists("/usr/share/man/man1/tarnik-core.1.gz") || pathExists("/usr/share/man/man1/tarnik-core.1");
  if (auto w = platform::WriteFileAtomic(path, UnitText(def, manual), 0644); !w) return w;
  // Started at boot. On failure the unit goes again, so a later install does
  // not find a half-registered one.
  auto enabled = callSystemctl(sd, {"daemon-reload"});
  if (enabled) enabled = callSystemctl(sd, {"enable", unit});
  if (!enabled) {
    ::unlink(path.c_str());
    (void)callSystemctl(sd, {"daemon-reload"});
  }
  return enabled;
}

// A running service keeps running until it is stopped, as one marked for
// deletion does.
support::Status Remove(const Systemd& sd, const std::string& name) {
  if (auto ok = ready(sd, name); !ok) return ok;
  std::string unit = UnitName(name);
  std::string path = unitPath(sd, name);
  auto st = showUnit(sd, unit);
  if (!st) return std::unexpected(st.error());
  bool file = pathExists(path);
  if (!file && !known(*st)) return support::Fail("service " + name + " is not installed");

  if (auto d = callSystemctl(sd, {"disable", unit}); !d) return d;
  if (file && ::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(support::SystemError("remove", path, errno));
  }
  return callSystemctl(sd, {"daemon-reload"});
}

// Starting a running service is an error, as starting a running service
// is for the service control manager. A unit systemd does not know gets
// systemctl's own words.
support::Status Start(const Systemd& sd, const std::string& name) {
  if (auto ok = ready(sd, name); !ok) return ok;
  std::string unit = UnitName(name);
  auto st = showUnit(sd, unit);
  if (!st) return std::unexpected(st.error());
  if (known(*st) && unitRunning(*st)) return support::Fail(std::string(kAlreadyRunning));
  return callSystemctl(sd, {"start", unit});
}

// systemctl stop returns once the unit has stopped. Stopping a stopped
// service is an error, as the stop control of a stopped service is.
support::Status StopAndWait(const Systemd& sd, const std::string& name) {
  if (auto ok = ready(sd, name); !ok) return ok;
  std::string unit = UnitName(name);
  auto st = showUnit(sd, unit);
  if (!st) return std::unexpected(st.error());
  // An unknown unit gets systemctl's own words.
  if (known(*st) && !stoppable(*st)) return support::Fail(std::string(kNotStarted));
  return callSystemctl(sd, {"stop", unit});
}

support::Result<State> Query(const Systemd& sd, const std::string& name) {
  if (auto ok = ready(sd, name); !ok) return std::unexpected(ok.error());
  auto st = showUnit(sd, UnitName(name));
  if (!st) return std::unexpected(st.error());
  if (!known(*st)) return State::NotInstalled;
  return unitRunning(*st) ? State::Running : State::Stopped;
}

support::Status Register(const Definition& def) { return Register(Systemd{}, def); }
support::Status Remove(const std::string& name) { return Remove(Systemd{}, name); }
support::Status Start(const std::string& name) { return Start(Systemd{}, name); }
support::Status StopAndWait(const std::string& name) { return StopAndWait(Systemd{}, name); }
support::Result<State> Query(const std::string& name) { return Query(Systemd{}, name); }

// Under systemd (INVOCATION_ID set) the host runs as in the foreground:
// systemd's stop is SIGTERM; only SIGHUP differs.
support::Status Run(const std::string& /*name*/, const Program& program) {
  // Blocked before start, so every thread the host creates inherits the mask
  // and the signals wait for sigwait below. Children get an empty mask at spawn.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  if (int rc = ::pthread_sigmask(SIG_BLOCK, &set, nullptr); rc != 0) {
    return std::unexpected(support::SystemError("sigmask", "", rc));
  }
  // A shell starting us in the background leaves the interrupt ignored, and
  // an ignored signal is discarded before sigwait sees it. SIGHUP keeps what
  // it was given, so nohup still works.
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);

  // As the service there is no terminal to lose: SIGHUP (logrotate's, or an
  // administrator's) is ignored, where ending cleanly would keep systemd from
  // ever starting the unit again.
  const bool service = std::getenv("INVOCATION_ID") != nullptr;
  program.start();
  for (;;) {
    int sig = 0;
    if (::sigwait(&set, &sig) != 0) continue;
    if (sig == SIGHUP && service) continue;
    // The terminal went away: end at once, without stop.
    if (sig == SIGHUP) std::_Exit(0);
    break;
  }
  // The signals stay blocked: a second interrupt must not cut the stop short.
  program.stop();
  return {};
}

}  // namespace platform::service
