#include "core/pkg/worker/worker.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <optional>

#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "core/pkg/worker/capture.h"
#include "core/pkg/worker/health.h"
#include "core/pkg/worker/machine.h"
#include "core/pkg/worker/reactor.h"
#include "core/pkg/worker/turns.h"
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

Timings currentTimings() {
  std::lock_guard lock(gTimingsMu);
  return gTimings;
}

logger::Slot gLog;
std::atomic<std::uint64_t> gDescriptorLimit{0};

// An error of the OS that says the descriptors ran out names the limit, so
// the user knows what to raise.
support::Error namingTheLimit(const support::Error& e) { return NamingTheLimit(e); }

logger::Field nameField(const Config& cfg) { return logger::String("name", cfg.Name); }

// The health words, the same in every view.
constexpr const char* kStarting = "starting";
constexpr const char* kHealthy = "healthy";
constexpr const char* kUnhealthy = "unhealthy";

// The pid file is written just after the program starts; allow for the
// coarse start times some systems keep (whole seconds since boot).
constexpr auto kPidFileSlack = 2s;

// The share of one core a program used over the last few seconds, from the
// processor time it has used so far, read whenever its state is asked for.
// Its start is the first base (no time used then), so the first reading
// already gives the share over the program's life so far.
class CpuWindow {
 public:
  using Time = std::chrono::steady_clock::time_point;

  CpuWindow() = default;
  explicit CpuWindow(Time started) { push({started, std::chrono::nanoseconds(0)}); }

  // Whether a new reading is worth taking.
  bool Due(Time now) const { return count_ <= 1 || now - at(count_ - 1).at >= kRead; }

  double Share(Time now, std::chrono::nanoseconds used) {
    if (count_ == 0 || now - at(count_ - 1).at >= kStep) push({now, used});
    // The oldest sample kept is the last one at least a window old.
    while (count_ > 2 && now - at(1).at >= kWindow) dropOldest();
    const auto& base = at(0);
    const double wall = std::chrono::duration<double>(now - base.at).count();
    if (wall <= 0) return 0;
    return std::max(0.0, std::chrono::duration<double>(used - base.used).count() / wall * 100);
  }

 private:
  static constexpr auto kWindow = std::chrono::seconds(5);
  static constexpr auto kStep = std::chrono::milliseconds(250);
  static constexpr auto kRead = std::chrono::seconds(1);
  struct Sample {
    Time at;
    std::chrono::nanoseconds used;
  };
  // Readings are a second apart at least, so a window holds a few; a fixed
  // ring inside the worker costs thousands of workers no allocation each.
  static constexpr std::size_t kKept = 8;

  const Sample& at(std::size_t i) const { return samples_[(first_ + i) % kKept]; }
  void push(Sample s) {
    if (count_ == kKept) dropOldest();
    samples_[(first_ + count_) % kKept] = s;
    ++count_;
  }
  void dropOldest() {
    first_ = (first_ + 1) % kKept;
    --count_;
  }

  std::array<Sample, kKept> samples_{};
  std::size_t first_ = 0, count_ = 0;
};

// A worker is one phase and one table of what each event does in it
// (machine.h). Every event is handled on the worker's strand of the shared
// event loop, and only the strand touches the phase and the run; callers of
// Start and Stop post their event and wait for its answer, and State reads
// what the strand publishes under the lock.
class impl final : public Service, public std::enable_shared_from_this<impl> {
 public:
  explicit impl(Config cfg)
      : cfg_(std::move(cfg)), timings_(currentTimings()), strand_(NewStrand()), pause_(strand_), grace_(strand_) {
    state_.Enable = cfg_.Def.Enable;
    state_.Phase = machine::Name(Phase::Idle);
  }

  // Checks of a run whose worker went are not left looking.
  ~impl() override {
    if (watch_) watch_->Stop();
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
    bool running;
    {
      std::lock_guard lock(mu_);
      running = state_.IsRunning;
    }
    // A stop under way ends first, with its program's last output copied.
    if (!running) waitIdle();
    if (!running) EndLeftover(cfg_);
    if (running || !ask(Event::Start)) {
      Log()->Error("is running", {nameField(cfg_)});
      return support::Fail("is running");
    }
    return {};
  }

