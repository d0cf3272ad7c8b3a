#pragma once
// Reading a child's output in tests.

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

}  // namespace testing_support
