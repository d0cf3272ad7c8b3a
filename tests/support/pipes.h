#pragma once
// Starting a child with both output streams piped, and reading them, in tests.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/platform/process.h"

namespace testing_support {

/// Everything the pipe delivers until its end.
inline std::string Drain(platform::OutputPipe& p) {
  std::string all;
  char buf[4096];
  for (;;) {
    auto n = p.Read(buf);
    if (!n || *n == 0) return all;
    all.append(buf, *n);
  }
}

/// A started child and the readers of its two streams.
struct Run {
  std::shared_ptr<platform::Process> proc;
  std::shared_ptr<platform::OutputPipe> out, err;
};

inline Run StartPiped(platform::Command cmd) {
  auto out = platform::NewPipe();
  auto err = platform::NewPipe();
  EXPECT_TRUE(out && err);
  auto proc = platform::Start(cmd, &*out, &*err);
  EXPECT_TRUE(proc) << (proc ? "" : proc.error().Text());
  return {proc ? *proc : nullptr, out->Reader(), err->Reader()};
}

}  // namespace testing_support
