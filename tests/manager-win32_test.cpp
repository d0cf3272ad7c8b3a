// The manager against the real Windows service: its service panel installs
// and starts the extracted core through the service control manager, and a
// tunnel entry switched on runs under that service.

#include "tests/support/web.h"

namespace {

using nlohmann::json;
using testing_support::Eventually;
using testing_support::Program;
using testing_support::Web;

class ManagerService : public testing_support::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    Clear();  // a service left by an interrupted run would fail the install
  }
  void TearDown() override {
    Clear();
    TempDirTest::TearDown();
  }
  void Clear() {
    (void)testing_support::RunCore(dir_.string(), {"stop"});
    (void)testing_support::RunCore(dir_.string(), {"uninstall"});
  }
};

TEST_F(ManagerService, PanelAndTunnelUnderTheRealService) {
  Web web(dir_.string());
  ASSERT_TRUE(web.Up());
  EXPECT_EQ(testing_support::ReadText(Path("data/core/" + Program("core"))),
            testing_support::ReadText(testing_support::kCore));

  EXPECT_EQ(web.Call("Service", "ServiceStatus"), 0);
  EXPECT_EQ(web.Call("Service", "ServiceInstall"), 1);
  EXPECT_EQ(web.Call("Service", "ServiceStatus"), 2);
  EXPECT_EQ(web.Call("Service", "ServiceStart"), 1);
  EXPECT_EQ(web.Call("Service", "ServiceStatus"), 1);
  ASSERT_TRUE(Eventually([] { return testing_support::ControlPortOpen(); }));

  EXPECT_EQ(web.Call("Tunnel", "TunnelCreate",
                     {{{"name", "t"},
                       {"key", "tk-w"},
                       {"address", "srv.example"},
                       {"tls", 1},
                       {"bindIp", "127.0.0.1"},
                       {"bindPort", testing_support::FreePort()}}}),
            "1");
  std::string code = web.Call("Tunnel", "TunnelList")[0]["code"];
  EXPECT_EQ(web.Call("Tunnel", "TunnelStatus", {code, 1}), "1");
  EXPECT_TRUE(Eventually([&] {
    return web.Call("Tunnel", "TunnelLogger", {code, 50}).get<std::string>().find("tarnik stand-in") !=
           std::string::npos;
  })) << web.Call("Tunnel", "TunnelLogger", {code, 50});
  EXPECT_EQ(web.Call("Tunnel", "TunnelStatus", {code, 2}), "1");

  EXPECT_EQ(web.Call("Service", "ServiceStop"), 1);
  EXPECT_EQ(web.Call("Service", "ServiceStatus"), 2);
  EXPECT_EQ(web.Call("Service", "ServiceUninstall"), 1);
  EXPECT_EQ(web.Call("Service", "ServiceStatus"), 0);
  EXPECT_EQ(web.Quit(), 0);
}

}  // namespace
