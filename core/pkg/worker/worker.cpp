#include "core/pkg/worker/worker.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

#include <optional>

#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "core/pkg/worker/capture.h"
#include "core/pkg/worker/reactor.h"
#include "support/logger/redact.h"
#include "support/platform/file.h"
#include "support/platform/fs.h"
#include "support/platform/paths.h"
#include "support/platform/events.h"
#include "support/platform/process.h"

namespace worker {
namespace {

using namespace std::chrono_literals;

constexpr int kDefaultRetry = 5;

std::mutex gTimingsMu;
Timings gTimings;  // guarded by gTimingsMu

Timings CurrentTimings() {
  std::lock_guard lock(gTimingsMu);
  return gTimings;
}

logger::Slot gLog;
std::atomic<std::uint64_t> gDescriptorLimit{0};

// An error of the OS that says the descriptors ran out names the limit, so
// the user knows what to raise.
support::Error NamingTheLimit(const support::Error& e) {
  const std::uint64_t limit = gDescriptorLimit;
  if (limit == 0 || e.Text().find("Too many open files") == std::string::npos) return e;
  return support::Error(e.Text() + " (the open-file limit is " + std::to_string(limit) +
                        "; raise it for more programs)");
}

logger::Field NameField(const Config& cfg) { return logger::String("name", cfg.Name); }

// The pid file is written just after the program starts; allow for the
// coarse start times some systems keep (whole seconds since boot).
constexpr auto kPidFileSlack = 2s;

// A worker's steps after Start all run on its strand of the shared event
// loop: the run step, the reaction to the program's end and to the end of
// its output, the pause, the kill sequence. Callers of Start, Stop and State
// only touch the state under the lock and hand work to the strand.
class impl final : public Service, public std::enable_shared_from_this<impl> {
 public:
  explicit impl(Config cfg)
      : cfg_(std::move(cfg)), timings_(CurrentTimings()), strand_(NewStrand()), pause_(strand_), grace_(strand_) {
    state_.Enable = cfg_.Def.Enable;
    stopFunc_ = [] {};
  }

  Config Info() const override { return cfg_; }

  support::Status Start() override {
    if (auto launched = Launch(); !launched) return launched;
    std::this_thread::sleep_for(timings_.startWait);
    return {};
  }

  support::Status Launch() override {
    // One start or stop of this worker at a time: overlapping requests for
    // one name can never leave two supervisions, or two copies of the program.
    std::lock_guard op(opMu_);
    {
      std::lock_guard lock(mu_);
      if (state_.IsRunning) {
        Log()->Error("is running", {NameField(cfg_)});
        return support::Fail("is running");
      }
    }
    // The supervision of an earlier start ends once its generation has ended
    // (stopped or given up); wait for it, and for its output to be copied.
    waitIdle();
    EndLeftover(cfg_);
    std::uint64_t gen;
    {
      std::lock_guard lock(mu_);
      state_.IsRunning = true;
      state_.ErrMsg.clear();
      gen = ++generation_;
      ++busy_;
    }
    asio::post(strand_, [self = shared_from_this(), gen] { self->next(gen); });
    return {};
  }

  worker::State State() override {
    int pid;
    bool alive;
    {
      std::lock_guard lock(mu_);
      pid = pid_;
      alive = alive_;
    }
    // An ended program's figures stay as they were last read: its id may
    // belong to a stranger by now.
    if (pid != 0 && alive) {
      if (auto mem = platform::ProcessMemory(pid)) {
        std::lock_guard lock(mu_);
        state_.Pid = std::to_string(pid);
        state_.RSS = formatBytes(mem->workingSet);
        state_.VMS = formatBytes(mem->privateBytes);
      }
    }
    std::lock_guard lock(mu_);
    return state_;
  }

  void Stop() override {
    std::lock_guard op(opMu_);
    stopNow();
    // Stop returns once the program has ended and its last output is in the log.
    waitIdle();
  }

  void StopSoon() override {
    std::lock_guard op(opMu_);
    stopNow();
  }

  void WaitStopped() override {
    std::lock_guard op(opMu_);
    waitIdle();
  }

 private:
  // What the strand knows of the latest run.
  struct Run {
    std::shared_ptr<platform::Process> proc;
    bool exited = false;
    bool captured = false;
    bool removePidFile = false;  // a kill sequence waits for the end to remove it
    support::Status result;
  };

