// An operator may name a program as people call it (the manager's entry
// name, which its definition carries as its label) where a service name is
// asked for, when no definition has that file name and one label is it.

#include <algorithm>

#include "core/cmd/cli/cli.h"
#include "core/cmd/service/definitions.h"
#include "core/global/global.h"
#include "support/definition/definition.h"
#include "support/platform/file.h"

namespace cli {

support::Result<std::string> ServiceName(const std::string& given) {
  if (!definition::ValidName(given)) return given;
  if (auto st = platform::Stat(service::DefinitionPath(given)); !st || st->exists) return given;
  const std::string data = global::BasePath() + "/data";
  auto entries = platform::ListDir(data);
  if (!entries) return given;
  std::vector<std::string> named;
  for (const auto& e : *entries) {
    std::string_view file = e.name;
    if (e.dir || !file.ends_with(definition::kExtension)) continue;
    auto def = definition::Load(data + "/" + e.name);
    if (def && def->Label == given) named.emplace_back(file.substr(0, file.size() - definition::kExtension.size()));
  }
  if (named.size() == 1) return named.front();
  if (named.empty()) return given;
  std::sort(named.begin(), named.end());
  std::string list;
  for (const auto& n : named) list += (list.empty() ? "" : ", ") + n;
  return support::Fail(given + " names " + std::to_string(named.size()) + " programs (" + list +
                       "); give its service name");
}

}  // namespace cli
