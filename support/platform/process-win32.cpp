// Windows side of the windowless command: CreateProcessW with a hidden
// window, output on overlapped named pipes so a read can be cut short once
// the program has ended.

#include "support/platform/paths.h"
#include "support/platform/process.h"
#include "support/platform/util-win32.h"

#include <psapi.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <cwctype>
#include <mutex>

namespace platform {
namespace {

using win32::Handle;
using win32::Utf8;
using win32::Wide;

void closeOwned(std::intptr_t& h) {
  if (h != -1) {
    ::CloseHandle(win32::AsHandle(h));
    h = -1;
  }
}

class Win32Process final : public Process {
 public:
  Win32Process(HANDLE process, int pid, HANDLE job) : process_(process), pid_(pid), job_(job) {}

  int Pid() const override { return pid_; }
  std::intptr_t ExitHandle() const override { return win32::HandleValue(process_.Get()); }

  // A console interrupt cannot be sent to one other process.
  support::Status Interrupt() override { return support::Fail("not supported by windows"); }

  support::Status Kill() override {
    std::lock_guard lock(mu_);
    if (done_) return support::Fail("process already finished");
    if (job_ && ::TerminateJobObject(job_.Get(), 1)) return {};
    if (!::TerminateProcess(process_.Get(), 1)) {
      return std::unexpected(win32::SystemError("TerminateProcess", "", ::GetLastError()));
    }
    return {};
  }

  Exit Wait() override {
    WaitFor(std::chrono::milliseconds(-1));
    std::lock_guard lock(mu_);
    return exit_;
  }

  // The handle keeps the id from being reused until it is closed here.
  bool WaitFor(std::chrono::milliseconds limit) override {
    DWORD ms = limit.count() < 0 ? INFINITE : static_cast<DWORD>(limit.count());
    if (::WaitForSingleObject(process_.Get(), ms) != WAIT_OBJECT_0) {
      std::lock_guard lock(mu_);
      return done_;
    }
    std::lock_guard lock(mu_);
    if (!done_) {
      DWORD code = 0;
      ::GetExitCodeProcess(process_.Get(), &code);
      exit_.code = static_cast<int>(code);
      done_ = true;
      // What the program left running in its job ends with it.
      if (job_) ::TerminateJobObject(job_.Get(), 1);
    }
    return true;
  }

