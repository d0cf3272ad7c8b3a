// Windows side of the OS service: the service control manager, the
// Application event-log source of the service's name, and the service
// dispatcher when the manager started this process.

#include "support/platform/service.h"

#include <chrono>
#include <string_view>
#include <thread>

#include "support/platform/console.h"
#include "support/platform/util-win32.h"
// After windows.h, which util-win32.h brings.
#include <tlhelp32.h>

namespace platform::service {
namespace {

using win32::Wide;

constexpr wchar_t kEventLogKey[] = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";

/// A service control manager or service handle, closed with its owner.
class ScHandle {
 public:
  explicit ScHandle(SC_HANDLE h) : h_(h) {}
  ~ScHandle() {
    if (h_) ::CloseServiceHandle(h_);
  }
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;
  SC_HANDLE Get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  SC_HANDLE h_;
};

support::Error lastError() { return support::Error(win32::ErrorText(::GetLastError())); }

support::Error errorOf(DWORD code) { return support::Error(win32::ErrorText(code)); }

// The generic message file lets the source log any text; the types are
// error, warning and information. A source that exists already is kept.
support::Status setupEventLogSource(const std::string& name) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  std::wstring path = kEventLogKey + Wide(name);
  LSTATUS rc = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                 nullptr, &key, &disposition);
  if (rc != ERROR_SUCCESS) return std::unexpected(errorOf(static_cast<DWORD>(rc)));
  if (disposition == REG_OPENED_EXISTING_KEY) {
    ::RegCloseKey(key);
    return {};
  }
  const wchar_t file[] = L"%SystemRoot%\\System32\\EventCreate.exe";
  DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
  DWORD custom = 1;
  rc = ::RegSetValueExW(key, L"CustomSource", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&custom), sizeof custom);
  if (rc == ERROR_SUCCESS) {
    rc = ::RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(file), sizeof file);
  }
  if (rc == ERROR_SUCCESS) {
    rc = ::RegSetValueExW(key, L"TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types), sizeof types);
  }
  ::RegCloseKey(key);
  if (rc != ERROR_SUCCESS) {
    ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str());
    return std::unexpected(errorOf(static_cast<DWORD>(rc)));
  }
  return {};
}

support::Status removeEventLogSource(const std::string& name) {
  std::wstring path = kEventLogKey + Wide(name);
  LSTATUS rc = ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str());
  if (rc != ERROR_SUCCESS) return std::unexpected(errorOf(static_cast<DWORD>(rc)));
  return {};
}

// The time the system gives services to stop at shutdown; 20 s when the
// value is missing or unreadable.
std::chrono::milliseconds waitToKillServiceTimeout() {
  wchar_t buf[64] = {};
  DWORD size = sizeof buf;
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control", L"WaitToKillServiceTimeout",
                     RRF_RT_REG_SZ, nullptr, buf, &size) == ERROR_SUCCESS) {
    wchar_t* end = nullptr;
    unsigned long ms = std::wcstoul(buf, &end, 10);
    if (end != buf && *end == L'\0') return std::chrono::milliseconds(ms);
  }
  return std::chrono::seconds(20);
}

// Recovery: start the service again 10 s after it fails, as the Linux unit
// does. Not every system applies it; the service runs either way.
void setRecovery(SC_HANDLE service) {
  SC_ACTION restart{SC_ACTION_RESTART, 10000};
  SERVICE_FAILURE_ACTIONSW actions{};
  actions.dwResetPeriod = 24 * 60 * 60;
  actions.cActions = 1;
  actions.lpsaActions = &restart;
  ::ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &actions);
}

