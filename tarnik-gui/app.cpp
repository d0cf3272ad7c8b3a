/*
 * Runs the manager from start to exit: it sets the base path and log level, runs the start-up
 * steps, then builds the window options and hands them to shell::Run. The base path comes first
 * because the steps derive their data/ paths from it, and the window settings are read after Start
 * because InitConfig loads them. The shell calls back through the options, on shutdown into the
 * release hooks.
 */
#include "tarnik-gui/app.h"

#include <algorithm>
#include <cstdint>
#include <iostream>

#include "tarnik-gui/backend/adapter/logger/shell_logger.h"
#include "tarnik-gui/backend/bootstrap/bootstrap.h"
#include "tarnik-gui/backend/bootstrap/hooks.h"
#include "tarnik-gui/backend/components/binding.h"
#include "tarnik-gui/backend/configs/config.h"
#include "tarnik-gui/backend/global/global.h"

namespace gui {

int Main(std::function<void(shell::Page&, std::string_view)> onAnswered) {
  global::SetBasePath(".");
  global::SetAppLogLevel("debug");
  bootstrap::Start();

  const auto& windows = configs::Get().windows;
  adapter::ShellLogger log(global::Log());
  shell::Options o;
  o.title = windows.Title;
  // Sizes past any screen are cut; below 1 the shell takes 1024×768.
  o.width = static_cast<int>(std::clamp<std::int64_t>(windows.Width, 0, 32767));
  // Clamped as a 64-bit value, so the cast cannot wrap: 40000 becomes 32767 and -5 becomes 0.
  o.height = static_cast<int>(std::clamp<std::int64_t>(windows.Height, 0, 32767));
  o.alwaysOnTop = windows.AlwaysOnTop;
  o.frameless = true;
  o.background = {27, 38, 54, 1};
  o.storageDir = global::BasePath() + "/data/webview";
  o.devBuild = global::Dev();
  o.inspector = true;  // honoured by development builds only
  // Only a pointer is handed over, so log must outlive the shell::Run call below.
  o.logger = &log;
  o.onStartup = [](void* ctx) { components::Startup(ctx); };
  o.onBeforeClose = [] { return true; };
  o.onShutdown = [] { bootstrap::Release(); };
  o.onAnswered = std::move(onAnswered);

  if (auto st = shell::Run(o); !st) std::cerr << "Error: " << st.error().Text() << "\n";
  return 0;
}

}  // namespace gui
