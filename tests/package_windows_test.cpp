// The Windows zip as a user gets it (scripts/package.sh): unpacked into a
// folder whose name has a blank and Chinese characters, tarnik-web.exe
// started from there serves the pages, and each program's version resource
// reads the build's version. Skipped, with the reason, when no zip was built.

#include <gtest/gtest.h>
// The web helpers' socket headers go before windows.h, which would otherwise
// bring the old ones.
#include "tests/support/web.h"
// After them:
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "support/platform/paths.h"
#include "support/platform/util-win32.h"
#include "tarnik-gui/binary/binary.h"
#include "tests/support/testdir.h"

namespace {

namespace fs = std::filesystem;

const std::string kTop = "tarnik-" TARNIK_VERSION "-windows-x64";
const std::string kZip = TARNIK_PACKAGES_DIR "/" + kTop + ".zip";

// A string value of the program's version resource (U.S. English, Unicode).
std::string versionText(const fs::path& exe, const wchar_t* key) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
  if (size == 0) return "no version resource";
  std::vector<char> info(size);
  if (!GetFileVersionInfoW(exe.c_str(), 0, size, info.data())) return "unreadable";
  wchar_t* value = nullptr;
  UINT length = 0;
  std::wstring path = std::wstring(L"\\StringFileInfo\\040904b0\\") + key;
  if (!VerQueryValueW(info.data(), path.c_str(), reinterpret_cast<void**>(&value), &length) || length == 0) {
    return "no value";
  }
  return platform::win32::Utf8(std::wstring_view(value, length - 1));
}

// Whether the executable carries an icon group resource.
bool hasIcon(const fs::path& exe) {
  HMODULE m = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!m) return false;
  bool found = FindResourceW(m, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */) != nullptr;
  FreeLibrary(m);
  return found;
}

TEST(WindowsPackage, UnpackedUnderABlankAndChineseNameItServesThePagesAndNamesItsVersion) {
  std::ifstream in(platform::FsPath(kZip), std::ios::binary);
  if (!in) {
    std::cout << "package test skipped: no " << kZip << " (scripts/package.sh builds it)" << std::endl;
    GTEST_SKIP();
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto entries = binary::readZipAll(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
  ASSERT_TRUE(entries) << entries.error().Text();

  const std::string temp = testing_support::NewTempDir("tarnik-package");
  ASSERT_FALSE(temp.empty());
  const fs::path dest = platform::FsPath(temp) / fs::path(u8"下载 的 tarnik");
  for (const auto& [name, content] : *entries) {
    if (name.ends_with("/")) continue;
    fs::path file = dest / platform::FsPath(name);
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
  }
  const fs::path top = dest / kTop;
  for (const char* f :
       {"tarnik-gui.exe", "tarnik-web.exe", "README.txt", "licenses/WebView2-LICENSE.txt", "licenses/sqlite.txt",
        "licenses/zlib.txt", "licenses/libzip.txt", "licenses/yaml-cpp.txt", "licenses/pages-packages.txt"}) {
    EXPECT_TRUE(fs::exists(top / f)) << f << " is missing from the zip";
  }

  for (const char* exe : {"tarnik-gui.exe", "tarnik-web.exe"}) {
    EXPECT_EQ(versionText(top / exe, L"ProductVersion"), TARNIK_VERSION) << exe;
    EXPECT_EQ(versionText(top / exe, L"FileVersion"), TARNIK_VERSION) << exe;
    EXPECT_TRUE(hasIcon(top / exe)) << exe;
  }

  const std::string folder = platform::Utf8Path(top);
  testing_support::Web web(folder, folder + "\\tarnik-web.exe");
  ASSERT_TRUE(web.Up());
  httplib::Client c("127.0.0.1", web.Port());
  auto page = c.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<div id=\"app\""), std::string::npos);
  // Its data went into the folder it was started from.
  EXPECT_TRUE(fs::exists(top / "data" / "data.db"));
  EXPECT_EQ(web.Quit(), 0);
  std::error_code ec;
  fs::remove_all(platform::FsPath(temp), ec);
}

}  // namespace