support::Result<State> stateOf(const SERVICE_STATUS& st) {
  switch (st.dwCurrentState) {
    case SERVICE_START_PENDING:
    case SERVICE_RUNNING:
      return State::Running;
    case SERVICE_STOPPED:
    case SERVICE_STOP_PENDING:
    case SERVICE_CONTINUE_PENDING:
    case SERVICE_PAUSE_PENDING:
    case SERVICE_PAUSED:
      return State::Stopped;
    default:
      return support::Fail("unknown status {" + std::to_string(st.dwServiceType) + " " +
                           std::to_string(st.dwCurrentState) + " " + std::to_string(st.dwControlsAccepted) + " " +
                           std::to_string(st.dwWin32ExitCode) + " " + std::to_string(st.dwServiceSpecificExitCode) +
                           " " + std::to_string(st.dwCheckPoint) + " " + std::to_string(st.dwWaitHint) + "}");
  }
}

constexpr DWORD kControlRights = SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE;
constexpr DWORD kServiceRights = SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_START | SERVICE_STOP;

// ---- running as the service ----

// Whether this process's parent is services.exe, the service control
// manager; true when that cannot be told, so the dispatcher decides.
bool mayBeService() {
  win32::Handle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap) return true;
  PROCESSENTRY32W entry{};
  auto find = [&](DWORD pid) {
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snap.Get(), &entry); more; more = ::Process32NextW(snap.Get(), &entry)) {
      if (entry.th32ProcessID == pid) return true;
    }
    return false;
  };
  if (!find(::GetCurrentProcessId())) return true;
  // A parent that has ended was not the manager, which runs as long as Windows.
  if (!find(entry.th32ParentProcessID)) return false;
  const std::wstring_view path = entry.szExeFile;
  const std::size_t slash = path.find_last_of(L"\\/");
  const wchar_t* exe = entry.szExeFile + (slash == std::wstring_view::npos ? 0 : slash + 1);
  return ::_wcsicmp(exe, L"services.exe") == 0;
}

struct Dispatch {
  std::wstring name;
  const Program* program = nullptr;
  SERVICE_STATUS_HANDLE status = nullptr;
  SERVICE_STATUS current{};
  HANDLE stop = nullptr;
};

Dispatch gDispatch;

void report(DWORD state, DWORD accepted = 0, DWORD waitHint = 0) {
  gDispatch.current.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  gDispatch.current.dwCurrentState = state;
  gDispatch.current.dwControlsAccepted = accepted;
  gDispatch.current.dwWin32ExitCode = NO_ERROR;
  gDispatch.current.dwWaitHint = waitHint;
  gDispatch.current.dwCheckPoint = waitHint ? gDispatch.current.dwCheckPoint + 1 : 0;
  ::SetServiceStatus(gDispatch.status, &gDispatch.current);
}

// Controls arrive one at a time on the dispatcher's thread.
DWORD WINAPI onControl(DWORD control, DWORD, LPVOID, LPVOID) {
  switch (control) {
    case SERVICE_CONTROL_INTERROGATE:
      ::SetServiceStatus(gDispatch.status, &gDispatch.current);
      return NO_ERROR;
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      report(SERVICE_STOP_PENDING, 0, 30000);
      ::SetEvent(gDispatch.stop);
      return NO_ERROR;
    default:
      return NO_ERROR;
  }
}

void WINAPI serviceMain(DWORD, LPWSTR*) {
  gDispatch.status = ::RegisterServiceCtrlHandlerExW(gDispatch.name.c_str(), onControl, nullptr);
  if (!gDispatch.status) return;
  report(SERVICE_START_PENDING, 0, 30000);
  gDispatch.program->start();
  report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN);
  ::WaitForSingleObject(gDispatch.stop, INFINITE);
  gDispatch.program->stop();
  report(SERVICE_STOPPED);
}

}  // namespace

