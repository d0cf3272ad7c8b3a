// core cli logs: a program's log read straight from its file, as the host
// writes it; no service is needed.

#include <algorithm>
#include <chrono>
#include <iostream>
#include <thread>

#include "core/cmd/cli/cli.h"
#include "core/cmd/root.h"
#include "core/cmd/service/definitions.h"
#include "core/pkg/types/config.h"
#include "support/platform/file.h"
#include "support/rotate/tail.h"

namespace cli {

void PrintLogs(const std::string& given, int lines, bool follow) {
  cmd::ApplyBasePath();
  if (given.empty()) return cmd::Println("please enter service-name");
  auto named = ServiceName(given);
  if (!named) return cmd::Println(named.error().Text());
  const std::string& name = *named;
  if (!definition::ValidName(name)) return cmd::Println("invalid service name");
  const std::string defPath = service::DefinitionPath(name);
  if (auto st = platform::Stat(defPath); st && !st->exists) return cmd::Println("service does not exist");
  auto def = types::LoadConfig(defPath);
  if (!def) return cmd::Println(def.error().Text());
  // Taken as the host takes it: a relative path from the working folder.
  const std::string& path = def->Def.LogFile;
  if (path.empty()) return cmd::Println(name + " keeps no log file");

  auto last = rotate::LastLines(path, static_cast<std::size_t>(std::max(lines, 0)));
  if (!last) return cmd::Println(last.error().Text());
  if (!last->exists) cmd::Println("no log yet: " + path);
  for (const auto& line : last->lines) std::cout << line << '\n';
  std::cout << std::flush;
  if (!follow) return;
  // Until interrupted: the interrupt ends this process as it ends any.
  rotate::Follower follower(path, last->end);
  for (;;) {
    auto got = follower.Read();
    if (!got) return cmd::Println(got.error().Text());
    if (got->empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      continue;
    }
    std::cout << *got << std::flush;
  }
}

}  // namespace cli