 private:
  Handle process_;
  int pid_;
  Handle job_;  // the group: set when the command asks for one
  std::mutex mu_;
  bool done_ = false;
  Exit exit_;
};

bool isFile(const std::string& path) {
  DWORD attrs = ::GetFileAttributesW(Wide(path).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The extensions the launcher tries, from PATHEXT.

std::vector<std::string> pathExtensions() {
  std::vector<std::string> exts;
  std::string env = GetEnv("PATHEXT");
  std::string_view rest = !env.empty() ? std::string_view(env) : ".com;.exe;.bat;.cmd";
  while (!rest.empty()) {
    auto semi = rest.find(';');
    std::string e = lower(std::string(rest.substr(0, semi)));
    if (!e.empty()) exts.push_back(e.front() == '.' ? e : "." + e);
    rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
  }
  return exts;
}

// The file itself when its name has an extension, then the name with each extension.
std::optional<std::string> findExecutable(const std::string& file, const std::vector<std::string>& exts) {
  auto sep = file.find_last_of("\\/:");
  bool hasExt = file.find('.', sep == std::string::npos ? 0 : sep + 1) != std::string::npos;
  if (hasExt && isFile(file)) return file;
  for (const auto& e : exts) {
    if (isFile(file + e)) return file + e;
  }
  return std::nullopt;
}

std::wstring envBlock(const std::vector<std::string>& env) {
  std::wstring block;
  for (const auto& e : env) {
    block += Wide(e);
    block += L'\0';
  }
  if (env.empty()) block += L'\0';
  block += L'\0';
  return block;
}

// The null device, handed to the child; inheritable, so it can be listed below.
Handle nullDevice(DWORD access) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return Handle(::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
}

}  // namespace

OutputPipe::OutputPipe(std::intptr_t handle) : handle_(handle) {}

OutputPipe::~OutputPipe() {
  closeOwned(handle_);
  closeOwned(wake_);
}

// One overlapped read at a time, waited for together with the wake event.
// Once woken, what the pipe still holds is read and then the end reported,
// even if another process keeps the writing end open.
support::Result<std::size_t> OutputPipe::Read(std::span<char> buf) {
  if (handle_ == -1) return 0;
  DWORD want = static_cast<DWORD>(std::min<std::size_t>(buf.size(), 1u << 20));
  HANDLE wake;
  bool finished;
  {
    std::lock_guard lock(mu_);
    if (wake_ == -1) wake_ = win32::HandleValue(::CreateEventW(nullptr, TRUE, finished_, nullptr));
    if (wake_ == 0) wake_ = -1;
    wake = wake_ == -1 ? nullptr : win32::AsHandle(wake_);
    finished = finished_;
  }
  if (wake == nullptr) return std::unexpected(win32::SystemError("read", "pipe", ::GetLastError()));
  if (finished) {
    DWORD avail = 0;
    if (!::PeekNamedPipe(win32::AsHandle(handle_), nullptr, 0, nullptr, &avail, nullptr) || avail == 0) return 0;
    want = std::min(want, avail);
  }
  Handle done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  OVERLAPPED ov{};
  ov.hEvent = done.Get();
  DWORD n = 0;
  if (!::ReadFile(win32::AsHandle(handle_), buf.data(), want, nullptr, &ov)) {
    DWORD code = ::GetLastError();
    if (code == ERROR_BROKEN_PIPE) return 0;
    if (code != ERROR_IO_PENDING) return std::unexpected(win32::SystemError("read", "pipe", code));
    HANDLE both[2] = {done.Get(), wake};
    if (::WaitForMultipleObjects(finished ? 1 : 2, both, FALSE, INFINITE) != WAIT_OBJECT_0) {
      ::CancelIoEx(win32::AsHandle(handle_), &ov);
    }
  }
  if (!::GetOverlappedResult(win32::AsHandle(handle_), &ov, &n, TRUE)) {
    DWORD code = ::GetLastError();
    if (code == ERROR_BROKEN_PIPE) return 0;
    // Cancelled by the wake: read what is left without waiting.
    if (code == ERROR_OPERATION_ABORTED) return Read(buf);
    return std::unexpected(win32::SystemError("read", "pipe", code));
  }
  return static_cast<std::size_t>(n);
}

void OutputPipe::Finish() {
  std::function<void()> hook;
  {
    std::lock_guard lock(mu_);
    finished_ = true;
    if (wake_ != -1) ::SetEvent(win32::AsHandle(wake_));
    hook = onFinish_;
  }
  if (hook) hook();
}

void OutputPipe::Close() { closeOwned(handle_); }

void Pipe::CloseWriteEnd() { closeOwned(write_); }

// Anonymous pipes cannot be read overlapped; a named pipe with a name of
// its own, one instance and local clients only can.
support::Result<Pipe> NewPipe() {
  static std::atomic<unsigned> counter{0};
  std::wstring name = L"\\\\.\\pipe\\tarnik-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                      std::to_wstring(counter++) + L"-" + std::to_wstring(::GetTickCount64());
  Handle read(::CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 1 << 20, 0, nullptr));
  if (!read) return std::unexpected(win32::SystemError("pipe", "", ::GetLastError()));
  // Inheritable, but only ever passed on through a child's explicit handle list.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  Handle write(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &sa, OPEN_EXISTING, 0, nullptr));
  if (!write) return std::unexpected(win32::SystemError("pipe", "", ::GetLastError()));
  return Pipe(std::make_shared<OutputPipe>(win32::HandleValue(read.Release())), win32::HandleValue(write.Release()));
}

void InputPipe::CloseReadEnd() { closeOwned(read_); }
void InputPipe::Close() { closeOwned(write_); }

support::Status InputPipe::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
    if (!::WriteFile(win32::AsHandle(write_), bytes.data(), chunk, &n, nullptr) || n == 0) {
      return std::unexpected(win32::SystemError("write", "standard input", ::GetLastError()));
    }
    bytes.remove_prefix(n);
  }
  return {};
}

