// The installed WebView2 runtime, reached through the SDK's own loader: the
// program carries WebView2Loader.dll (with the SDK's licence) as a payload,
// writes it beside the page's storage and loads it from there by its full
// path once the file there is checked to hold those bytes, so the program
// itself still imports only system DLLs.

#include <mutex>
#include <string>

#include "support/platform/file.h"
#include "support/platform/fs.h"
#include "support/platform/util-win32.h"
#include "tarnik-gui/binary/binary.h"
#include "tarnik-gui/shell/webview2/webview2.h"

// From the assembler file cmake/payload.cmake generates.
extern "C" {
extern const unsigned char tarnik_payload_webview2_start[];
extern const unsigned char tarnik_payload_webview2_end[];
}

namespace shell::webview2 {
namespace {

using platform::win32::Wide;

using CreateWithOptions = HRESULT(STDMETHODCALLTYPE*)(PCWSTR browserFolder, PCWSTR userDataFolder,
                                                      ICoreWebView2EnvironmentOptions* options,
                                                      ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);
using AvailableVersion = HRESULT(STDMETHODCALLTYPE*)(PCWSTR browserFolder, LPWSTR* version);

std::mutex standInMu;
CreateEnvironment standIn;

// Writes each carried file into `folder` unless the same bytes are there
// already; the loader's bytes.
support::Result<std::string> unpack(const std::string& folder) {
  auto files = binary::readZipAll({tarnik_payload_webview2_start, tarnik_payload_webview2_end});
  if (!files) return std::unexpected(files.error());
  if (auto st = platform::MakeDirs(folder); !st) return std::unexpected(st.error());
  for (const auto& [name, bytes] : *files) {
    std::string path = folder + "/" + name;
    if (auto have = platform::ReadFile(path); have && *have == bytes) continue;
    if (auto st = platform::WriteFileAtomic(path, bytes, 0644); !st) return std::unexpected(st.error());
  }
  auto dll = files->find("WebView2Loader.dll");
  if (dll == files->end()) return support::Fail("the program carries no WebView2Loader.dll");
  return dll->second;
}

// Loads the DLL at `path` only if it holds `bytes`: the file is held open
// against writing, renaming and deleting from the comparison to the load, so
// what is loaded is what was compared.
support::Result<HMODULE> loadChecked(const std::string& path, const std::string& bytes) {
  std::wstring wide = Wide(path);
  platform::win32::Handle held(
      CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!held) return std::unexpected(platform::win32::SystemError("open", path, GetLastError()));
  std::string have;
  char buf[65536];
  DWORD n = 0;
  while (ReadFile(held.Get(), buf, sizeof buf, &n, nullptr) && n > 0) have.append(buf, n);
  if (have != bytes) return support::Fail(path + " is not the WebView2 loader this program carries");
  HMODULE module = LoadLibraryExW(wide.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module) return std::unexpected(platform::win32::SystemError("load", path, GetLastError()));
  return module;
}

// The loader stays loaded for the program's life: the runtime's objects may
// outlive any one window.
support::Result<CreateWithOptions> openLoader(const std::string& folder) {
  static std::mutex mu;
  static HMODULE module = nullptr;
  std::lock_guard lock(mu);
  if (!module) {
    auto bytes = unpack(folder);
    if (!bytes) return std::unexpected(bytes.error());
    auto loaded = loadChecked(folder + "\\WebView2Loader.dll", *bytes);
    if (!loaded) return std::unexpected(loaded.error());
    module = *loaded;
  }
  auto version = reinterpret_cast<AvailableVersion>(
      reinterpret_cast<void*>(GetProcAddress(module, "GetAvailableCoreWebView2BrowserVersionString")));
  auto create = reinterpret_cast<CreateWithOptions>(
      reinterpret_cast<void*>(GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
  if (!version || !create) return support::Fail("WebView2Loader.dll lacks the functions it is used for");
  // Asked first, so a machine without the runtime gets a plain reason.
  CoString installed;
  HRESULT hr = version(nullptr, installed.Out());
  if (FAILED(hr) || installed.View().empty()) {
    return support::Fail("no WebView2 runtime is installed (" + HexCode(FAILED(hr) ? hr : E_FAIL) + ")");
  }
  return create;
}

}  // namespace

void UseRuntime(CreateEnvironment create) {
  std::lock_guard lock(standInMu);
  standIn = std::move(create);
}

Outcome Run(const Options& options) {
  CreateEnvironment create;
  {
    std::lock_guard lock(standInMu);
    create = standIn;
  }
  if (!create) {
    auto loader = openLoader(options.storageDir);
    if (!loader) return {false, std::unexpected(loader.error())};
    create = [fn = *loader](const std::wstring& folder,
                            ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
      return fn(nullptr, folder.c_str(), nullptr, done);
    };
  }
  return Run(options, create);
}

}  // namespace shell::webview2