  bool Current(std::uint64_t gen) const { return state_.IsRunning && generation_ == gen; }

  // Ends the supervision at once: used by Stop and by the strand when it
  // gives up. The stop action runs on the strand, inline when already there.
  void stopNow() {
    std::function<void()> stop;
    {
      std::lock_guard lock(mu_);
      if (!state_.IsRunning) return;
      state_.IsRunning = false;
      stop = stopFunc_;
      ++busy_;
    }
    asio::dispatch(strand_, [self = shared_from_this(), stop = std::move(stop)] {
      stop();
      // A pause ends early; the supervision then ends without a new start.
      self->pause_.cancel();
      self->release();
    });
    std::lock_guard lock(mu_);
    state_.ErrMsg.clear();
  }

  void release() {
    {
      std::lock_guard lock(mu_);
      --busy_;
    }
    idle_.notify_all();
  }

  // Called with opMu_ held, never on the strand.
  void waitIdle() {
    std::unique_lock lock(mu_);
    idle_.wait(lock, [&] { return busy_ == 0; });
  }

  // Step 1 of the supervision: run again, or end.
  void next(std::uint64_t gen) {
    {
      std::lock_guard lock(mu_);
      if (Current(gen)) {
        state_.RunTime = std::chrono::system_clock::now();
      } else {
        gen = 0;
      }
    }
    if (gen == 0) {
      release();
      return;
    }
    runOnce(gen);
  }

  // The run ended and its output is copied: steps 3 to 5 of the supervision.
  void decide(std::uint64_t gen, const support::Status& run) {
    if (run) {
      next(gen);
      return;
    }
    std::unique_lock lock(mu_);
    if (!Current(gen)) {
      lock.unlock();
      Log()->Info("worker is stop", {NameField(cfg_)});
      next(gen);
      return;
    }
    if (cfg_.Retry < retry_) {
      lock.unlock();
      Log()->Error("worker run fail, too many retries", {NameField(cfg_)});
      stopNow();
      next(gen);
      return;
    }
    int count = ++retry_;
    state_.ErrMsg = run.error().Text();
    lock.unlock();
    Log()->Error("worker run fail, sleep 5s, retry " + std::to_string(count), {NameField(cfg_)});
    pause_.expires_after(timings_.pause);
    pause_.async_wait([self = shared_from_this(), gen](const asio::error_code&) { self->next(gen); });
  }

  void runOnce(std::uint64_t gen) {
    Config cfg;
    {
      std::lock_guard lock(mu_);
      cfg = cfg_;
    }
    run_ = Run{};

    platform::Command cmd;
    cmd.dir = cfg.Def.Dir;
    cmd.program = cfg.Def.Binary;
    cmd.args = cfg.Def.Args;
    // Inherited variables come last and so win over the definition's.
    std::vector<std::string> env = cfg.Def.Env;
    auto own = platform::Environ();
    env.insert(env.end(), own.begin(), own.end());
    cmd.env = std::move(env);

    // The program and what it starts are stopped together.
    cmd.group = true;

    // Without a destination the output goes to the null device: the program's
    // writes succeed and are dropped, instead of failing (or, on Linux, of
    // killing it with SIGPIPE).
    const bool capture = !cfg.Def.LogFile.empty() || cfg.LogConsole;
    std::optional<platform::Pipe> errPipe, outPipe;
    if (capture) {
      auto err = platform::NewPipe();
      if (!err) {
        Log()->Error("worker stderrPipe fail", {NameField(cfg), logger::Err(NamingTheLimit(err.error()))});
        decide(gen, std::unexpected(NamingTheLimit(err.error())));
        return;
      }
      auto out = platform::NewPipe();
      if (!out) {
        Log()->Error("worker stdoutPipe fail", {NameField(cfg), logger::Err(NamingTheLimit(out.error()))});
        decide(gen, std::unexpected(NamingTheLimit(out.error())));
        return;
      }
      errPipe = std::move(*err);
      outPipe = std::move(*out);
    }

    // The capture waits on both pipes before the program starts, so the
    // two streams' bytes are taken in the order they arrive.
    run_.captured = !capture;
    std::shared_ptr<platform::OutputPipe> outReader, errReader;
    if (capture) {
      outReader = outPipe->Reader();
      errReader = errPipe->Reader();
      Capture(strand_, outReader, errReader, cfg.Def.LogFile, cfg.LogConsole, [self = shared_from_this(), gen] {
        self->run_.captured = true;
        self->afterRun(gen);
      });
    }

    auto started = platform::Start(cmd, capture ? &*outPipe : nullptr, capture ? &*errPipe : nullptr);
    if (!started) {
      const support::Error why = NamingTheLimit(started.error());
      Log()->Error("worker start fail", {logger::Any("cfg", ToJson(cfg)), logger::Err(why)});
      runEnded(gen, std::unexpected(why), outReader, errReader);
      return;
    }
    supervise(gen, cfg, *started, outReader, errReader);
  }

