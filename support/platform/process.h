#pragma once
// Child programs: the windowless command, its output pipes, and the few
// questions asked about other processes by id. Each OS has one
// implementation file beside this header.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace platform {

/// Reading end of a child's output pipe. Shared by the copy task that reads
/// it and the run step that tells it when the program has ended.
class OutputPipe {
 public:
  explicit OutputPipe(std::intptr_t handle);
  ~OutputPipe();
  OutputPipe(const OutputPipe&) = delete;
  OutputPipe& operator=(const OutputPipe&) = delete;

  /// Reads what is available, up to buf.size() bytes; 0 at the end of the stream.
  support::Result<std::size_t> Read(std::span<char> buf);
  /// The program has ended: Read now returns what is still buffered and then
  /// 0, without waiting for other processes that may hold the writing end.
  void Finish();
  /// Closes the reading end; the program's later writes fail.
  void Close();
  /// Hands the reading end over to an event reader (support/platform/events.h),
  /// which owns it from now on; Finish is passed on to `onFinish`, at once
  /// when it has already been called. -1 when the end is already closed.
  std::intptr_t Adopt(std::function<void()> onFinish);

 private:
  std::mutex mu_;
  std::intptr_t handle_;
  // Made only when a blocking Read first has to wait: a pipe read as events
  // costs no descriptor beyond its own.
  std::intptr_t wake_ = -1;
  bool finished_ = false;
  std::function<void()> onFinish_;
};

/// A pipe about to be given to a child as its standard output or error.
class Pipe {
 public:
  Pipe() = default;
  Pipe(std::shared_ptr<OutputPipe> reader, std::intptr_t writeEnd);
  ~Pipe();
  Pipe(Pipe&& other) noexcept;
  Pipe& operator=(Pipe&& other) noexcept;

  const std::shared_ptr<OutputPipe>& Reader() const { return reader_; }
  std::intptr_t WriteEnd() const { return write_; }
  /// Closes the writing end in this process (done once the child holds it).
  void CloseWriteEnd();

 private:
  std::shared_ptr<OutputPipe> reader_;
  std::intptr_t write_ = -1;
};

support::Result<Pipe> NewPipe();

/// A pipe about to be given to a child as its standard input: the child
/// reads, this process writes.
class InputPipe {
 public:
  InputPipe() = default;
  InputPipe(std::intptr_t readEnd, std::intptr_t writeEnd) : read_(readEnd), write_(writeEnd) {}
  ~InputPipe();
  InputPipe(InputPipe&& other) noexcept;
  InputPipe& operator=(InputPipe&& other) noexcept;

  std::intptr_t ReadEnd() const { return read_; }
  /// Closes the reading end in this process (done once the child holds it).
  void CloseReadEnd();
  /// Writes all of `bytes`; fails once the child no longer reads.
  support::Status Write(std::string_view bytes);
  /// Ends the child's input.
  void Close();

 private:
  std::intptr_t read_ = -1;
  std::intptr_t write_ = -1;
};

support::Result<InputPipe> NewInputPipe();

/// How a child ended.
struct Exit {
  int code = 0;    // exit status when it exited
  int signal = 0;  // the signal that ended it, 0 when it exited
  bool Success() const { return code == 0 && signal == 0; }
  /// "exit status 2", or "signal: killed" for a program ended by a signal.
  std::string Text() const;
};

/// A started child program. Any number of threads may wait for it; signals
/// sent after it has been waited for fail instead of reaching a reused id.
class Process {
 public:
  virtual ~Process() = default;
  virtual int Pid() const = 0;
  /// Asks the program to interrupt itself (the console interrupt).
  virtual support::Status Interrupt() = 0;
  /// Ends the program at once (exit code 1 where the OS lets us choose).
  virtual support::Status Kill() = 0;
  /// Waits until the program has ended.
  virtual Exit Wait() = 0;
  /// Waits at most `limit`; true when the program has ended.
  virtual bool WaitFor(std::chrono::milliseconds limit) = 0;
  /// What the OS signals once the program has ended (a pidfd, a process
  /// handle), owned by this object; for event loops (support/platform/events.h).
  virtual std::intptr_t ExitHandle() const = 0;
};

