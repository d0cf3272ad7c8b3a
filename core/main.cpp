// core: the supervisor and its command line.

#include <iostream>

#include "core/cmd/root.h"
#include "core/global/global.h"
#include "support/platform/console.h"

int main(int argc, char** argv) {
  platform::IgnoreBrokenPipe();
  platform::BinaryStdio();
  global::InitBasePath();
  auto root = cmd::NewRoot();
  std::vector<std::string> args = platform::Arguments(argc, argv);
  // Every outcome is a printed line; the exit status is always 0.
  if (auto reason = cmd::Execute(*root, args, std::cout, std::cerr)) cmd::Println("run fail " + *reason);
  return 0;
}