  worker::State State() override {
    const auto now = std::chrono::steady_clock::now();
    int pid;
    bool alive;
    bool cpuDue;
    {
      std::lock_guard lock(mu_);
      pid = pid_;
      alive = alive_;
      // A share over seconds moves little within one: a status asked for
      // again within a second keeps the last share and spares the read.
      cpuDue = cpu_.Due(now);
    }
    // An ended program's figures stay as they were last read: its id may
    // belong to a stranger by now.
    if (pid != 0 && alive) {
      if (auto mem = platform::ProcessMemory(pid)) {
        std::lock_guard lock(mu_);
        state_.Pid = std::to_string(pid);
        state_.RSS = formatBytes(mem->workingSet);
        state_.VMS = formatBytes(mem->privateBytes);
        state_.Memory = mem->workingSet;
      }
      if (cpuDue) {
        if (auto used = platform::ProcessCpuTime(pid)) {
          std::lock_guard lock(mu_);
          if (pid_ == pid && alive_) state_.Cpu = cpu_.Share(now, *used);
        }
      }
    }
    std::lock_guard lock(mu_);
    return state_;
  }

  void Stop() override {
    std::lock_guard op(opMu_);
    (void)ask(Event::Stop);
    // Stop returns once the program has ended and its last output is in the log.
    waitIdle();
  }

  void StopSoon() override {
    std::lock_guard op(opMu_);
    // Posted, not asked: a host stopping thousands does not wait for each
    // strand in turn. Until the strand takes it, State still shows the run.
    asio::post(strand_, [self = shared_from_this()] { self->handle(Event::Stop); });
  }

  void WaitStopped() override {
    std::lock_guard op(opMu_);
    waitIdle();
  }

 private:
  using Event = machine::Event;
  using Phase = machine::Phase;

  // The run under way; the strand's alone.
  struct Run {
    std::shared_ptr<platform::Process> proc;
    bool exited = false;
    bool captured = false;
    bool over = false;  // its end has been handled
    support::Status result;
  };

  // Hands an event to the strand and waits for it to be handled; false when
  // it was refused. Never called on the strand.
  bool ask(Event e) {
    std::promise<bool> answer;
    auto handled = answer.get_future();
    asio::post(strand_, [self = shared_from_this(), e, &answer] { self->handle(e, &answer); });
    return handled.get();
  }

  // On the strand: one step of the table, then what the callers may see.
  // The asker's answer comes after the action, but a start's before its
  // spawn: the caller (the host walking its definitions) goes on while the
  // program starts, so the pool spawns many side by side.
  void handle(Event e, std::promise<bool>* answer = nullptr) {
    const machine::Step step = machine::On(phase_, e);
    phase_ = step.next;
    bool accepted = true;
    if (answer && step.action == machine::Action::Spawn) {
      publish();
      answer->set_value(true);
      answer = nullptr;
    }
    switch (step.action) {
      case machine::Action::None:
        break;
      case machine::Action::Refuse:
        accepted = false;
        break;
      case machine::Action::Spawn: {
        std::lock_guard lock(mu_);
        if (e == Event::Start) state_.ErrMsg.clear();
        if (e == Event::Turn) ++state_.Restarts;
        state_.RetryAt = {};
      }
        spawn();
        break;
      case machine::Action::Interrupt:
        clearError();
        endChecks(false);
        killSequence();
        break;
      case machine::Action::CancelPause:
        clearError();
        pause_.cancel();
        // As a stop of a running program does: its pid file goes, and the
        // ended program is asked to end (which is logged as failing).
        if (run_.proc) killSequence();
        removePidFile();
        break;
      case machine::Action::Pause:
        pauseAfter(run_.result);
        break;
      case machine::Action::GiveUp:
        Log()->Error("worker run fail, too many retries", {nameField(cfg_)});
        clearError();
        removePidFile();
        break;
      case machine::Action::Finish:
        if (!run_.result) Log()->Info("worker is stop", {nameField(cfg_)});
        removePidFile();
        break;
      case machine::Action::Queue:
        TakeTurn(strand_, [self = shared_from_this()] { self->handle(Event::Turn); });
        break;
      case machine::Action::Recycle: {
        // The run ended because it stopped serving; that is how it ended.
        std::lock_guard lock(mu_);
        if (!state_.HealthReason.empty()) state_.LastExit = state_.HealthReason;
      }
        TakeTurn(strand_, [self = shared_from_this()] { self->handle(Event::Turn); });
        break;
      case machine::Action::Drop:
        // The run is over already; its start again will not come.
        clearError();
        Log()->Info("worker is stop", {nameField(cfg_)});
        removePidFile();
        break;
      case machine::Action::Kill:
        if (run_.proc && !run_.exited) {
          if (auto killed = run_.proc->Kill(); !killed) {
            Log()->Error("worker force kill fail", {nameField(cfg_), logger::Err(killed.error())});
          }
        }
        break;
    }
    publish();
    if (answer) answer->set_value(accepted);
  }

