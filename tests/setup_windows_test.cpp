// The Windows installer as a user runs it (scripts/package.sh): silently into
// a folder whose name has a blank and Chinese characters, its Start-menu
// shortcut and installed-apps entry, the manager started as the shortcut
// starts it, an upgrade over the running service, and the uninstall with and
// without the data. Skipped, with the reason, when no installer was built.

#include <gtest/gtest.h>
// The web helpers' socket headers go before windows.h, which would otherwise
// bring the old ones.
#include "tests/support/web.h"
// After them:
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "support/platform/paths.h"
#include "support/platform/service.h"
#include "support/platform/util-win32.h"
#include "tests/support/testdir.h"

namespace {

namespace fs = std::filesystem;
namespace svc = platform::service;
using testing_support::Eventually;
using testing_support::ReadText;
using testing_support::Web;

const std::string kSetup = TARNIK_PACKAGES_DIR "/tarnik-" TARNIK_VERSION "-windows-x64-setup.exe";
constexpr const char* kService = "tarnik-client-service";
constexpr const wchar_t* kEntry = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\tarnik";
constexpr auto kSetupLimit = std::chrono::minutes(2);

// Runs a command line as it stands (the installer takes /D= last and
// unquoted) to its end; its exit code, -1 when it did not start or end.
int run(const std::wstring& line) {
  std::wstring buffer = line;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -1;
  DWORD code = static_cast<DWORD>(-1);
  if (::WaitForSingleObject(pi.hProcess, static_cast<DWORD>(std::chrono::milliseconds(kSetupLimit).count())) ==
      WAIT_OBJECT_0) {
    ::GetExitCodeProcess(pi.hProcess, &code);
  } else {
    ::TerminateProcess(pi.hProcess, 1);
  }
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return static_cast<int>(code);
}

// A value of the installed-apps entry: its text, or a DWORD as digits; "" when missing.
std::string entryValue(const wchar_t* name) {
  DWORD type = 0, size = 0;
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, kEntry, name, RRF_RT_REG_SZ | RRF_RT_REG_DWORD, &type, nullptr, &size) !=
      ERROR_SUCCESS) {
    return "";
  }
  std::vector<wchar_t> data(size / sizeof(wchar_t) + 1);
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, kEntry, name, RRF_RT_REG_SZ | RRF_RT_REG_DWORD, &type, data.data(), &size) !=
      ERROR_SUCCESS) {
    return "";
  }
  if (type == REG_DWORD) return std::to_string(*reinterpret_cast<DWORD*>(data.data()));
  return platform::win32::Utf8(data.data());
}

bool entryExists() {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kEntry, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  ::RegCloseKey(key);
  return true;
}

fs::path knownFolder(const KNOWNFOLDERID& id) {
  wchar_t* path = nullptr;
  fs::path out;
  if (SUCCEEDED(::SHGetKnownFolderPath(id, 0, nullptr, &path))) out = path;
  ::CoTaskMemFree(path);
  return out;
}

// What a shortcut starts and in which folder: "target|folder", or why it cannot be read.
std::string shortcut(const fs::path& lnk) {
  IShellLinkW* link = nullptr;
  if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link)))) {
    return "no shell link object";
  }
  std::string out = "unreadable";
  IPersistFile* file = nullptr;
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    // The target from the item list the shell starts: Wine's GetPath gives
    // the link's ANSI copy of the path, which cannot hold Chinese characters.
    wchar_t target[MAX_PATH] = {}, folder[MAX_PATH] = {};
    PIDLIST_ABSOLUTE item = nullptr;
    if (SUCCEEDED(file->Load(lnk.c_str(), STGM_READ)) && SUCCEEDED(link->GetIDList(&item)) &&
        ::SHGetPathFromIDListW(item, target) && SUCCEEDED(link->GetWorkingDirectory(folder, MAX_PATH))) {
      out = platform::win32::Utf8(target) + "|" + platform::win32::Utf8(folder);
    }
    ::CoTaskMemFree(item);
    file->Release();
  }
  link->Release();
  return out;
}

// The service's process id; 0 when it runs none.
DWORD servicePid() {
  SC_HANDLE scm = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!scm) return 0;
  DWORD pid = 0;
  if (SC_HANDLE s = ::OpenServiceW(scm, platform::win32::Wide(kService).c_str(), SERVICE_QUERY_STATUS)) {
    SERVICE_STATUS_PROCESS st{};
    DWORD needed = 0;
    if (::QueryServiceStatusEx(s, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&st), sizeof st, &needed) &&
        st.dwCurrentState == SERVICE_RUNNING) {
      pid = st.dwProcessId;
    }
    ::CloseServiceHandle(s);
  }
  ::CloseServiceHandle(scm);
  return pid;
}

bool serviceIs(svc::State state) {
  auto s = svc::Query(kService);
  return s && *s == state;
}

class WindowsSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(platform::FsPath(kSetup))) {
      std::cout << "package test skipped: no " << kSetup << " (scripts/package.sh builds it)" << std::endl;
      GTEST_SKIP();
    }
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    temp_ = platform::FsPath(testing_support::NewTempDir("tarnik-setup"));
    ASSERT_FALSE(temp_.empty());
    dir_ = temp_ / fs::path(u8"测试 目录") / "tarnik";
    startMenu_ = knownFolder(FOLDERID_CommonPrograms) / "TARNIK.lnk";
    desktop_ = knownFolder(FOLDERID_PublicDesktop) / "TARNIK.lnk";
    clear();
  }
  // Even after a failure, nothing is left for the later tests of this Wine
  // prefix: above all no service, which they install themselves.
  void TearDown() override {
    if (temp_.empty()) return;
    clear();
    std::error_code ec;
    fs::remove_all(temp_, ec);
  }
  void clear() {
    (void)testing_support::RunCore(platform::Utf8Path(temp_), {"stop"});
    (void)testing_support::RunCore(platform::Utf8Path(temp_), {"uninstall"});
    ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kEntry);
    std::error_code ec;
    fs::remove(startMenu_, ec);
    fs::remove(desktop_, ec);
  }

  int install() {
    return run(L"\"" + fs::absolute(platform::FsPath(kSetup)).wstring() + L"\" /S /D=" + dir_.wstring());
  }
  // The uninstaller hands over to a copy of itself and ends at once: the
  // entry it removes last says when it has finished.
  bool uninstall(const std::wstring& options) {
    if (run(L"\"" + (dir_ / "uninstall.exe").wstring() + L"\" /S" + options) != 0) return false;
    return Eventually([] { return !entryExists(); }, kSetupLimit);
  }
  std::string data(const std::string& tail) const { return platform::Utf8Path(dir_ / "data" / tail); }

  fs::path temp_, dir_, startMenu_, desktop_;
};

TEST_F(WindowsSetup, InstallsUpgradesOverTheRunningServiceAndUninstallsKeepingTheData) {
  const std::string folder = platform::Utf8Path(dir_);
  ASSERT_EQ(install(), 0);
  for (const char* f :
       {"tarnik-gui.exe", "tarnik-web.exe", "README.txt", "LICENSE.txt", "licenses/README.txt", "uninstall.exe"}) {
    EXPECT_TRUE(fs::exists(dir_ / f)) << f;
  }
  // The shortcuts start the window in its folder, where its data goes.
  const std::string started = folder + "\\tarnik-gui.exe|" + folder;
  EXPECT_EQ(shortcut(startMenu_), started);
  EXPECT_EQ(shortcut(desktop_), started);
  struct Value {
    const wchar_t* name;
    std::string want;
  };
  for (const auto& [name, want] : std::vector<Value>{{L"DisplayName", "TARNIK"},
                                                     {L"DisplayVersion", TARNIK_VERSION},
                                                     {L"Publisher", "tarnik"},
                                                     {L"DisplayIcon", folder + "\\tarnik-gui.exe"},
                                                     {L"InstallLocation", folder},
                                                     {L"UninstallString", "\"" + folder + "\\uninstall.exe\""},
                                                     {L"QuietUninstallString", "\"" + folder + "\\uninstall.exe\" /S"},
                                                     {L"NoModify", "1"},
                                                     {L"NoRepair", "1"}}) {
    EXPECT_EQ(entryValue(name), want) << platform::win32::Utf8(name);
  }
  // In KiB: the two programs alone are some megabytes.
  EXPECT_GT(std::stoll("0" + entryValue(L"EstimatedSize")), 4000);

  // Started as the shortcut starts the window: its data lands beside it. An
  // entry, and the service installed and started from the manager's copy of
  // core, made to differ from the installer's as an older one would.
  {
    Web web(folder, folder + "\\tarnik-web.exe");
    ASSERT_TRUE(web.Up());
    EXPECT_TRUE(fs::exists(dir_ / "data" / "data.db"));
    std::ofstream(platform::FsPath(data("core/core.exe")), std::ios::binary | std::ios::app) << "older";
    EXPECT_EQ(web.Call("Worker", "WorkerCreate", {{{"name", "kept"}}}), "1");
    EXPECT_EQ(web.Call("Service", "ServiceInstall"), 1);
    EXPECT_EQ(web.Call("Service", "ServiceStart"), 1);
    EXPECT_EQ(web.Quit(), 0);
  }
  ASSERT_TRUE(Eventually([] { return servicePid() != 0; }));
  const DWORD before = servicePid();

  // The upgrade: the new core in place, the service running again on it.
  ASSERT_EQ(install(), 0);
  const std::string core = ReadText(data("core/core.exe"));
  EXPECT_TRUE(core.starts_with("MZ") && !core.ends_with("older")) << core.size() << " bytes";
  EXPECT_FALSE(fs::exists(platform::FsPath(data("core/core.exe.new"))));
  EXPECT_TRUE(Eventually([&] { return servicePid() != 0 && servicePid() != before; }));
  EXPECT_TRUE(Eventually([&] {
    return testing_support::RunCore(data("core"), {"cli", "ping"}, data("core/core.exe")).out == "success\n";
  }));
  {
    Web web(folder, folder + "\\tarnik-web.exe");
    ASSERT_TRUE(web.Up());
    auto workers = web.Call("Worker", "WorkerList");
    ASSERT_EQ(workers.size(), 1u) << workers;
    EXPECT_EQ(workers[0]["name"], "kept");
    EXPECT_EQ(web.Quit(), 0);
  }

  // Uninstalled: the service and the program gone, the data kept.
  ASSERT_TRUE(uninstall(L""));
  EXPECT_TRUE(serviceIs(svc::State::NotInstalled));
  for (const fs::path& gone : {dir_ / "tarnik-gui.exe", dir_ / "tarnik-web.exe", dir_ / "licenses",
                               dir_ / "uninstall.exe", startMenu_, desktop_}) {
    EXPECT_FALSE(fs::exists(gone)) << gone;
  }
  EXPECT_TRUE(fs::exists(dir_ / "data" / "data.db"));

  // Installed again over the kept data, then removed with it.
  ASSERT_EQ(install(), 0);
  ASSERT_TRUE(uninstall(L" /REMOVEDATA"));
  EXPECT_FALSE(fs::exists(dir_)) << dir_;
}

}  // namespace
