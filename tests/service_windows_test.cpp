// The real Windows service: core installs, starts, serves its client, stops
// and uninstalls itself through the service control manager.

#include <gtest/gtest.h>

#include <set>
#include <string>

// asio first: it brings in winsock2.h before windows.h can bring the old winsock.h.
#include "tests/support/core_process.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

namespace {

using testing_support::Eventually;
using testing_support::kFixture;
using testing_support::ReadText;
using testing_support::RunCore;

class ServiceWindows : public testing_support::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // A service left over from an interrupted run would fail the first install.
    (void)Core({"stop"});
    (void)Core({"uninstall"});
  }
  void TearDown() override {
    (void)Core({"stop"});
    (void)Core({"uninstall"});
    TempDirTest::TearDown();
  }
  // One core verb against this test's base path; its standard output.
  std::string Core(std::vector<std::string> args) {
    args.push_back("--base-path");
    args.push_back(dir_.string());
    return RunCore(dir_.string(), std::move(args)).out;
  }
};

// The accounts the file's access list admits, as SID texts.
std::set<std::string> readersOf(const std::string& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  std::set<std::string> names;
  if (::GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                              &sd) != ERROR_SUCCESS) {
    return {"<unreadable>"};
  }
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    if (!::GetAce(dacl, i, reinterpret_cast<void**>(&ace)) || ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    char* text = nullptr;
    if (::ConvertSidToStringSidA(&ace->SidStart, &text)) {
      names.insert(text);
      ::LocalFree(text);
    }
  }
  ::LocalFree(sd);
  return names;
}

TEST_F(ServiceWindows, InstallStartServeStopUninstall) {
  EXPECT_EQ(Core({"install"}), "install success\n");
  EXPECT_EQ(Core({"install"}), "install fail, service tarnik-client-service already exists\n");
  EXPECT_EQ(Core({"start"}), "start success\n");
  ASSERT_TRUE(Eventually([&] { return Core({"cli", "ping"}) == "success\n"; }));

  // Only SYSTEM (S-1-5-18) and Administrators (S-1-5-32-544) may read the
  // control token. Wine keeps no access lists on a Unix file system: it reads
  // back one made from the file's mode, with the owner for Administrators, so
  // this checks that two entries remain and none for everyone or users.
  auto readers = readersOf(Path("control.token"));
  EXPECT_EQ(readers.size(), 2u);
  EXPECT_TRUE(readers.contains("S-1-5-18"));
  for (const char* anyone : {"S-1-1-0", "S-1-5-11", "S-1-5-32-545"}) EXPECT_FALSE(readers.contains(anyone)) << anyone;

  std::string log = Path("fx.log");
  EXPECT_EQ(Core({"cli", "new", "--name", "fx", "--binary", kFixture, "--args", "outln:hello", "--args", "forever",
                  "--log-file", log, "--enable"}),
            "success\n");
  EXPECT_TRUE(Eventually([&] { return ReadText(log) == "hello\n"; }));
  std::string status = Core({"cli", "status"});
  EXPECT_NE(status.find("| fx "), std::string::npos) << status;
  EXPECT_NE(status.find("running"), std::string::npos) << status;
  EXPECT_EQ(Core({"cli", "stop", "fx"}), "success\n");
  EXPECT_EQ(Core({"cli", "remove", "fx"}), "success\n");
  EXPECT_EQ(Core({"cli", "status"}).find("| fx "), std::string::npos);

  EXPECT_EQ(Core({"stop"}), "stop success\n");
  EXPECT_EQ(Core({"uninstall"}), "uninstall success\n");
  EXPECT_EQ(Core({"uninstall"}), "uninstall fail, service tarnik-client-service is not installed\n");
}

}  // namespace
