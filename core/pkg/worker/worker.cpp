#include "core/pkg/worker/worker.h"

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

#include "core/pkg/worker/capture.h"
#include "support/logger/redact.h"
#include "support/platform/file.h"
#include "support/platform/fs.h"
#include "support/platform/paths.h"
#include "support/platform/process.h"

namespace worker {
namespace {

using namespace std::chrono_literals;

constexpr auto kPause = 5s;            // between a failed run and the next
constexpr auto kStartWait = 1s;        // Start returns after this
constexpr auto kInterruptGrace = 10s;  // then the program is killed
constexpr int kDefaultRetry = 5;

logger::Slot gLog;

logger::Field NameField(const Config& cfg) { return logger::String("name", cfg.Name); }

// The pid file is written just after the program starts; allow for the
// coarse start times some systems keep (whole seconds since boot).
constexpr auto kPidFileSlack = 2s;

class impl final : public Service, public std::enable_shared_from_this<impl> {
 public:
  explicit impl(Config cfg) : cfg_(std::move(cfg)) {
    state_.Enable = cfg_.Def.Enable;
    stopFunc_ = [] {};
  }

  ~impl() override {
    // The loop holds the worker, so the last holder may be the loop itself.
    for (auto* t : {&loop_, &capture_}) {
      if (!t->joinable()) continue;
      if (t->get_id() == std::this_thread::get_id()) {
        t->detach();
      } else {
        t->join();
      }
    }
  }

  Config Info() const override { return cfg_; }

  support::Status Start() override {
    {
      // One start or stop of this worker at a time: overlapping requests for
      // one name can never leave two loops, or two copies of the program.
      std::lock_guard op(opMu_);
      {
        std::lock_guard lock(mu_);
        if (state_.IsRunning) {
          Log()->Error("is running", {NameField(cfg_)});
          return support::Fail("is running");
        }
      }
      // The loop of an earlier start ends once its generation has ended
      // (stopped or given up); wait for it, and for its output to be copied.
      joinLoop();
      EndLeftover(cfg_);
      std::lock_guard lock(mu_);
      state_.IsRunning = true;
      state_.ErrMsg.clear();
      const std::uint64_t gen = ++generation_;
      loop_ = std::thread([self = shared_from_this(), gen] { self->loop(gen); });
    }
    std::this_thread::sleep_for(kStartWait);
    return {};
  }