/// The windowless command: what to run, where, and with which environment.
struct Command {
  std::string dir;                              // working folder; empty: ours
  std::string program;                          // a path, or a bare name looked up on the search path
  std::vector<std::string> args;                // arguments after the program name
  std::optional<std::vector<std::string>> env;  // NAME=value; nullopt: inherit ours
  bool window = false;                          // a program with a window to show (a browser): not hidden
  /// The program and whatever it starts form a group of their own (a process
  /// group on Linux, a job object on Windows): the interrupt and the kill reach
  /// all of them, and what is left of the group when the program ends is ended
  /// with it. A descendant that leaves the group on purpose is not followed.
  bool group = false;
};

/// Starts the command with standard input on the null device and standard
/// output and error on the given pipes (null device when a pointer is null).
/// The pipes' writing ends are closed here once the child holds them.
support::Result<std::shared_ptr<Process>> Start(const Command& cmd, Pipe* out, Pipe* err);
/// The same with standard input on `in` (the null device when null); its
/// reading end is closed here once the child holds it.
support::Result<std::shared_ptr<Process>> Start(const Command& cmd, Pipe* out, Pipe* err, InputPipe* in);

/// Resolves a program name as the OS launcher does.
support::Result<std::string> LookPath(const std::string& name);

/// Our own environment, NAME=value each.
std::vector<std::string> Environ();

/// A variable of our own environment; empty when unset.
std::string GetEnv(const std::string& name);
/// Sets a variable of our own environment; children started later inherit it.
void SetEnv(const std::string& name, const std::string& value);

/// Whether two environment names are the same variable on this OS.
bool SameEnvName(std::string_view a, std::string_view b);
/// The name of a NAME=value entry, as this OS reads it.
std::string EnvName(std::string_view entry);
/// The environment a child is given from `env`: for a name set more than
/// once, its last entry, in the place of its last occurrence.
std::vector<std::string> DedupEnv(const std::vector<std::string>& env);

/// Memory of a running process, in bytes.
struct MemoryInfo {
  std::uint64_t workingSet = 0;    // resident memory
  std::uint64_t privateBytes = 0;  // private committed memory
};

/// Executable path of the running process with this id; nullopt when there
/// is no such running process or it cannot be read.
std::optional<std::string> ProcessExecutable(int pid);

/// Whether the running process with this id runs the program `binary` names
/// (a path, or a bare name looked up on the search path), compared as the
/// same file by this OS's rules; an interpreter running it as a script counts.
bool RunsProgram(int pid, const std::string& binary);

/// Whether the running process with this id still leads a group of its own, as
/// the programs a worker starts do (its process group id is its id), whatever
/// it runs now. Never on Windows, whose job objects end with the host.
bool LeadsItsGroup(int pid);

/// When the running process with this id started; nullopt when unknown.
std::optional<std::chrono::system_clock::time_point> ProcessStartTime(int pid);

/// Memory counters of the running process with this id.
support::Result<MemoryInfo> ProcessMemory(int pid);

/// Processor time the running process with this id has used so far, in user
/// and kernel mode together.
support::Result<std::chrono::nanoseconds> ProcessCpuTime(int pid);

/// Ends another process by id, at once, with the group it leads.
support::Status TerminatePid(int pid);

/// This process's own id.
int CurrentPid();

/// Whether ProcessesWithEnvironment can see other processes' environments
/// (Linux, as root); where not (Windows, whose job object ends a host's
/// programs with it) it finds nothing.
extern const bool kFindsByEnvironment;
/// The processes whose environment holds `entry` ("NAME=value") exactly.
std::vector<int> ProcessesWithEnvironment(std::string_view entry);

/// Raises our limit of open descriptors as far as we are allowed and gives
/// the limit now in force (a large number where the OS sets none).
std::uint64_t RaiseDescriptorLimit();

/// A descriptor held in reserve (the null device, opened), which a server
/// gives back when the process has run out, to accept and answer a client;
/// -1 when none could be had, or where the OS sets no such limit.
std::intptr_t HoldSpareDescriptor();
void ReleaseSpareDescriptor(std::intptr_t spare);

enum class WindowAction { Minimise, Close, KeepOnTop };

/// Minimises, asks to close or keeps above others the visible top-level
/// windows of the process with this id; an error when it has none (Windows;
/// elsewhere always an error: there the toolkit owns windows).
support::Status ActOnWindows(int pid, WindowAction action);

}  // namespace platform