support::Status Register(const Definition& def) {
  ScHandle scm(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!scm) return std::unexpected(lastError());
  std::wstring name = Wide(def.name);
  if (ScHandle existing(::OpenServiceW(scm.Get(), name.c_str(), SERVICE_QUERY_STATUS)); existing) {
    return support::Fail("service " + def.name + " already exists");
  }
  std::wstring line;
  win32::AppendArg(line, Wide(def.program));
  for (const auto& a : def.args) win32::AppendArg(line, Wide(a));
  // Its own process, started at boot (not delayed), start failures not
  // reported, the local system account, no dependencies.
  ScHandle service(::CreateServiceW(scm.Get(), name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                    SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_IGNORE, line.c_str(),
                                    nullptr, nullptr, nullptr, nullptr, nullptr));
  if (!service) return std::unexpected(lastError());
  setRecovery(service.Get());
  if (auto source = setupEventLogSource(def.name); !source) {
    ::DeleteService(service.Get());
    return support::Fail("SetupEventLogSource() failed: " + source.error().Text());
  }
  return {};
}

// The system removes a running service once it has stopped.
support::Status Remove(const std::string& name) {
  ScHandle scm(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!scm) return std::unexpected(lastError());
  ScHandle service(::OpenServiceW(scm.Get(), Wide(name).c_str(), SERVICE_ALL_ACCESS));
  if (!service) return support::Fail("service " + name + " is not installed");
  if (!::DeleteService(service.Get())) return std::unexpected(lastError());
  if (auto source = removeEventLogSource(name); !source) {
    return support::Fail("RemoveEventLogSource() failed: " + source.error().Text());
  }
  return {};
}

support::Status Start(const std::string& name) {
  ScHandle scm(::OpenSCManagerW(nullptr, nullptr, kControlRights));
  if (!scm) return std::unexpected(lastError());
  ScHandle service(::OpenServiceW(scm.Get(), Wide(name).c_str(), kServiceRights));
  if (!service) return std::unexpected(lastError());
  if (!::StartServiceW(service.Get(), 0, nullptr)) return std::unexpected(lastError());
  return {};
}

// Past the limit the stop counts as done: the system would end the service then.
support::Status StopAndWait(const std::string& name) {
  ScHandle scm(::OpenSCManagerW(nullptr, nullptr, kControlRights));
  if (!scm) return std::unexpected(lastError());
  ScHandle service(::OpenServiceW(scm.Get(), Wide(name).c_str(), kServiceRights));
  if (!service) return std::unexpected(lastError());
  SERVICE_STATUS st{};
  if (!::ControlService(service.Get(), SERVICE_CONTROL_STOP, &st)) return std::unexpected(lastError());
  auto limit = std::chrono::steady_clock::now() + waitToKillServiceTimeout() + std::chrono::milliseconds(100);
  while (st.dwCurrentState != SERVICE_STOPPED && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!::QueryServiceStatus(service.Get(), &st)) return std::unexpected(lastError());
  }
  return {};
}

support::Result<State> Query(const std::string& name) {
  ScHandle scm(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!scm) return std::unexpected(lastError());
  ScHandle service(::OpenServiceW(scm.Get(), Wide(name).c_str(), SERVICE_QUERY_STATUS));
  if (!service) {
    if (::GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) return State::NotInstalled;
    return std::unexpected(lastError());
  }
  SERVICE_STATUS st{};
  if (!::QueryServiceStatus(service.Get(), &st)) return std::unexpected(lastError());
  return stateOf(st);
}

// The dispatcher refuses to connect when the service control manager did
// not start this process: then the host runs in the foreground. It is only
// asked when this process's parent is the manager's: elsewhere its "no" can
// take ten seconds (under Wine, while the service started last holds its pipe).
support::Status Run(const std::string& name, const Program& program) {
  gDispatch.name = Wide(name);
  gDispatch.program = &program;
  gDispatch.stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SERVICE_TABLE_ENTRYW table[] = {{gDispatch.name.data(), serviceMain}, {nullptr, nullptr}};
  if (mayBeService()) {
    if (::StartServiceCtrlDispatcherW(table)) return {};
    if (::GetLastError() != ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) return std::unexpected(lastError());
  }

  // Ctrl+C and Ctrl+Break stop the host; the other console events end the
  // process at once, without Stop.
  PrepareStopWait();
  program.start();
  WaitForStop();
  program.stop();
  return {};
}

}  // namespace platform::service
