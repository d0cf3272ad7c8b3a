// The data folder's access list on Windows: SYSTEM and Administrators only,
// not inherited from above, and passed on to what is made in it.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/platform/file.h"
#include "support/platform/fs.h"
#include "tests/support/os.h"
#include "tests/support/testdir.h"

namespace {

// The path's access list in SDDL, "D:..." ; empty when it cannot be read.
std::string daclOf(const std::string& path) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  PACL dacl = nullptr;
  std::wstring wide = std::filesystem::path(path).wstring();
  if (::GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                              &sd) != ERROR_SUCCESS) {
    return "";
  }
  LPWSTR text = nullptr;
  std::string out;
  if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                             nullptr)) {
    for (const wchar_t* p = text; *p; ++p) out += static_cast<char>(*p);
    ::LocalFree(text);
  }
  ::LocalFree(sd);
  return out;
}

TEST(PrivateDir, OnlySystemAndAdministratorsGetIn) {
  const std::string dir = testing_support::NewTempDir("tarnik-acl");
  ASSERT_FALSE(dir.empty());
  struct Cleanup {
    std::string dir;
    ~Cleanup() { std::filesystem::remove_all(dir); }
  } cleanup{dir};
  const std::string data = dir + "/data";
  ASSERT_TRUE(platform::MakePrivateDir(data));
  // The administrator who runs the manager still makes and writes what it needs in it.
  ASSERT_TRUE(platform::MakeDirs(data + "/core/data"));
  ASSERT_TRUE(platform::WriteFileAtomic(data + "/core/data/a.yaml", "binary: x\n", 0600));
  ASSERT_EQ(platform::ReadFile(data + "/core/data/a.yaml").value_or(""), "binary: x\n");
  const std::string top = daclOf(data);
  if (testing_support::UnderWine() && top != "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)") {
    GTEST_SKIP() << "Wine keeps no access list for a folder; it shows one made from the Unix mode: " << top;
  }
  EXPECT_EQ(top, "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");
  // What is made in it afterwards inherits exactly that.
  EXPECT_EQ(daclOf(data + "/core/data"), "D:AI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)");
  EXPECT_EQ(daclOf(data + "/core/data/a.yaml"), "D:AI(A;ID;FA;;;SY)(A;ID;FA;;;BA)");
}

}  // namespace
