/*
 * Builds the program's command table and holds the base path option: parsing writes its text into
 * one file-wide string, which takes effect only when a verb calls ApplyBasePath.
 */
#include "core/cmd/root.h"

#include <iostream>

#include "core/cmd/cli/cli.h"
#include "core/global/global.h"
#include "support/platform/paths.h"

namespace cmd {
namespace {
// The root command keeps a pointer to this string and parsing writes through it. NewRoot sets it
// back to empty, so ApplyBasePath does nothing unless the option was given.
std::string gBasePathOption;
}

const std::string& BasePathOption() { return gBasePathOption; }

void ApplyBasePath() {
  if (!gBasePathOption.empty()) global::SetBasePath(platform::Absolute(gBasePathOption));
}

void Println(const std::string& line) { std::cout << line << std::endl; }

std::unique_ptr<Command> NewRoot() {
  auto root = std::make_unique<Command>("", "./core wss://tunnel.example.com key",
                                        [](const Invocation& in) { RunHost(in.args); });
  root->Args(0, 2);
  root->StringFlag(&gBasePathOption, "base-path", "", "--base-path /opt/core/path/data", true);
  RegisterInstall(*root);
  RegisterRestart(*root);
  cli::Register(*root);
  RegisterStart(*root);
  RegisterStop(*root);
  RegisterTry(*root);
  RegisterUninstall(*root);
  RegisterVersion(*root);
  AddBuiltins(*root, "core");
  return root;
}

void RegisterVersion(Command& root) {
  root.Add(
      std::make_unique<Command>("version", "./core version", [](const Invocation&) { Println(global::kVersion); }));
}

}  // namespace cmd
