#include "tests/support/os.h"
#include "support/platform/util-win32.h"

#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace testing_support {

using platform::win32::ErrorText;
using platform::win32::Wide;

std::string MissingFileText() { return ErrorText(ERROR_FILE_NOT_FOUND); }

std::string MissingFolderText() { return ErrorText(ERROR_PATH_NOT_FOUND); }

// The folders are made first, and making one where a file is fails.
std::string NotAFolderError(const std::string& folder, const std::string&) {
  return "mkdir " + folder + ": " + ErrorText(ERROR_ALREADY_EXISTS);
}

// Windows sends no signal: the write fails, and the fixture then exits with 3.

// The C runtime's abort() ends the process with exit code 3.
bool Aborted(int exitStatus) { return exitStatus == 3; }

bool UnderWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

namespace {

std::string sidText(PSID sid) {
  LPSTR text = nullptr;
  if (!::ConvertSidToStringSidA(sid, &text)) return "?";
  std::string out(text);
  ::LocalFree(text);
  return out;
}

}  // namespace

// An explicit access list, not inherited, that lets in exactly SYSTEM
// (S-1-5-18) and Administrators (S-1-5-32-544). Wine keeps file security as
// Unix mode bits: it reads back neither the protection nor the group, only
// SYSTEM and the owner (who stands in for the administrators) and, for an
// ordinary file, Everyone; there the check is that nobody else is let in.
std::string SecretFileProblem(const std::string& path) {
  PACL dacl = nullptr;
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  DWORD err = ::GetNamedSecurityInfoW(Wide(path).c_str(), SE_FILE_OBJECT,
                                      DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION, &owner, nullptr, &dacl,
                                      nullptr, &sd);
  if (err != ERROR_SUCCESS) return "GetNamedSecurityInfo " + path + ": " + ErrorText(err);
  const bool wine = UnderWine();
  std::vector<std::string> allowed{"S-1-5-18", "S-1-5-32-544"};
  if (wine) allowed.push_back(sidText(owner));
  std::string problem;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ::GetSecurityDescriptorControl(sd, &control, &revision);
  if (dacl == nullptr) {
    problem = "no access list: everyone may read it";
  } else if (!wine && !(control & SE_DACL_PROTECTED)) {
    problem = "the access list inherits from the folder";
  } else {
    std::vector<std::string> who;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
      ACCESS_ALLOWED_ACE* ace = nullptr;
      if (!::GetAce(dacl, i, reinterpret_cast<void**>(&ace))) continue;
      if (ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE) who.push_back(sidText(&ace->SidStart));
    }
    std::sort(who.begin(), who.end());
    std::sort(allowed.begin(), allowed.end());
    const bool exact = who == std::vector<std::string>{"S-1-5-18", "S-1-5-32-544"};
    const bool within = std::all_of(who.begin(), who.end(), [&](const std::string& s) {
      return std::find(allowed.begin(), allowed.end(), s) != allowed.end();
    });
    if (!(wine ? within && !who.empty() : exact)) {
      problem = "allowed:";
      for (const auto& w : who) problem += " " + w;
    }
  }
  ::LocalFree(sd);
  return problem;
}

std::string CaptureOutput(int fd, const std::function<void()>& fn) {
  const auto name = std::filesystem::temp_directory_path() /
                    ("tarnik-capture-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(fd));
  const int file = ::_wopen(name.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, 0600);
  if (file < 0) return "<cannot capture>";
  std::fflush(nullptr);
  const int saved = ::_dup(fd);
  ::_dup2(file, fd);
  ::_close(file);
  fn();
  std::fflush(nullptr);
  ::_dup2(saved, fd);
  ::_close(saved);
  std::string text;
  {
    std::ifstream in(name, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::error_code ec;
  std::filesystem::remove(name, ec);
  return text;
}

bool CanInterruptCore() { return false; }

}  // namespace testing_support