  worker::State State() override {
    int pid;
    {
      std::lock_guard lock(mu_);
      pid = pid_;
    }
    if (pid != 0) {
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
    joinLoop();
  }

 private:
  bool Current(std::uint64_t gen) const { return state_.IsRunning && generation_ == gen; }

  // Ends the supervision at once: used by Stop and by the loop when it gives up.
  void stopNow() {
    std::function<void()> stop;
    {
      std::lock_guard lock(mu_);
      if (!state_.IsRunning) return;
      state_.IsRunning = false;
      stop = stopFunc_;
    }
    pause_.notify_all();
    stop();
    std::lock_guard lock(mu_);
    state_.ErrMsg.clear();
  }

  // Called with opMu_ held. A loop that is itself the caller cannot wait for
  // itself and is let go instead.
  void joinLoop() {
    if (!loop_.joinable()) return;
    if (loop_.get_id() == std::this_thread::get_id()) {
      loop_.detach();
    } else {
      loop_.join();
    }
  }

  void loop(std::uint64_t gen) {
    for (;;) {
      {
        std::lock_guard lock(mu_);
        if (!Current(gen)) break;
      }
      support::Status run = runOnce(gen);
      if (run) continue;
      std::unique_lock lock(mu_);
      if (!Current(gen)) {
        lock.unlock();
        Log()->Info("worker is stop", {NameField(cfg_)});
        continue;
      }
      if (cfg_.Retry < retry_) {
        lock.unlock();
        Log()->Error("worker run fail, too many retries", {NameField(cfg_)});
        stopNow();
        continue;
      }
      int count = ++retry_;
      state_.ErrMsg = run.error().Text();
      lock.unlock();
      Log()->Error("worker run fail, sleep 5s, retry " + std::to_string(count), {NameField(cfg_)});
      lock.lock();
      // A stop ends the pause early; the loop then ends without a new start.
      pause_.wait_for(lock, kPause, [&] { return !Current(gen); });
    }
    // The last run's output is copied to its end before the loop is over.
    if (capture_.joinable()) capture_.join();
  }

  support::Status runOnce(std::uint64_t gen) {
    Config cfg;
    {
      std::lock_guard lock(mu_);
      state_.RunTime = std::chrono::system_clock::now();
      cfg = cfg_;
    }
    if (capture_.joinable()) capture_.join();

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
    if (cfg.Def.LogFile.empty() && !cfg.LogConsole) {
      auto started = platform::Start(cmd, nullptr, nullptr);
      if (!started) {
        Log()->Error("worker start fail", {logger::Any("cfg", ToJson(cfg)), logger::Err(started.error())});
        return std::unexpected(started.error());
      }
      return supervise(gen, cfg, *started, nullptr, nullptr);
    }

    auto errPipe = platform::NewPipe();
    if (!errPipe) {
      Log()->Error("worker stderrPipe fail", {NameField(cfg), logger::Err(errPipe.error())});
      return std::unexpected(errPipe.error());
    }
    auto outPipe = platform::NewPipe();
    if (!outPipe) {
      Log()->Error("worker stdoutPipe fail", {NameField(cfg), logger::Err(outPipe.error())});
      return std::unexpected(outPipe.error());
    }
    auto outReader = outPipe->Reader();
    auto errReader = errPipe->Reader();
    capture_ = std::thread(loggerHandler, outReader, errReader, cfg.Def.LogFile, cfg.LogConsole);

    auto started = platform::Start(cmd, &*outPipe, &*errPipe);
    if (!started) {
      // With the writing ends gone the capture sees the end of both streams.
      Log()->Error("worker start fail", {logger::Any("cfg", ToJson(cfg)), logger::Err(started.error())});
      return std::unexpected(started.error());
    }
    return supervise(gen, cfg, *started, outReader, errReader);
  }

  // Steps 7 to 10 of a run: record the started program, wait for its end.
  support::Status supervise(std::uint64_t gen, const Config& cfg, std::shared_ptr<platform::Process> proc,
                            const std::shared_ptr<platform::OutputPipe>& outReader,
                            const std::shared_ptr<platform::OutputPipe>& errReader) {
    if (!cfg.PidFile.empty()) {
      (void)platform::MakeDirs(platform::DirOf(cfg.PidFile));
      (void)platform::WriteFileAtomic(cfg.PidFile, std::to_string(proc->Pid()), 0644);
    }
    bool stopped;
    {
      std::lock_guard lock(mu_);
      pid_ = proc->Pid();
      stopFunc_ = [this, proc, pidFile = cfg.PidFile] { killSequence(*proc, pidFile); };
      state_.ErrMsg.clear();
      retry_ = 0;
      stopped = !Current(gen);
    }
    // Stopped while the program was starting: end it now.
    if (stopped) killSequence(*proc, cfg.PidFile);

    platform::Exit exit = proc->Wait();
    if (outReader) outReader->Finish();
    if (errReader) errReader->Finish();
    if (exit.Success()) return {};
    return support::Fail(exit.Text());
  }

  void killSequence(platform::Process& proc, const std::string& pidFile) {
    {
      std::lock_guard lock(mu_);
      state_.IsRunning = false;
    }
    pause_.notify_all();
    if (auto interrupted = proc.Interrupt(); !interrupted) {
      Log()->Error("worker kill fail", {NameField(cfg_), logger::Err(interrupted.error())});
      if (auto killed = proc.Kill(); !killed) {
        Log()->Error("worker force kill fail", {NameField(cfg_), logger::Err(killed.error())});
      }
    } else if (!proc.WaitFor(kInterruptGrace)) {
      // The program ignored the interrupt; a stop must not hang.
      if (auto killed = proc.Kill(); !killed) {
        Log()->Error("worker force kill fail", {NameField(cfg_), logger::Err(killed.error())});
      }
    }
    proc.Wait();
    if (!pidFile.empty()) (void)platform::RemoveFile(pidFile);
  }

  std::mutex opMu_;  // held by Start and Stop, never by the loop
  mutable std::mutex mu_;
  std::condition_variable pause_;
  Config cfg_;
  worker::State state_;
  int pid_ = 0;
  int retry_ = 0;
  std::uint64_t generation_ = 0;
  std::function<void()> stopFunc_;
  std::thread loop_;
  std::thread capture_;  // used by the loop thread only
};

}  // namespace

// A pid file left by an earlier core names a program that may still run;
// end it only when it still runs our program and started before the file
// was written, never a stranger that got the same id since.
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
  if (!platform::RunsProgram(pid, cfg.Def.Binary)) return;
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

std::shared_ptr<logger::Logger> Log() { return gLog.Get(); }

}  // namespace worker