// The child's end is inheritable, but only ever passed on through its explicit handle list.
support::Result<InputPipe> NewInputPipe() {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE read = nullptr, write = nullptr;
  if (!::CreatePipe(&read, &write, &sa, 0)) return std::unexpected(win32::SystemError("pipe", "", ::GetLastError()));
  // Our end stays ours.
  ::SetHandleInformation(write, HANDLE_FLAG_INHERIT, 0);
  return InputPipe(win32::HandleValue(read), win32::HandleValue(write));
}

// Exit codes are unsigned on Windows: 0xC0000005 reads as 3221225477.
std::string Exit::Text() const { return "exit status " + std::to_string(static_cast<std::uint32_t>(code)); }

support::Result<std::string> LookPath(const std::string& name) {
  auto exts = pathExtensions();
  if (name.find_first_of("\\/:") != std::string::npos) {
    if (auto found = findExecutable(name, exts)) return *found;
    return std::unexpected(win32::SystemError("exec", name, ERROR_FILE_NOT_FOUND));
  }
  std::string path = GetEnv("PATH");
  std::string_view rest = path;
  while (!rest.empty()) {
    auto semi = rest.find(';');
    std::string dir(rest.substr(0, semi));
    rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"') dir = dir.substr(1, dir.size() - 2);
    if (dir.empty()) continue;
    if (auto found = findExecutable(dir + "\\" + name, exts)) return *found;
  }
  return support::Fail("exec: \"" + name + "\": executable file not found in %PATH%");
}

std::string GetEnv(const std::string& name) {
  std::wstring wide = Wide(name);
  DWORD n = ::GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (n == 0) return {};
  std::wstring buf(n, L'\0');
  n = ::GetEnvironmentVariableW(wide.c_str(), buf.data(), n);
  return Utf8(std::wstring_view(buf.data(), n));
}

std::vector<std::string> Environ() {
  std::vector<std::string> env;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return env;
  for (const wchar_t* e = block; *e; e += std::wcslen(e) + 1) env.push_back(Utf8(e));
  ::FreeEnvironmentStringsW(block);
  return env;
}

// The C runtime keeps a copy of the environment beside the system's; _wputenv_s sets both.
void SetEnv(const std::string& name, const std::string& value) {
  ::_wputenv_s(Wide(name).c_str(), Wide(value).c_str());
}

// Windows variable names ignore letter case (PATH and Path are one variable).
// "=C:=C:\dir" entries keep the drive's folder; their name starts after the first "=".
std::string EnvName(std::string_view entry) {
  auto eq = entry.find('=', entry.empty() ? 0 : 1);
  return std::string(entry.substr(0, eq));
}

bool SameEnvName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  std::wstring wa = Wide(a), wb = Wide(b);
  return ::CompareStringOrdinal(wa.c_str(), static_cast<int>(wa.size()), wb.c_str(), static_cast<int>(wb.size()),
                                TRUE) == CSTR_EQUAL;
}