  void clearError() {
    std::lock_guard lock(mu_);
    state_.ErrMsg.clear();
  }

  // What callers read: whether the program is meant to run, and whether the
  // supervision is over (nothing runs and no end is awaited).
  void publish() {
    const bool idle = phase_ == Phase::Idle || phase_ == Phase::GivenUp;
    {
      std::lock_guard lock(mu_);
      state_.Phase = machine::Name(phase_);
      state_.GivenUp = phase_ == Phase::GivenUp;
      state_.IsRunning = phase_ == Phase::Running || phase_ == Phase::Pausing || phase_ == Phase::Queued ||
                         phase_ == Phase::Restarting;
      // A verdict is on a run: one under way, or one to start again at once.
      if (phase_ != Phase::Running && phase_ != Phase::Queued && phase_ != Phase::Restarting) state_.Health.clear();
      idle_ = idle;
    }
    if (idle) idleCv_.notify_all();
  }

  // Called with opMu_ held, never on the strand.
  void waitIdle() {
    std::unique_lock lock(mu_);
    idleCv_.wait(lock, [&] { return idle_; });
  }

  void removePidFile() {
    if (!cfg_.PidFile.empty()) (void)platform::RemoveFile(cfg_.PidFile);
  }

  // Where the OS lets a program be found by its environment: a fresh mark,
  // written beside the pid file before the spawn; nothing elsewhere.
  std::optional<std::string> markSpawn() {
    if (cfg_.PidFile.empty() || !platform::kFindsByEnvironment) return std::nullopt;
    // Unique without asking the system for randomness: this host, this spawn, now.
    static std::atomic<std::uint64_t> spawns{0};
    const std::string mark = std::to_string(platform::CurrentPid()) + "-" + std::to_string(++spawns) + "-" +
                             std::to_string(std::chrono::system_clock::now().time_since_epoch().count());
    // Written in place, not through a rename: a record cut short names no
    // program, as none has been started yet.
    const std::string path = SpawnRecordPath(cfg_);
    auto file = platform::File::Create(path, 0600);
    if (!file) {
      (void)platform::MakeDirs(platform::DirOf(cfg_.PidFile));
      file = platform::File::Create(path, 0600);
    }
    if (!file) return std::nullopt;
    for (std::string_view rest = mark; !rest.empty();) {
      auto n = file->Write(rest);
      if (!n) return std::nullopt;
      rest.remove_prefix(*n);
    }
    return mark;
  }

