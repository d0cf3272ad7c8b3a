// The command table of core cli.

#include <iostream>
#include <tuple>

#include "core/cmd/cli/cli.h"
#include "core/cmd/foreground.h"
#include "core/cmd/root.h"
#include "core/global/global.h"
#include "core/pkg/common/message.h"

namespace cli {
namespace {

// What the flags of "new" are written to. The durations stay text until takeCheck parses them, and
// the check is held apart from the request so that it joins it only once it has passed validation.
struct NewFlags {
  common::NewWorkerReq req;
  bool tryRun = false;
  definition::HealthCheck check;
  std::string interval, timeout, grace;
};
// These have static storage because Register hands their addresses to the flags, and the handlers
// read them after Register has returned.
NewFlags gNew;
bool gJson = false;
bool gWide = false;
struct LogsFlags {
  int lines = 50;
  bool follow = false;
};
LogsFlags gLogs;

// The trial run: the program in the foreground of this process, no service needed.
void tryRun() {
  // The pid file's path is built from the base path, so runNew must have applied that before it
  // calls this.
  const common::NewWorkerReq& req = gNew.req;
  cmd::RunForeground({.PidFile = global::BasePath() + "/pid/" + req.Name + ".pid", .Name = req.Name, .Def = req.Def},
                     "");
}

// The check the flags describe, when they name one.
support::Status takeCheck() {
  // A reference, so the durations parsed below land in gNew.check itself.
  definition::HealthCheck& c = gNew.check;
  const bool named = !c.Tcp.empty() || !c.Http.empty() || !c.Command.empty();
  // A tuning flag without a target counts too, so "--check-interval 5s" alone goes on to Validate
  // instead of being dropped without a word. Failures counts only when it differs from the
  // struct's default.
  const bool tuned = !gNew.interval.empty() || !gNew.timeout.empty() || !gNew.grace.empty() ||
                     c.Failures != definition::HealthCheck{}.Failures || c.Restart;
  // No check was asked for: this is a success, and the definition's Check is left as it was.
  if (!named && !tuned) return {};
  // Each entry ties a flag's name, for the error message, to its text and to the field that takes
  // the parsed value.
  for (auto [flag, text, field] :
       {std::tuple{"--check-interval", &gNew.interval, &c.Interval},
        std::tuple{"--check-timeout", &gNew.timeout, &c.Timeout}, std::tuple{"--check-grace", &gNew.grace, &c.Grace}}) {
    // A flag that was not given leaves the field at HealthCheck's default.
    if (text->empty()) continue;
    auto d = definition::ParseDuration(*text);
    if (!d) return support::Fail(std::string(flag) + ": " + d.error().Text());
    *field = *d;
  }
  // Runs once all durations are in place, and before the copy into the request, so a rejected
  // check never gets there.
  if (auto sound = definition::Validate(c); !sound) return sound;
  gNew.req.Def.Check = c;
  return {};
}

// Stops at the first problem and prints it, so nothing is run or sent until name, binary and check
// have all passed.
void runNew() {
  cmd::ApplyBasePath();
  if (gNew.req.Name.empty()) return cmd::Println("--name is required");
  if (gNew.req.Def.Binary.empty()) return cmd::Println("--binary is required");
  if (auto check = takeCheck(); !check) return cmd::Println(check.error().Text());
  // The trial run comes after the same checks and uses the same definition as the request, so it
  // tries what "new" would send.
  if (gNew.tryRun) return tryRun();
  PrintReply("new", common::Encode(gNew.req));
}

// The verb serves both as the subcommand's name and as the kind of message sent. The handler
// captures it by value, since it runs after this function has returned.
void addNamed(cmd::Command& cli, const std::string& verb) {
  cli.Add(
      std::make_unique<cmd::Command>(verb, "./core cli " + verb + " service-name", [verb](const cmd::Invocation& in) {
        cmd::ApplyBasePath();
        if (in.args.empty()) return cmd::Println("please enter service-name");
        // Lets the operator give a program's label in place of its service name; a label that
        // several programs carry is an error here, and nothing is sent.
        auto name = ServiceName(in.args[0]);
        if (!name) return cmd::Println(name.error().Text());
        PrintReply(verb, common::Dump(*name));
      }));
}

}  // namespace

// Builds the command tree and ties the flags to the globals above. Each handler applies the base
// path before its work, directly or through runNew or PrintLogs, and a new one that reads paths or
// talks to the service should keep to that.
void Register(cmd::Command& root) {
  auto& cli = root.Add(std::make_unique<cmd::Command>("cli", "./core cli", [](const cmd::Invocation&) {
    cmd::ApplyBasePath();
    // With both flags given, --json wins and --wide has no effect.
    if (gJson) return PrintStatusJson();
    PrintStatus(gWide);
  }));
  cli.BoolFlag(&gJson, "json", false, "print the workers as one JSON line, for programs");
  cli.BoolFlag(&gWide, "wide", false, "print phase, restarts, CPU and the last exit of each worker");
  auto& add = cli.Add(
      std::make_unique<cmd::Command>("new", "./core cli new --name example", [](const cmd::Invocation&) { runNew(); }));
  add.StringFlag(&gNew.req.Name, "name", "", "service name, example");
  add.StringFlag(&gNew.req.Def.Binary, "binary", "", "executable file, /workspace/app");
  add.StringFlag(&gNew.req.Def.Dir, "dir", "", "running working directory , /workspace/");
  add.StringFlag(&gNew.req.Def.LogFile, "log-file", "", "stdout log file, /workspace/app.log");
  add.StringListFlag(&gNew.req.Def.Args, "args", "args");
  add.StringListFlag(&gNew.req.Def.Env, "env", "env, MODE=dev");
  add.BoolFlag(&gNew.req.Def.Enable, "enable", false, "enable service, true or false");
  add.BoolFlag(&gNew.tryRun, "try", false, "try run service, true or false");
  add.StringFlag(&gNew.check.Tcp, "check-tcp", "", "health check: host:port that must take a connection");
  add.StringFlag(&gNew.check.Http, "check-http", "", "health check: http:// address that must answer 2xx or 3xx");
  add.StringListFlag(&gNew.check.Command, "check-command", "health check: program and arguments that must exit 0");
  add.StringFlag(&gNew.interval, "check-interval", "", "time between checks, 10s");
  add.StringFlag(&gNew.timeout, "check-timeout", "", "time one check may take, 2s");
  // The 3 has to equal HealthCheck's own default for Failures: takeCheck compares the two, and a
  // difference would make "new" without check flags look as if it had been tuned.
  add.IntFlag(&gNew.check.Failures, "check-failures", 3, "failed checks in a row that make it unhealthy");
  add.StringFlag(&gNew.grace, "check-grace", "", "time after each start before the first check, 10s");
  add.BoolFlag(&gNew.check.Restart, "check-restart", false, "start an unhealthy program again");
  // For a program that keeps the state in view (the manager): one status
  // read per line it writes, printed as --json prints it, until its input ends.
  cli.Add(std::make_unique<cmd::Command>("watch", "./core cli watch", [](const cmd::Invocation&) {
    cmd::ApplyBasePath();
    // What the line says is ignored, so an empty one asks for a status as well; the loop ends when
    // std::getline fails at the end of input.
    for (std::string line; std::getline(std::cin, line);) PrintStatusJson();
  }));
  cli.Add(std::make_unique<cmd::Command>("ping", "./core cli ping", [](const cmd::Invocation&) {
    cmd::ApplyBasePath();
    PrintReply("ping", "null");
  }));
  cli.Add(std::make_unique<cmd::Command>("metrics", "./core cli metrics > /var/lib/node_exporter/tarnik.prom",
                                         [](const cmd::Invocation&) {
                                           cmd::ApplyBasePath();
                                           PrintMetrics();
                                         }));
  // Each kind in the shared list becomes a subcommand, so one added there appears here by itself.
  for (std::string_view verb : common::kNamedKinds) addNamed(cli, std::string(verb));
  auto& logs = cli.Add(std::make_unique<cmd::Command>(
      "logs", "./core cli logs service-name [-n 50] [-f]", [](const cmd::Invocation& in) {
        PrintLogs(in.args.empty() ? std::string() : in.args[0], gLogs.lines, gLogs.follow);
      }));
  // No argument is accepted as well, so that PrintLogs can answer with its own prompt for a name.
  logs.Args(0, 1);
  // PrintLogs raises a negative count to 0, which prints no old lines and still allows following.
  logs.IntFlag(&gLogs.lines, "lines", 50, "how many of the last lines to print", 'n');
  logs.BoolFlag(&gLogs.follow, "follow", false, "go on printing what is written, across rotations, until interrupted",
                'f');
}

}  // namespace cli
