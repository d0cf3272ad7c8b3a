#include "tarnik-gui/backend/components/binding.h"

#include "tarnik-gui/backend/components/entries.h"
#include "tarnik-gui/backend/components/service.h"
#include "tarnik-gui/backend/configs/config.h"
#include "tarnik-gui/backend/model/model.h"

namespace components {
namespace {

using nlohmann::json;

// Arguments the page leaves out, or sends of another kind, read as empty.
std::string TextArg(const json& args, std::size_t i) {
  return args.is_array() && i < args.size() && args[i].is_string() ? args[i].get<std::string>() : std::string();
}
long long IntArg(const json& args, std::size_t i) {
  return args.is_array() && i < args.size() && args[i].is_number() ? args[i].get<long long>() : 0;
}
json ObjectArg(const json& args, std::size_t i) {
  return args.is_array() && i < args.size() && args[i].is_object() ? args[i] : json::object();
}

json AppConfig() {
  const auto& c = configs::Get();
  return {{"title", c.windows.Title}, {"defaultAddress", c.app.DefaultAddress}, {"defaultTls", c.app.DefaultTls ? 1 : 2}};
}

template <class M>
void AddKind(std::map<std::string, Call>& t, const std::string& object, const std::string& prefix) {
  using E = Entries<M>;
  const std::string p = "components." + object + "." + prefix;
  t[p + "List"] = [](const json&) { return E::List(); };
  t[p + "Create"] = [](const json& a) { return json(E::Create(ObjectArg(a, 0))); };
  t[p + "Update"] = [](const json& a) { return json(E::Update(ObjectArg(a, 0))); };
  t[p + "Status"] = [](const json& a) { return json(E::Status(TextArg(a, 0), IntArg(a, 1))); };
  t[p + "Delete"] = [](const json& a) { return json(E::Delete(TextArg(a, 0))); };
  t[p + "Logger"] = [](const json& a) { return json(E::Logger(TextArg(a, 0), IntArg(a, 1))); };
}

std::map<std::string, Call> Build() {
  std::map<std::string, Call> t;
  t["components.App.AppConfig"] = [](const json&) { return AppConfig(); };
  t["components.Service.ServiceStatus"] = [](const json&) { return json(ServiceStatus()); };
  t["components.Service.ServiceInstall"] = [](const json&) { return json(ServiceInstall()); };
  t["components.Service.ServiceUninstall"] = [](const json&) { return json(ServiceUninstall()); };
  t["components.Service.ServiceStart"] = [](const json&) { return json(ServiceStart()); };
  t["components.Service.ServiceStop"] = [](const json&) { return json(ServiceStop()); };
  AddKind<model::Client>(t, "Client", "Client");
  AddKind<model::Tunnel>(t, "Tunnel", "Tunnel");
  AddKind<model::P2P>(t, "P2P", "P2P");
  AddKind<model::Worker>(t, "Worker", "Worker");
  return t;
}

// Each bound object keeps the window context it is started with; no
// operation reads it.
void* gContexts[6] = {};

}  // namespace

const std::map<std::string, Call>& Bindings() {
  static const std::map<std::string, Call> table = Build();
  return table;
}

const std::vector<std::string>& BoundObjects() {
  static const std::vector<std::string> objects{"App", "Service", "Client", "Tunnel", "P2P", "Worker"};
  return objects;
}

void Startup(void* ctx) {
  for (auto& slot : gContexts) slot = ctx;
}

}  // namespace components