  // Steps 7 to 10 of a run: record the started program, then react to its
  // end and to the end of its output, whichever comes last.
  void supervise(std::uint64_t gen, const Config& cfg, std::shared_ptr<platform::Process> proc,
                 std::shared_ptr<platform::OutputPipe> outReader, std::shared_ptr<platform::OutputPipe> errReader) {
    if (!cfg.PidFile.empty()) {
      (void)platform::MakeDirs(platform::DirOf(cfg.PidFile));
      (void)platform::WriteFileAtomic(cfg.PidFile, std::to_string(proc->Pid()), 0600);
    }
    bool stopped;
    {
      std::lock_guard lock(mu_);
      pid_ = proc->Pid();
      alive_ = true;
      // Runs on the strand, which holds the worker while it does.
      stopFunc_ = [this, proc, pidFile = cfg.PidFile] { killSequence(proc, pidFile); };
      state_.ErrMsg.clear();
      retry_ = 0;
      stopped = !Current(gen);
    }
    run_.proc = proc;
    auto self = shared_from_this();
    platform::events::OnExit(strand_, proc, [self, gen, outReader, errReader, pidFile = cfg.PidFile](platform::Exit exit) {
      self->grace_.cancel();
      if (self->run_.removePidFile && !pidFile.empty()) (void)platform::RemoveFile(pidFile);
      self->runEnded(gen, exit.Success() ? support::Status{} : support::Fail(exit.Text()), outReader, errReader);
    });
    // Stopped while the program was starting: end it now.
    if (stopped) killSequence(proc, cfg.PidFile);
  }

  // The program has ended, or never started. What the pipes still hold is
  // read; then the capture ends, even if something the program started
  // keeps the writing ends open.
  void runEnded(std::uint64_t gen, support::Status result, const std::shared_ptr<platform::OutputPipe>& outReader,
                const std::shared_ptr<platform::OutputPipe>& errReader) {
    {
      std::lock_guard lock(mu_);
      alive_ = false;
    }
    run_.exited = true;
    run_.result = std::move(result);
    if (outReader) outReader->Finish();
    if (errReader) errReader->Finish();
    afterRun(gen);
  }

  void afterRun(std::uint64_t gen) {
    if (run_.exited && run_.captured) decide(gen, run_.result);
  }

  // On the strand. Waiting for the end is the exit event's part: the pid
  // file goes when it comes, or at once for a program already ended.
  void killSequence(const std::shared_ptr<platform::Process>& proc, const std::string& pidFile) {
    {
      std::lock_guard lock(mu_);
      state_.IsRunning = false;
    }
    pause_.cancel();
    if (auto interrupted = proc->Interrupt(); !interrupted) {
      Log()->Error("worker kill fail", {NameField(cfg_), logger::Err(interrupted.error())});
      if (auto killed = proc->Kill(); !killed) {
        Log()->Error("worker force kill fail", {NameField(cfg_), logger::Err(killed.error())});
      }
    } else {
      // A program that ignores the interrupt is killed: a stop must not hang.
      grace_.expires_after(timings_.grace);
      grace_.async_wait([self = shared_from_this(), proc](const asio::error_code& ec) {
        if (ec) return;
        if (auto killed = proc->Kill(); !killed) {
          Log()->Error("worker force kill fail", {NameField(self->cfg_), logger::Err(killed.error())});
        }
      });
    }
    if (run_.proc == proc && !run_.exited) {
      run_.removePidFile = true;
    } else if (!pidFile.empty()) {
      (void)platform::RemoveFile(pidFile);
    }
  }

