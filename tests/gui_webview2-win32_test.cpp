// The WebView2 window's own logic, over a stand-in runtime built from the
// SDK's header (tests/gui/webview2_check.cpp): the manager starts in an empty
// folder, the stand-in plays the page, and the window ends by the page's Quit
// or by the system's close, each releasing the backend once.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/core_process.h"

namespace {

using testing_support::Lines;
using testing_support::Program;
using testing_support::ReadText;

class WebView2Window : public testing_support::TempDirTest {};

int countOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(WebView2Window, FramelessPagesFromMemoryCallsAndBothWaysToClose) {
  for (const std::string mode : {"quit", "close"}) {
    SCOPED_TRACE(mode);
    std::filesystem::remove_all(Path("data"));
    // The system's close is tried on a window of a configured title and size
    // asked to stay above the others; Quit on the defaults.
    const bool configured = mode == "close";
    if (configured) {
      std::filesystem::create_directories(Path("data"));
      std::ofstream(Path("data/config.yaml"))
          << "windows:\n    title: Tarnik test\n    width: 800\n    height: 600\n    always-on-top: true\n";
    }
    testing_support::Child check(dir_.string(),
                                 std::string(TARNIK_BIN_DIR) + "/" + Program("tarnik-gui-webview2-check"), {mode});
    auto out = check.Finish();
    ASSERT_EQ(out.exit.code, 0) << out.out << out.err;
    std::vector<std::string> seen = Lines(out.out);
    auto has = [&](const std::string& line) { return std::find(seen.begin(), seen.end(), line) != seen.end(); };
    auto index = [&](const std::string& line) { return std::find(seen.begin(), seen.end(), line) - seen.begin(); };
    const std::string all = testing::PrintToString(seen);

    // The page's storage is the environment's user data folder.
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(std::regex_match(seen[0], std::regex(R"(environment .*data[/\\]webview)"))) << seen[0];

    // The window: no caption, the system's resize edges, the configured size, title and z-order.
    const std::string window =
        configured ? "window caption none, resize edges yes, client 800x600, topmost yes, title Tarnik test"
                   : "window caption none, resize edges yes, client 1024x768, topmost no, title TARNIK内网穿透";
    EXPECT_TRUE(has(window)) << window << "\n" << all;
    EXPECT_TRUE(has("bounds fill the client area")) << all;
    EXPECT_TRUE(has("resized: bounds follow")) << all;
    EXPECT_TRUE(has("background 27 38 54 255")) << all;

    // A delivered build: no dev tools, menus, accelerator keys, status bar or zoom.
    for (const char* s : {"devtools", "context-menu", "accelerator-keys", "status-bar", "zoom"}) {
      EXPECT_TRUE(has(std::string("setting ") + s + " off")) << s << "\n" << all;
    }

    // The bindings script is in place before the first navigation.
    EXPECT_TRUE(has("script added bindings")) << all;
    EXPECT_TRUE(has("navigate https://tarnik.localhost/ after the bindings script")) << all;
    EXPECT_LT(index("script added bindings"), index("navigate https://tarnik.localhost/ after the bindings script"));
    EXPECT_TRUE(has("filter https://tarnik.localhost/*")) << all;

    // Pages from memory: index.html for / and for the page's own routes, the asset as itself.
    EXPECT_TRUE(has("GET / 200 Content-Type: text/html; charset=utf-8 index.html")) << all;
    EXPECT_TRUE(has("GET /processes/42?tab=log 200 Content-Type: text/html; charset=utf-8 index.html")) << all;
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const std::string& l) {
      return std::regex_match(
          l, std::regex(R"(GET /assets/\S+\.js 200 Content-Type: text/javascript; charset=utf-8 the asset)"));
    })) << all;

    // The call is answered with the backend's result; the foreign page's is not answered.
    EXPECT_TRUE(has("answer 1 the backend's result")) << all;
    EXPECT_TRUE(has("answered components.App.AppConfig")) << all;
    EXPECT_FALSE(std::any_of(seen.begin(), seen.end(), [](const std::string& l) { return l.starts_with("answer 7"); }))
        << all;

    // The header's reload and minimise.
    EXPECT_TRUE(has("reload")) << all;
    EXPECT_TRUE(has("minimised yes")) << all;

    // Either way out closes the web view once and releases the backend once.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), std::string("controller closed")), 1) << all;
    EXPECT_TRUE(has("closed")) << all;
    EXPECT_EQ(seen.back(), "no window left") << all;
    std::string log = ReadText(Path("data/logs/app.log"));
    EXPECT_EQ(countOf(log, "exit, release"), 1) << log;
  }
}

// A runtime that fails to start leaves nothing behind: the reason is logged,
// the manager turns to Edge (not found here), and releases once.
TEST_F(WebView2Window, ARuntimeThatFailsFallsBackToEdge) {
  const struct {
    std::string mode, reason;
  } cases[] = {
      {"environment-fails", "create the WebView2 environment: 0x80070005"},
      {"controller-fails", "create the WebView2 controller: 0x8007139f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    std::filesystem::remove_all(Path("data"));
    testing_support::Child check(dir_.string(),
                                 std::string(TARNIK_BIN_DIR) + "/" + Program("tarnik-gui-webview2-check"), {c.mode});
    auto out = check.Finish();
    ASSERT_EQ(out.exit.code, 0) << out.out << out.err;
    std::vector<std::string> seen = Lines(out.out);
    const std::string all = testing::PrintToString(seen);
    EXPECT_FALSE(std::any_of(seen.begin(), seen.end(), [](const std::string& l) { return l.starts_with("navigate"); }))
        << all;
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), "no window left") << all;

    std::string log = ReadText(Path("data/logs/app.log"));
    EXPECT_NE(log.find("the WebView2 window cannot open (" + c.reason +
                       "); the pages open in Microsoft Edge's app mode instead"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Microsoft Edge is needed to show the window and was not found (msedge.exe)"), std::string::npos)
        << log;
    EXPECT_EQ(countOf(log, "exit, release"), 1) << log;
  }
}

}  // namespace
