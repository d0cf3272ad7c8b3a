// Linux side of the windowless command: posix_spawn with a pidfd per child,
// so waits can be bounded and signals never reach a reused process id.

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "support/platform/file.h"
#include "support/platform/paths.h"
#include "support/platform/process.h"
#include "support/platform/fd-posix.h"

extern char** environ;

namespace platform {
namespace {

// Called through syscall(): Debian 12's <sys/pidfd.h> lacks C linkage for C++.
int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int pidfdSendSignal(int pidfd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

void closeFd(std::intptr_t& h) {
  if (h >= 0) {
    ::close(AsFd(h));
    h = -1;
  }
}

class PosixProcess final : public Process {
 public:
  PosixProcess(pid_t pid, int pidfd, bool group) : pid_(pid), pidfd_(pidfd), group_(group) {}
  ~PosixProcess() override {
    // A child nobody waited for would stay a zombie; reap it if it is done.
    std::lock_guard lock(mu_);
    if (!done_) ::waitpid(pid_, nullptr, WNOHANG);
    ::close(pidfd_);
  }

  int Pid() const override { return pid_; }
  std::intptr_t ExitHandle() const override { return pidfd_; }

  support::Status Interrupt() override { return sendSignal(SIGINT); }
  support::Status Kill() override { return sendSignal(SIGKILL); }

  Exit Wait() override {
    WaitFor(std::chrono::milliseconds(-1));
    std::lock_guard lock(mu_);
    return exit_;
  }

  bool WaitFor(std::chrono::milliseconds limit) override {
    pollfd p{pidfd_, POLLIN, 0};
    int timeout = limit.count() < 0 ? -1 : static_cast<int>(limit.count());
    int n;
    do {
      n = ::poll(&p, 1, timeout);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      std::lock_guard lock(mu_);
      return done_;
    }
    reap();
    return true;
  }

 private:
  // Until the program is reaped its id cannot be reused, and neither can the
  // id of the group it leads, so both signals reach only what we started.
  support::Status sendSignal(int sig) {
    std::lock_guard lock(mu_);
    if (done_) return support::Fail("process already finished");
    if (group_ && ::kill(-pid_, sig) == 0) return {};
    if (pidfdSendSignal(pidfd_, sig) != 0) {
      return support::Fail(std::strerror(errno));
    }
    return {};
  }

  // The pidfd is readable once the child has ended; reaping happens under
  // the lock so a signal is never sent after the id has been given back.
  void reap() {
    std::lock_guard lock(mu_);
    if (done_) return;
    // The program has ended but is not reaped yet, so its group id is still
    // ours: what it left behind in the group ends with it.
    if (group_) ::kill(-pid_, SIGKILL);
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r == pid_) {
      if (WIFEXITED(status)) exit_.code = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) exit_.signal = WTERMSIG(status);
    }
    done_ = true;
  }

