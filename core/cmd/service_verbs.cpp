// The verbs that manage the OS service, and the root command that runs the host.

#include "core/cmd/root.h"
#include "core/cmd/service/program.h"
#include "core/global/global.h"

namespace cmd {
namespace {

namespace svc = platform::service;

// Every service verb: honour --base-path, build the registered argument list.
std::optional<svc::Definition> prepare(const std::vector<std::string>& positional) {
  ApplyBasePath();
  std::vector<std::string> args{"--base-path", global::BasePath()};
  args.insert(args.end(), positional.begin(), positional.end());
  auto def = service::NewService(std::move(args));
  if (!def) {
    Println(def.error().Text());
    return std::nullopt;
  }
  return *def;
}

void report(const std::string& verb, const support::Status& result) {
  Println(result ? verb + " success" : verb + " fail, " + result.error().Text());
}

using Operation = support::Status (*)(const svc::Definition&);

Command& addVerb(Command& root, const std::string& verb, Operation op, bool withArgs) {
  return root.Add(std::make_unique<Command>(verb, "./core " + verb, [verb, op, withArgs](const Invocation& in) {
    auto def = prepare(withArgs ? in.args : std::vector<std::string>{});
    if (def) report(verb, op(*def));
  }));
}

}  // namespace

void RegisterInstall(Command& root) {
  auto& c = addVerb(
      root, "install", [](const svc::Definition& d) { return svc::Register(d); }, true);
  c.Args(0, 2);
  c.AllowUnknownFlags();
}

void RegisterUninstall(Command& root) {
  addVerb(
      root, "uninstall", [](const svc::Definition& d) { return svc::Remove(d.name); }, false);
}

void RegisterStart(Command& root) {
  addVerb(
      root, "start", [](const svc::Definition& d) { return svc::Start(d.name); }, false);
}

void RegisterStop(Command& root) {
  addVerb(
      root, "stop", [](const svc::Definition& d) { return svc::StopAndWait(d.name); }, false);
}

void RegisterRestart(Command& root) {
  addVerb(
      root, "restart",
      [](const svc::Definition& d) -> support::Status {
        if (auto stopped = svc::StopAndWait(d.name); !stopped) return stopped;
        return svc::Start(d.name);
      },
      false);
}

void RunHost(const std::vector<std::string>& positional) {
  auto def = prepare(positional);
  if (!def) return;
  // One host per base path: a second would write a new token and start a
  // second copy of every program. The OS lets the lock go however we end.
  auto lock = service::LockBasePath();
  if (!lock) return Println(lock.error().Text());
  service::program host(def->args);
  auto ran = svc::Run(def->name, {[&] { (void)host.Start(); }, [&] { (void)host.Stop(); }});
  if (!ran) Println(ran.error().Text());
}

}  // namespace cmd
