/*
 * Builds the script that turns the binding table into functions on window.tarnik, each passing its
 * full name and arguments to the transport's invoke. The names are written into the text as it is
 * built, and a page that already has window.tarnik is left as it is.
 */
#include "tarnik-gui/shell/bridge.h"

#include <nlohmann/json.hpp>

#include "tarnik-gui/backend/components/binding.h"

namespace shell {

std::string BridgeScript(std::string_view transport) {
  nlohmann::json names = nlohmann::json::array();
  // Each name needs three parts split by dots: "a.B.C" becomes tarnik.a.B.C.
  for (const auto& [name, call] : components::Bindings()) names.push_back(name);
  return "(() => {\n"
         "  if (window.tarnik) return;\n"
         "  const transport = (" +
         std::string(transport) +
         ");\n"
         "  const tarnik = {};\n"
         "  for (const name of " +
         names.dump() +
         ") {\n"
         "    const [pkg, object, op] = name.split('.');\n"
         "    tarnik[pkg] = tarnik[pkg] || {};\n"
         "    tarnik[pkg][object] = tarnik[pkg][object] || {};\n"
         "    tarnik[pkg][object][op] = (...args) => transport.invoke(name, args);\n"
         "  }\n"
         "  window.tarnik = tarnik;\n"
         "  window.runtime = {\n"
         "    WindowReload: () => transport.runtime('WindowReload'),\n"
         "    WindowMinimise: () => transport.runtime('WindowMinimise'),\n"
         "    Quit: () => transport.runtime('Quit'),\n"
         "  };\n"
         "})();\n";
}

}  // namespace shell