  pid_t pid_;
  int pidfd_;
  bool group_;
  std::mutex mu_;
  bool done_ = false;
  Exit exit_;
};

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

OutputPipe::OutputPipe(std::intptr_t handle) : handle_(handle) {}

OutputPipe::~OutputPipe() {
  closeFd(handle_);
  closeFd(wake_);
}

support::Result<std::size_t> OutputPipe::Read(std::span<char> buf) {
  if (handle_ < 0) return 0;
  bool draining = false;
  for (;;) {
    // The reading end is non-blocking: a busy program's output is read
    // without a poll per chunk; only an empty pipe waits.
    ssize_t r = ::read(AsFd(handle_), buf.data(), buf.size());
    if (r >= 0) return static_cast<std::size_t>(r);
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return std::unexpected(support::SystemError("read", "pipe", errno));
    if (draining) return 0;  // finished and drained
    int wake;
    {
      std::lock_guard lock(mu_);
      // Finished: one more read takes what came in before the mark was set.
      if (finished_) {
        draining = true;
        continue;
      }
      if (wake_ < 0) wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      wake = AsFd(wake_);
    }
    pollfd fds[2] = {{AsFd(handle_), POLLIN, 0}, {wake, POLLIN, 0}};
    // Without a wake descriptor, look at the finished mark now and then.
    int n = ::poll(fds, wake < 0 ? 1 : 2, wake < 0 ? 100 : -1);
    if (n < 0 && errno != EINTR) return std::unexpected(support::SystemError("read", "pipe", errno));
  }
}

void OutputPipe::Finish() {
  std::function<void()> hook;
  {
    std::lock_guard lock(mu_);
    finished_ = true;
    if (wake_ >= 0) {
      std::uint64_t one = 1;
      [[maybe_unused]] auto r = ::write(AsFd(wake_), &one, sizeof one);
    }
    hook = onFinish_;
  }
  if (hook) hook();
}

void OutputPipe::Close() { closeFd(handle_); }

void Pipe::CloseWriteEnd() { closeFd(write_); }

void InputPipe::CloseReadEnd() { closeFd(read_); }
void InputPipe::Close() { closeFd(write_); }

// A child that has gone makes the write fail with EPIPE, and raise SIGPIPE,
// which would end a program that does not ignore it (a window): the signal
// is held for this thread while writing and taken back if it came.
support::Status InputPipe::Write(std::string_view bytes) {
  sigset_t pipe, before;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
  ::pthread_sigmask(SIG_BLOCK, &pipe, &before);
  int err = 0;
  while (!bytes.empty()) {
    ssize_t n = ::write(AsFd(write_), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : EPIPE;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (err == EPIPE && !alreadyPending) {
    const timespec none{0, 0};
    while (::sigtimedwait(&pipe, nullptr, &none) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (err) return std::unexpected(support::SystemError("write", "standard input", err));
  return {};
}

support::Result<InputPipe> NewInputPipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(support::SystemError("pipe", "", errno));
  return InputPipe(fds[0], fds[1]);
}

support::Result<Pipe> NewPipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(support::SystemError("pipe", "", errno));
  ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  // A larger pipe lets a chatty program run ahead of the copy; not having it is fine.
  ::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
  return Pipe(std::make_shared<OutputPipe>(fds[0]), fds[1]);
}

std::string Exit::Text() const {
  if (signal != 0) {
    std::string name = ::strsignal(signal);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return "signal: " + name;
  }
  return "exit status " + std::to_string(code);
}

support::Result<std::string> LookPath(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    if (isExecutableFile(name)) return name;
    struct stat st {};
    int err = ::stat(name.c_str(), &st) != 0 ? errno : EACCES;
    return std::unexpected(support::SystemError("exec", name, err));
  }
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
  for (;;) {
    auto colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    if (isExecutableFile(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return support::Fail("exec: \"" + name + "\": executable file not found in $PATH");
}

std::string GetEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value ? value : "";
}

std::vector<std::string> Environ() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  return env;
}

void SetEnv(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

// Linux variable names are case-sensitive.
bool SameEnvName(std::string_view a, std::string_view b) { return a == b; }

std::string EnvName(std::string_view entry) { return std::string(entry.substr(0, entry.find('='))); }

support::Result<std::shared_ptr<Process>> Start(const Command& cmd, Pipe* out, Pipe* err, InputPipe* in) {
  // A relative path names a file under our current folder, not under the
  // child's working folder, as the launcher does on every OS.
  auto program = LookPath(cmd.program);
  if (!program) return std::unexpected(program.error());
  if (program->front() != '/') *program = Absolute(*program);
  if (!cmd.dir.empty()) {
    struct stat st {};
    if (::stat(cmd.dir.c_str(), &st) != 0) return std::unexpected(support::SystemError("chdir", cmd.dir, errno));
    if (!S_ISDIR(st.st_mode)) return std::unexpected(support::SystemError("chdir", cmd.dir, ENOTDIR));
  }

  std::vector<std::string> argStore;
  argStore.push_back(cmd.program);
  argStore.insert(argStore.end(), cmd.args.begin(), cmd.args.end());
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> envStore = cmd.env ? DedupEnv(*cmd.env) : Environ();
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in) {
    posix_spawn_file_actions_adddup2(&actions, AsFd(in->ReadEnd()), 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (out) {
    posix_spawn_file_actions_adddup2(&actions, AsFd(out->WriteEnd()), 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  if (err) {
    posix_spawn_file_actions_adddup2(&actions, AsFd(err->WriteEnd()), 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // Nothing else of ours (log files, sockets, other workers' pipes) reaches the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!cmd.dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, cmd.dir.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with default signal handling and an empty mask, whatever ours are.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (cmd.group) {
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, flags);

  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program->c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (out) out->CloseWriteEnd();
  if (err) err->CloseWriteEnd();
  if (in) in->CloseReadEnd();
  if (rc != 0) return std::unexpected(support::SystemError("start", *program, rc));

  int pidfd = pidfdOpen(pid);
  if (pidfd < 0) {
    int e = errno;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return std::unexpected(support::SystemError("pidfd_open", *program, e));
  }
  return std::make_shared<PosixProcess>(pid, pidfd, cmd.group);
}

std::optional<std::string> ProcessExecutable(int pid) {
  if (pid <= 0) return std::nullopt;
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  char buf[4096];
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return std::nullopt;
  std::string exe(buf, static_cast<std::size_t>(n));
  // An executable replaced on disk after start reads as "<path> (deleted)".
  constexpr std::string_view deleted = " (deleted)";
  if (exe.ends_with(deleted)) exe.resize(exe.size() - deleted.size());
  return exe;
}

namespace {

std::string canonicalPath(const std::string& path) {
  std::error_code ec;
  auto canon = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : canon.string();
}

// The process's arguments, as it was started (NUL-separated in /proc).
std::vector<std::string> commandLine(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}

}  // namespace

// The canonical path of what binary names against the one the process runs,
// or, for a script, against one of the first arguments of its interpreter
// ("/bin/sh /opt/app/run.sh", "/usr/bin/python3 -u /opt/app/main.py").
bool RunsProgram(int pid, const std::string& binary) {
  auto exe = ProcessExecutable(pid);
  if (!exe) return false;
  std::string bin = binary;
  if (bin.find('/') == std::string::npos) {
    auto found = LookPath(bin);
    if (!found) return false;
    bin = *found;
  }
  const std::string want = canonicalPath(bin);
  if (*exe == want) return true;
  auto args = commandLine(pid);
  for (std::size_t i = 1; i < args.size() && i <= 3; ++i) {
    if (!args[i].empty() && args[i][0] != '-' && canonicalPath(args[i]) == want) return true;
  }
  return false;
}

bool LeadsItsGroup(int pid) { return pid > 0 && ::getpgid(pid) == pid; }

// /proc/PID/stat gives the start in clock ticks after boot; /proc/stat the boot time.
namespace {

// One small file of /proc/PID, read in one call (it is made whole at the read).
support::Result<std::string> readProcFile(int pid, const char* name) {
  if (pid <= 0) return support::Fail("process " + std::to_string(pid) + " does not exist");
  const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(support::SystemError("open", path, errno));
  char buf[1024];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  int err = errno;
  ::close(fd);
  if (n <= 0) return std::unexpected(support::SystemError("read", path, n < 0 ? err : EIO));
  return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> ProcessStartTime(int pid) {
  auto read = readProcFile(pid, "stat");
  if (!read) return std::nullopt;
  const std::string& stat = *read;
  auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  unsigned long long start = 0;
  // After the name: state (field 3) ... starttime (field 22).
  if (std::sscanf(stat.c_str() + close + 1,
                  " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu", &start) != 1) {
    return std::nullopt;
  }
  std::ifstream sys("/proc/stat");
  std::string line;
  long long boot = -1;
  while (std::getline(sys, line)) {
    if (line.rfind("btime ", 0) == 0) boot = std::atoll(line.c_str() + 6);
  }
  if (boot < 0) return std::nullopt;
  const long ticks = ::sysconf(_SC_CLK_TCK);
  auto since = std::chrono::milliseconds(static_cast<long long>(start) * 1000 / (ticks > 0 ? ticks : 100));
  return std::chrono::system_clock::time_point(std::chrono::seconds(boot)) + since;
}

// From /proc/PID/statm, cheap enough to ask for a thousand workers at once.
// Working set: the resident pages. Private committed memory: the data and
// stack pages (VmData + VmStk), the private writable mappings the kernel
// charges against its commit limit, which is what the page-file usage counts
// on Windows (the resident anonymous pages would leave out committed memory
// not yet touched).
support::Result<MemoryInfo> ProcessMemory(int pid) {
  auto text = readProcFile(pid, "statm");
  if (!text) return std::unexpected(text.error());
  unsigned long long size = 0, resident = 0, shared = 0, textPages = 0, lib = 0, data = 0;
  if (std::sscanf(text->c_str(), "%llu %llu %llu %llu %llu %llu", &size, &resident, &shared, &textPages, &lib, &data) !=
      6) {
    return support::Fail("read /proc/" + std::to_string(pid) + "/statm: unexpected content");
  }
  // A process that has ended but not been waited for has no memory left.
  if (resident == 0) return support::Fail("process " + std::to_string(pid) + " has ended");
  const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  return MemoryInfo{resident * page, data * page};
}

// Fields 14 and 15 of /proc/PID/stat, in clock ticks.
support::Result<std::chrono::nanoseconds> ProcessCpuTime(int pid) {
  auto text = readProcFile(pid, "stat");
  if (!text) return std::unexpected(text.error());
  const char* buf = text->c_str();
  // The name (field 2) may hold spaces and parentheses: the fields after it
  // start after its last ')'.
  const char* rest = std::strrchr(buf, ')');
  unsigned long long user = 0, kernel = 0;
  if (!rest || std::sscanf(rest + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user, &kernel) != 2) {
    return support::Fail("read /proc/" + std::to_string(pid) + "/stat: unexpected content");
  }
  static const long ticks = ::sysconf(_SC_CLK_TCK) > 0 ? ::sysconf(_SC_CLK_TCK) : 100;
  return std::chrono::nanoseconds(static_cast<std::int64_t>((user + kernel) * (1000000000ULL / ticks)));
}

int CurrentPid() { return static_cast<int>(::getpid()); }

const bool kFindsByEnvironment = true;

std::vector<int> ProcessesWithEnvironment(std::string_view entry) {
  std::vector<int> found;
  auto names = ListNames("/proc");
  if (!names) return found;
  for (const auto& name : *names) {
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto environ = ReadRegularFile("/proc/" + name + "/environ", 1 << 20);
    if (!environ) continue;
    // NUL-separated entries; the wanted one whole.
    std::string_view all(*environ);
    for (std::size_t at = 0; at < all.size();) {
      const auto end = std::min(all.find('\0', at), all.size());
      if (all.substr(at, end - at) == entry) {
        found.push_back(std::stoi(name));
        break;
      }
      at = end + 1;
    }
  }
  return found;
}

support::Status TerminatePid(int pid) {
  if (pid <= 0) return std::unexpected(support::SystemError("kill", std::to_string(pid), ESRCH));
  // A program we started leads a group of its own; its children go with it.
  if (::getpgid(pid) == pid) ::kill(-pid, SIGKILL);
  if (::kill(pid, SIGKILL) != 0) return std::unexpected(support::SystemError("kill", std::to_string(pid), errno));
  return {};
}

std::uint64_t RaiseDescriptorLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 1024;
  if (lim.rlim_cur < lim.rlim_max) {
    rlimit raised = lim;
    raised.rlim_cur = lim.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
  }
  return lim.rlim_cur == RLIM_INFINITY ? (1ULL << 20) : static_cast<std::uint64_t>(lim.rlim_cur);
}

std::intptr_t HoldSpareDescriptor() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

void ReleaseSpareDescriptor(std::intptr_t spare) {
  if (spare >= 0) ::close(static_cast<int>(spare));
}

support::Status ActOnWindows(int, WindowAction) {
  return support::Fail("acting on another program's windows is not supported here");
}

}  // namespace platform