  std::mutex opMu_;  // held by Launch and the stops, never on the strand
  mutable std::mutex mu_;
  std::condition_variable idle_;
  const Config cfg_;
  const Timings timings_;
  worker::State state_;
  int pid_ = 0;
  bool alive_ = false;  // pid_ names our running program
  int retry_ = 0;
  std::uint64_t generation_ = 0;
  int busy_ = 0;  // a supervision, or a stop action, not yet over
  std::function<void()> stopFunc_;

  // Touched on the strand only.
  platform::events::Strand strand_;
  asio::steady_timer pause_;
  asio::steady_timer grace_;
  Run run_;
};

}  // namespace

// A pid file left by an earlier core names a program that may still run;
// end it only when it started before the file was written and still runs
// our program or leads the group the host made for it (a wrapper that
// exec'd another program), never a stranger that got the same id since: a
// stranger starts after our program ended, so after the file was written.
void EndLeftover(const Config& cfg) {
  if (cfg.PidFile.empty()) return;
  auto text = platform::ReadFile(cfg.PidFile);
  if (!text || text->empty()) return;
  int pid = 0;
  for (char c : *text) {
    if (c < '0' || c > '9' || pid > 100000000) return;
    pid = pid * 10 + (c - '0');
  }
  auto written = platform::Stat(cfg.PidFile);
  auto started = platform::ProcessStartTime(pid);
  if (!written || !started || *started > written->modified + kPidFileSlack) return;
  if (!platform::RunsProgram(pid, cfg.Def.Binary) && !platform::LeadsItsGroup(pid)) return;
  (void)platform::TerminatePid(pid);
  (void)platform::RemoveFile(cfg.PidFile);
}

// Log lines show the command line with its secrets masked.
nlohmann::ordered_json ToJson(const Config& cfg) {
  return nlohmann::ordered_json{{"PidFile", cfg.PidFile},
                                {"Name", cfg.Name},
                                {"Dir", cfg.Def.Dir},
                                {"Binary", cfg.Def.Binary},
                                {"Env", logger::MaskEnv(cfg.Def.Env)},
                                {"Args", logger::MaskArgs(cfg.Def.Args)},
                                {"LogFile", cfg.Def.LogFile},
                                {"LogConsole", cfg.LogConsole},
                                {"Enable", cfg.Def.Enable},
                                {"Retry", cfg.Retry}};
}

support::Result<std::shared_ptr<Service>> NewWorker(Config cfg) {
  if (cfg.Name.empty()) {
    Log()->Error("name is empty", {logger::Any("cfg", ToJson(cfg))});
    return support::Fail("name is empty");
  }
  if (cfg.Def.Binary.empty()) {
    Log()->Error("binary is empty", {logger::Any("cfg", ToJson(cfg))});
    return support::Fail("binary is empty");
  }
  if (cfg.Def.Dir.empty()) cfg.Def.Dir = platform::DirOf(platform::Absolute(cfg.Def.Binary));
  if (cfg.Retry <= 0) cfg.Retry = kDefaultRetry;
  return std::make_shared<impl>(std::move(cfg));
}

std::string formatBytes(std::uint64_t n) {
  char buf[64];
  if (n >= 1073741824ULL) {
    std::snprintf(buf, sizeof buf, "%.2fGB", static_cast<double>(n) / 1073741824.0);
  } else if (n >= 1048576ULL) {
    std::snprintf(buf, sizeof buf, "%.2fMB", static_cast<double>(n) / 1048576.0);
  } else if (n < 1024) {
    std::snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(n));
  } else {
    std::snprintf(buf, sizeof buf, "%.2fKB", static_cast<double>(n) / 1024.0);
  }
  return buf;
}

void SetLogger(std::shared_ptr<logger::Logger> log) { gLog.Set(std::move(log)); }

void SetDescriptorLimit(std::uint64_t limit) { gDescriptorLimit = limit; }

void SetTimings(const Timings& timings) {
  std::lock_guard lock(gTimingsMu);
  gTimings = timings;
}

std::shared_ptr<logger::Logger> Log() { return gLog.Get(); }

}  // namespace worker