  void pauseAfter(const support::Status& failed) {
    int count = ++retry_;
    {
      std::lock_guard lock(mu_);
      state_.ErrMsg = failed.error().Text();
      state_.RetryAt = std::chrono::system_clock::now() +
                       std::chrono::duration_cast<std::chrono::system_clock::duration>(timings_.pause);
    }
    Log()->Error("worker run fail, sleep 5s, retry " + std::to_string(count), {nameField(cfg_)});
    pause_.expires_after(timings_.pause);
    pause_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
      if (!ec) self->handle(Event::PauseOver);
    });
  }

  // Starts a run of the program; one that cannot start is a run over at once.
  void spawn() {
    {
      std::lock_guard lock(mu_);
      state_.RunTime = std::chrono::system_clock::now();
    }
    run_ = Run{};
    const Config& cfg = cfg_;

    platform::Command cmd;
    cmd.dir = cfg.Def.Dir;
    cmd.program = cfg.Def.Binary;
    cmd.args = cfg.Def.Args;
    // Inherited variables come last and so win over the definition's.
    std::vector<std::string> env = cfg.Def.Env;
    auto own = platform::Environ();
    env.insert(env.end(), own.begin(), own.end());
    // Marked and recorded before it can run: a host killed between the spawn
    // and the pid file leaves a record by which the next one finds the program.
    if (auto mark = markSpawn()) env.push_back(std::string(kSpawnMark) + "=" + *mark);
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
        Log()->Error("worker stderrPipe fail", {nameField(cfg), logger::Err(namingTheLimit(err.error()))});
        return runEnded(std::unexpected(namingTheLimit(err.error())), "", nullptr, nullptr, true);
      }
      auto out = platform::NewPipe();
      if (!out) {
        Log()->Error("worker stdoutPipe fail", {nameField(cfg), logger::Err(namingTheLimit(out.error()))});
        return runEnded(std::unexpected(namingTheLimit(out.error())), "", nullptr, nullptr, true);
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
      Capture(strand_, outReader, errReader, cfg.Def.LogFile, cfg.LogConsole, [self = shared_from_this()] {
        self->run_.captured = true;
        self->afterRun();
      });
    }

    auto started = platform::Start(cmd, capture ? &*outPipe : nullptr, capture ? &*errPipe : nullptr);
    if (!started) {
      if (!cfg.PidFile.empty()) (void)platform::RemoveFile(SpawnRecordPath(cfg));
      const support::Error why = namingTheLimit(started.error());
      Log()->Error("worker start fail", {logger::Any("cfg", ToJson(cfg)), logger::Err(why)});
      return runEnded(std::unexpected(why), "", outReader, errReader, false);
    }
    supervise(*started, outReader, errReader);
  }

  // Records the started program, then waits for its end and the end of its
  // output, whichever comes last.
  void supervise(std::shared_ptr<platform::Process> proc, std::shared_ptr<platform::OutputPipe> outReader,
                 std::shared_ptr<platform::OutputPipe> errReader) {
    if (!cfg_.PidFile.empty()) {
      // Written at every start: it is only read after a crash of the host,
      // never after one of the machine (no program of ours outlives that).
      // Its folder is made only when the write finds none, not at every restart.
      const std::string pid = std::to_string(proc->Pid());
      if (!platform::WriteFileReplacing(cfg_.PidFile, pid, 0600)) {
        (void)platform::MakeDirs(platform::DirOf(cfg_.PidFile));
        (void)platform::WriteFileReplacing(cfg_.PidFile, pid, 0600);
      }
      if (platform::kFindsByEnvironment) (void)platform::RemoveFile(SpawnRecordPath(cfg_));
    }
    {
      std::lock_guard lock(mu_);
      pid_ = proc->Pid();
      alive_ = true;
      cpu_ = CpuWindow(std::chrono::steady_clock::now());
      state_.ErrMsg.clear();
    }
    retry_ = 0;
    run_.proc = proc;
    auto self = shared_from_this();
    if (cfg_.Def.Check) beginChecks();
    platform::events::OnExit(strand_, proc, [self, outReader, errReader](platform::Exit exit) {
      self->grace_.cancel();
      self->runEnded(exit.Success() ? support::Status{} : support::Fail(exit.Text()), exit.Text(), outReader, errReader,
                     false);
    });
  }

  // The program has ended (`how`: its exit), or never started (the error
  // says why). What the pipes still hold is read; then the capture ends,
  // even if something the program started keeps the writing ends open.
  void runEnded(support::Status result, const std::string& how, const std::shared_ptr<platform::OutputPipe>& outReader,
                const std::shared_ptr<platform::OutputPipe>& errReader, bool nothingCaptured) {
    endChecks(true);
    {
      std::lock_guard lock(mu_);
      alive_ = false;
      state_.Cpu = 0;
      state_.LastExit = how.empty() ? result.error().Text() : how;
      state_.LastExitAt = std::chrono::system_clock::now();
    }
    run_.exited = true;
    run_.result = std::move(result);
    if (nothingCaptured) run_.captured = true;
    if (outReader) outReader->Finish();
    if (errReader) errReader->Finish();
    afterRun();
  }

  // The run is over once the program has ended and its output is copied.
  void afterRun() {
    if (!run_.exited || !run_.captured || run_.over) return;
    run_.over = true;
    if (run_.result) {
      handle(Event::EndedClean);
    } else {
      handle(cfg_.Retry < retry_ ? Event::EndedGiveUp : Event::EndedFailed);
    }
  }

  // The health check of a run, on the checks' own loop (health.h). Each
  // run's checks carry its generation, so an answer for an ended run
  // changes nothing; only a restart comes to the strand, as an event.
  void beginChecks() {
    std::uint64_t gen;
    {
      // A program started again for failing its checks stays unhealthy
      // until one passes.
      std::lock_guard lock(mu_);
      if (state_.Health != kUnhealthy) state_.Health = kStarting;
      gen = ++checkGen_;
      checkFailures_ = 0;
      restartAsked_ = false;
    }
    // Where a command runs, as the program does; a connect needs none of it.
    health::Place place;
    if (!cfg_.Def.Check->Command.empty()) {
      place = {cfg_.Def.Dir, cfg_.Def.Env};
      auto own = platform::Environ();
      place.env.insert(place.env.end(), own.begin(), own.end());
    }
    std::weak_ptr<impl> weak = shared_from_this();
    watch_ = health::Begin(*cfg_.Def.Check, std::move(place), [weak, gen](const support::Status& outcome) {
      if (auto self = weak.lock()) self->checked(gen, outcome);
    });
  }

  // On the checks' loop.
  void checked(std::uint64_t gen, const support::Status& outcome) {
    const definition::HealthCheck& check = *cfg_.Def.Check;
    const auto now = std::chrono::system_clock::now();
    bool recovered = false, turned = false, restart = false;
    std::string reason;
    {
      std::lock_guard lock(mu_);
      if (gen != checkGen_) return;
      state_.HealthAt = now;
      if (outcome) {
        checkFailures_ = 0;
        recovered = state_.Health == kUnhealthy;
        state_.Health = kHealthy;
        state_.HealthReason.clear();
      } else {
        reason = "health check failed: " + outcome.error().Text();
        state_.HealthReason = reason;
        if (++checkFailures_ >= check.Failures) {
          turned = state_.Health != kUnhealthy;
          state_.Health = kUnhealthy;
          restart = check.Restart && !restartAsked_;
          if (restart) restartAsked_ = true;
        }
      }
    }
    if (recovered) Log()->Info("worker is healthy", {nameField(cfg_)});
    if (turned) Log()->Error("worker is unhealthy", {nameField(cfg_), logger::String("error", reason)});
    if (!restart) return;
    asio::post(strand_, [self = shared_from_this(), gen] {
      {
        std::lock_guard lock(self->mu_);
        if (gen != self->checkGen_) return;
      }
      self->handle(Event::Unhealthy);
    });
  }

  // No more looks at this run: it is being ended (its verdict stands until
  // it has), or it has ended (no run, no verdict, unless it is started again
  // for failing its checks; the reason stays).
  void endChecks(bool ended) {
    if (!cfg_.Def.Check) return;
    if (auto watch = std::move(watch_)) watch->Stop();
    std::lock_guard lock(mu_);
    ++checkGen_;
    if (ended && phase_ != Phase::Restarting) state_.Health.clear();
  }

  // The interrupt, then the kill after the grace; the run's end comes as
  // its own event.
  void killSequence() {
    const auto& proc = run_.proc;
    if (!proc) return;
    if (auto interrupted = proc->Interrupt(); !interrupted) {
      Log()->Error("worker kill fail", {nameField(cfg_), logger::Err(interrupted.error())});
      if (auto killed = proc->Kill(); !killed) {
        Log()->Error("worker force kill fail", {nameField(cfg_), logger::Err(killed.error())});
      }
      return;
    }
    // A program that ignores the interrupt is killed: a stop must not hang.
    grace_.expires_after(timings_.grace);
    grace_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
      if (!ec) self->handle(Event::GraceOver);
    });
  }

  std::mutex opMu_;  // held by Launch and the stops, never on the strand
  mutable std::mutex mu_;
  std::condition_variable idleCv_;
  const Config cfg_;
  const Timings timings_;
  // Published by the strand, read by callers; guarded by mu_.
  worker::State state_;
  int pid_ = 0;
  bool alive_ = false;          // pid_ names our running program
  std::uint64_t checkGen_ = 0;  // the run the checks' answers are for
  int checkFailures_ = 0;       // in a row
  bool restartAsked_ = false;   // this run is to be started again
  CpuWindow cpu_;
  bool idle_ = true;

  // The strand's alone.
  platform::events::Strand strand_;
  asio::steady_timer pause_;
  asio::steady_timer grace_;
  std::shared_ptr<health::Watch> watch_;  // the checks of the run under way
  Phase phase_ = Phase::Idle;
  int retry_ = 0;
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
  // A spawn the earlier host did not live to record: its program carries the mark.
  const std::string spawnRecord = SpawnRecordPath(cfg);
  if (auto mark = platform::ReadFile(spawnRecord); mark && !mark->empty()) {
    for (int pid : platform::ProcessesWithEnvironment(std::string(kSpawnMark) + "=" + *mark)) {
      (void)platform::TerminatePid(pid);
    }
    (void)platform::RemoveFile(spawnRecord);
  }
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

std::string SpawnRecordPath(const Config& cfg) { return cfg.PidFile + ".spawn"; }

support::Error NamingTheLimit(const support::Error& e) {
  const std::uint64_t limit = gDescriptorLimit;
  if (limit == 0 || e.Text().find("Too many open files") == std::string::npos) return e;
  return support::Error(e.Text() + " (the open-file limit is " + std::to_string(limit) +
                        "; raise it for more programs)");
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