support::Result<std::shared_ptr<Process>> Start(const Command& cmd, Pipe* out, Pipe* err, InputPipe* in) {
  // Relative paths name files under our current folder, not the child's.
  auto program = LookPath(cmd.program);
  if (!program) return std::unexpected(program.error());
  *program = Absolute(*program);
  if (!cmd.dir.empty()) {
    DWORD attrs = ::GetFileAttributesW(Wide(cmd.dir).c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES)
      return std::unexpected(win32::SystemError("chdir", cmd.dir, ::GetLastError()));
    if (!(attrs & FILE_ATTRIBUTE_DIRECTORY))
      return std::unexpected(win32::SystemError("chdir", cmd.dir, ERROR_DIRECTORY));
  }

  std::wstring line;
  win32::AppendArg(line, Wide(cmd.program));
  for (const auto& a : cmd.args) win32::AppendArg(line, Wide(a));

  std::wstring env;
  if (cmd.env) env = envBlock(DedupEnv(*cmd.env));

  Handle nullIn = nullDevice(GENERIC_READ);
  Handle nullOut;
  if (!out || !err) nullOut = nullDevice(GENERIC_WRITE);
  if (!nullIn || (!nullOut && (!out || !err))) {
    return std::unexpected(win32::SystemError("open", "NUL", ::GetLastError()));
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  if (!cmd.window) {
    si.StartupInfo.dwFlags |= STARTF_USESHOWWINDOW;
    si.StartupInfo.wShowWindow = SW_HIDE;
  }
  si.StartupInfo.hStdInput = in ? win32::AsHandle(in->ReadEnd()) : nullIn.Get();
  si.StartupInfo.hStdOutput = out ? win32::AsHandle(out->WriteEnd()) : nullOut.Get();
  si.StartupInfo.hStdError = err ? win32::AsHandle(err->WriteEnd()) : nullOut.Get();

  // Only these handles reach the child, whatever else of ours is inheritable
  // (log files, sockets, other workers' pipes started at the same moment).
  std::vector<HANDLE> inherit{si.StartupInfo.hStdInput, si.StartupInfo.hStdOutput};
  if (si.StartupInfo.hStdError != si.StartupInfo.hStdOutput) inherit.push_back(si.StartupInfo.hStdError);
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> attrStore(size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrStore.data());
  if (!::InitializeProcThreadAttributeList(attrs, 1, 0, &size) ||
      !::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(),
                                   inherit.size() * sizeof(HANDLE), nullptr, nullptr)) {
    return std::unexpected(win32::SystemError("start", *program, ::GetLastError()));
  }
  si.lpAttributeList = attrs;

  // No flag that changes how the child runs: it shares our console (no new
  // window, no new process group); the two flags only describe the arguments.
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
  // A group is a job object that ends everything in it when its last handle
  // closes; the program starts suspended so nothing it starts escapes it.
  Handle job;
  if (cmd.group) {
    job = Handle(::CreateJobObjectW(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!job || !::SetInformationJobObject(job.Get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
      return std::unexpected(win32::SystemError("start", *program, ::GetLastError()));
    }
    flags |= CREATE_SUSPENDED;
  }
  std::wstring wprogram = Wide(*program);
  std::wstring wdir = Wide(cmd.dir);
  PROCESS_INFORMATION pi{};
  BOOL ok =
      ::CreateProcessW(wprogram.c_str(), line.data(), nullptr, nullptr, TRUE, flags, cmd.env ? env.data() : nullptr,
                       cmd.dir.empty() ? nullptr : wdir.c_str(), &si.StartupInfo, &pi);
  DWORD code = ::GetLastError();
  ::DeleteProcThreadAttributeList(attrs);
  if (out) out->CloseWriteEnd();
  if (err) err->CloseWriteEnd();
  if (in) in->CloseReadEnd();
  if (!ok) return std::unexpected(win32::SystemError("start", *program, code));
  if (job) {
    if (!::AssignProcessToJobObject(job.Get(), pi.hProcess)) {
      DWORD assignErr = ::GetLastError();
      ::TerminateProcess(pi.hProcess, 1);
      ::CloseHandle(pi.hThread);
      ::CloseHandle(pi.hProcess);
      return std::unexpected(win32::SystemError("start", *program, assignErr));
    }
    ::ResumeThread(pi.hThread);
  }
  ::CloseHandle(pi.hThread);
  return std::make_shared<Win32Process>(pi.hProcess, static_cast<int>(pi.dwProcessId), job.Release());
}

namespace {

// A handle to a process that is still running; an ended process whose
// handle someone still holds can be opened too, and does not count.
Handle openRunning(int pid, DWORD access) {
  if (pid <= 0) return {};
  Handle h(::OpenProcess(access | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  DWORD code = 0;
  if (!h || !::GetExitCodeProcess(h.Get(), &code) || code != STILL_ACTIVE) return {};
  return h;
}

std::wstring fullPath(const std::wstring& path) {
  DWORD n = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring buf(n, L'\0');
  n = ::GetFullPathNameW(path.c_str(), n, buf.data(), nullptr);
  return n == 0 || n >= buf.size() ? path : buf.substr(0, n);
}

}  // namespace

std::optional<std::string> ProcessExecutable(int pid) {
  Handle h = openRunning(pid, 0);
  if (!h) return std::nullopt;
  std::wstring buf(32768, L'\0');
  DWORD n = static_cast<DWORD>(buf.size());
  if (!::QueryFullProcessImageNameW(h.Get(), 0, buf.data(), &n)) return std::nullopt;
  return Utf8(std::wstring_view(buf.data(), n));
}

// Full paths compared without regard to letter case, as the file system does.
bool RunsProgram(int pid, const std::string& binary) {
  auto exe = ProcessExecutable(pid);
  if (!exe) return false;
  auto bin = LookPath(binary);
  if (!bin) return false;
  std::wstring a = fullPath(Wide(*exe)), b = fullPath(Wide(*bin));
  return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// A program's job object ends it with the host that made it, so no leftover
// can lead one.
bool LeadsItsGroup(int) { return false; }

// Working set and page-file usage (the private committed bytes).
support::Result<MemoryInfo> ProcessMemory(int pid) {
  Handle h = openRunning(pid, PROCESS_VM_READ);
  if (!h) return support::Fail("process " + std::to_string(pid) + " does not exist");
  PROCESS_MEMORY_COUNTERS pmc{};
  pmc.cb = sizeof pmc;
  if (!::GetProcessMemoryInfo(h.Get(), &pmc, sizeof pmc)) {
    return std::unexpected(win32::SystemError("GetProcessMemoryInfo", "", ::GetLastError()));
  }
  return MemoryInfo{pmc.WorkingSetSize, pmc.PagefileUsage};
}

std::optional<std::chrono::system_clock::time_point> ProcessStartTime(int pid) {
  Handle h = openRunning(pid, 0);
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!h || !::GetProcessTimes(h.Get(), &created, &exited, &kernel, &user)) return std::nullopt;
  return win32::SystemTime(created);
}

support::Result<std::chrono::nanoseconds> ProcessCpuTime(int pid) {
  Handle h = openRunning(pid, 0);
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!h) return support::Fail("process " + std::to_string(pid) + " does not exist");
  if (!::GetProcessTimes(h.Get(), &created, &exited, &kernel, &user)) {
    return std::unexpected(win32::SystemError("GetProcessTimes", "", ::GetLastError()));
  }
  return std::chrono::nanoseconds(static_cast<std::int64_t>((win32::Ticks(kernel) + win32::Ticks(user)) * 100));
}

// Windows has no per-process descriptor limit worth raising.
std::uint64_t RaiseDescriptorLimit() { return 1ULL << 24; }

std::intptr_t HoldSpareDescriptor() { return -1; }
void ReleaseSpareDescriptor(std::intptr_t) {}

int CurrentPid() { return static_cast<int>(::GetCurrentProcessId()); }

const bool kFindsByEnvironment = false;

std::vector<int> ProcessesWithEnvironment(std::string_view) { return {}; }

support::Status TerminatePid(int pid) {
  Handle h;
  if (pid > 0) h = Handle(::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid)));
  if (!h) return std::unexpected(win32::SystemError("OpenProcess", std::to_string(pid), ::GetLastError()));
  if (!::TerminateProcess(h.Get(), 1)) {
    return std::unexpected(win32::SystemError("TerminateProcess", std::to_string(pid), ::GetLastError()));
  }
  return {};
}

namespace {

struct WindowVisit {
  DWORD pid;
  WindowAction action;
  int count = 0;
};

BOOL CALLBACK actOnOne(HWND hwnd, LPARAM param) {
  auto* v = reinterpret_cast<WindowVisit*>(param);
  DWORD owner = 0;
  ::GetWindowThreadProcessId(hwnd, &owner);
  if (owner == v->pid && ::IsWindowVisible(hwnd) && !::GetWindow(hwnd, GW_OWNER)) {
    // Another process's window: posted, never waited for.
    switch (v->action) {
      case WindowAction::Minimise:
        ::ShowWindowAsync(hwnd, SW_MINIMIZE);
        break;
      case WindowAction::Close:
        ::PostMessageW(hwnd, WM_CLOSE, 0, 0);
        break;
      case WindowAction::KeepOnTop:
        ::SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS);
        break;
    }
    ++v->count;
  }
  return TRUE;
}

}  // namespace

support::Status ActOnWindows(int pid, WindowAction action) {
  WindowVisit v{static_cast<DWORD>(pid), action};
  ::EnumWindows(actOnOne, reinterpret_cast<LPARAM>(&v));
  if (v.count == 0) return support::Fail("process " + std::to_string(pid) + " has no window");
  return {};
}

}  // namespace platform
