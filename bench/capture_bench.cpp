// Output capture throughput: a child writes N MiB to its standard output,
// captured through the pipes into a rotating log file. The child is the test
// fixture (write-mb:MIB) unless a program and its arguments follow.
// Usage: bench-capture FIXTURE LOGFILE MIB [PROGRAM ARG...]
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/pkg/worker/capture.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: bench-capture FIXTURE LOGFILE MIB [PROGRAM ARG...]\n");
    return 2;
  }
  std::string fixture = argv[1], logFile = argv[2], mib = argv[3];
  std::vector<std::string> args{"write-mb:" + mib};
  if (argc > 4) {
    fixture = argv[4];
    args.assign(argv + 5, argv + argc);
  }
  auto out = platform::NewPipe();
  auto err = platform::NewPipe();
  if (!out || !err) return 1;
  auto outReader = out->Reader();
  auto errReader = err->Reader();
  auto begin = std::chrono::steady_clock::now();
  std::thread capture(worker::loggerHandler, outReader, errReader, logFile, false);
  auto proc = platform::Start({"", fixture, args, std::nullopt}, &*out, &*err);
  if (!proc) {
    std::fprintf(stderr, "%s\n", proc.error().Text().c_str());
    return 1;
  }
  (*proc)->Wait();
  outReader->Finish();
  errReader->Finish();
  capture.join();
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  std::printf("capture %s MiB in %.3f s: %.0f MiB/s\n", mib.c_str(), secs, std::stod(mib) / secs);
  return 0;
}
