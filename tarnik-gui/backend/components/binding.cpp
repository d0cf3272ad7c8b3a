/*
 * Builds, on first use, the table that turns a named call with JSON arguments into a typed call on
 * the entry, service or configuration code. An argument of the wrong type comes back as an error
 * before the operation runs. The four kinds of entry get the same operations from one template,
 * and a last pass over the table adds the check that the arguments form an array. The table is
 * constant from then on; the window contexts are separate state that Startup overwrites.
 */
#include "tarnik-gui/backend/components/binding.h"

#include <cstdint>

#include "tarnik-gui/backend/components/entries.h"
#include "tarnik-gui/backend/components/reader.h"
#include "tarnik-gui/backend/components/service.h"
#include "tarnik-gui/backend/configs/config.h"
#include "tarnik-gui/backend/model/model.h"

namespace components {
namespace {

using nlohmann::json;

using Arg = support::Result<json>;

// A left-out or null argument is not refused but reads as empty; the name serves only to word the
// refusal.
support::Result<std::string> textArg(const json& args, std::size_t i, const char* name) {
  return TextOf(Element(args, i), name);
}
support::Result<std::int64_t> intArg(const json& args, std::size_t i, const char* name) {
  return IntOf(Element(args, i), name);
}
Arg objectArg(const json& args, std::size_t i, const char* name) { return ObjectOf(Element(args, i), name); }

// A call whose arguments are checked first: fn gets them only when every one
// has the right type.
template <class... A>
Arg checkedArgs(auto fn, const support::Result<A>&... args) {
  // Takes the first refusal in parameter order: for Status with ["x", "1"] the code passes and the
  // error names status.
  for (const support::Error* refused : {(args ? nullptr : &args.error())...}) {
    if (refused != nullptr) return std::unexpected(*refused);
  }
  return json(fn(*args...));
}

// ServiceWorkers' query: {"epoch": text, "since": integer, "codes": [text]}.
support::Result<HostQuery> queryArg(const json& args) {
  auto object = objectArg(args, 0, "query");
  if (!object) return std::unexpected(object.error());
  // Text and Int return plain values even for a member of the wrong type, so the query may be used
  // only after Error() has been looked at.
  Record r(*object);
  HostQuery q{r.Text("epoch"), r.Int("since"), {}};
  if (r.Error()) return std::unexpected(r.Error());
  if (const json* codes = MemberOf(*object, "codes")) {
    if (!codes->is_array()) return std::unexpected(WrongType("codes", "a list of texts", *codes));
    for (const auto& c : *codes) {
      // One element that is not a text refuses the whole list, and the message shows the list
      // rather than the element.
      if (!c.is_string()) return std::unexpected(WrongType("codes", "a list of texts", *codes));
      q.codes.push_back(c.get<std::string>());
    }
  }
  return q;
}

// The page gets defaultTls as a number: 1 when it is on, 2 when it is off.
json AppConfig() {
  const auto& c = configs::Get();
  return {
      {"title", c.windows.Title}, {"defaultAddress", c.app.DefaultAddress}, {"defaultTls", c.app.DefaultTls ? 1 : 2}};
}

// Adds one kind's operations under names joined from both parts: object "P2P" and prefix "P2P"
// give "components.P2P.P2PList".
template <class M>
void addKind(std::map<std::string, Operation>& t, const std::string& object, const std::string& prefix) {
  using E = Entries<M>;
  const std::string p = "components." + object + "." + prefix;
  t[p + "List"] = {[](const json&) -> Arg { return E::List(); }};
  t[p + "Logger"] = {
      [](const json& a) { return checkedArgs(E::Logger, textArg(a, 0, "code"), intArg(a, 1, "lines")); }};
  // Create writes no more than a row and a file, but is kept with the
  // operations that change entries.
  t[p + "Create"] = {[](const json& a) -> Arg {
                       auto req = objectArg(a, 0, "request");
                       if (!req) return std::unexpected(req.error());
                       // Returned as it is, not through checkedArgs, because Create can itself
                       // refuse a member of the request, such as a tls of 1.5. Update does the
                       // same.
                       return E::Create(*req);
                     },
                     true};
  t[p + "Update"] = {[](const json& a) -> Arg {
                       auto req = objectArg(a, 0, "request");
                       if (!req) return std::unexpected(req.error());
                       return E::Update(*req);
                     },
                     true};
  t[p + "Status"] = {
      [](const json& a) { return checkedArgs(E::Status, textArg(a, 0, "code"), intArg(a, 1, "status")); }, true};
  t[p + "Delete"] = {[](const json& a) { return checkedArgs(E::Delete, textArg(a, 0, "code")); }, true};
  t[p + "Restart"] = {[](const json& a) { return checkedArgs(E::Restart, textArg(a, 0, "code")); }, true};
  t[p + "LogTail"] = {[](const json& a) {
    return checkedArgs(E::LogTail, textArg(a, 0, "code"), intArg(a, 1, "lines"), intArg(a, 2, "before"));
  }};
  t[p + "LogAfter"] = {
      [](const json& a) { return checkedArgs(E::LogAfter, textArg(a, 0, "code"), intArg(a, 1, "from")); }};
}

// The arguments come as one JSON array; anything else is refused whole.
Operation withArray(Operation op) {
  // The inner calls index into the arguments, so this check has to run before them. The runsCore
  // flag is carried over, or shells would no longer run the slow calls apart.
  return {[call = std::move(op.call)](const json& args) -> Arg {
            if (!args.is_array()) return std::unexpected(WrongType("arguments", "an array", args));
            return call(args);
          },
          op.runsCore};
}

std::map<std::string, Operation> build() {
  std::map<std::string, Operation> t;
  t["components.App.AppConfig"] = {[](const json&) -> Arg { return AppConfig(); }};
  t["components.Service.ServiceStatus"] = {[](const json&) -> Arg { return ServiceStatus(); }, true};
  t["components.Service.ServiceInstall"] = {[](const json&) -> Arg { return ServiceInstall(); }, true};
  t["components.Service.ServiceUninstall"] = {[](const json&) -> Arg { return ServiceUninstall(); }, true};
  t["components.Service.ServiceStart"] = {[](const json&) -> Arg { return ServiceStart(); }, true};
  t["components.Service.ServiceStop"] = {[](const json&) -> Arg { return ServiceStop(); }, true};
  t["components.Service.ServiceWorkers"] = {[](const json& a) -> Arg {
                                              // Without a first argument the overload that takes
                                              // no query answers; with one, the query is checked
                                              // first and lent by pointer for the length of the
                                              // call.
                                              if (Element(a, 0) == nullptr) return ServiceWorkers();
                                              auto query = queryArg(a);
                                              if (!query) return std::unexpected(query.error());
                                              return ServiceWorkers(&*query);
                                            },
                                            true};
  addKind<model::Client>(t, "Client", "Client");
  addKind<model::Tunnel>(t, "Tunnel", "Tunnel");
  addKind<model::P2P>(t, "P2P", "P2P");
  addKind<model::Worker>(t, "Worker", "Worker");
  // Has to stay after the last insertion: an operation added below this loop would miss the array
  // check.
  for (auto& [name, op] : t) op = withArray(std::move(op));
  return t;
}

// Each bound object keeps the window context it is started with; no
// operation reads it.
void* gContexts[6] = {};

}  // namespace

const std::map<std::string, Operation>& Bindings() {
  // Built once, even if several threads ask first; the reference stays valid until the program's
  // static objects are destroyed.
  static const std::map<std::string, Operation> table = build();
  return table;
}

const std::vector<std::string>& BoundObjects() {
  // These names are the middle part of the table's keys, so a new object needs an entry here, its
  // operations in build() and a slot in gContexts.
  static const std::vector<std::string> objects{"App", "Service", "Client", "Tunnel", "P2P", "Worker"};
  return objects;
}

void Startup(void* ctx) {
  for (auto& slot : gContexts) slot = ctx;
}

}  // namespace components
