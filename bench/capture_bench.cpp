// Output capture throughput: a child writes N MiB to its standard output,
// captured through the pipes into a rotating log file.
// Usage: bench-capture FIXTURE LOGFILE MIB
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "core/pkg/worker/capture.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench-capture FIXTURE LOGFILE MIB\n");
    return 2;
  }
  std::string fixture = argv[1], logFile = argv[2], mib = argv[3];
  auto out = platform::NewPipe();
  auto err = platform::NewPipe();
  if (!out || !err) return 1;
  auto outReader = out->Reader();
  auto errReader = err->Reader();
  auto begin = std::chrono::steady_clock::now();
  std::thread capture(worker::loggerHandler, outReader, errReader, logFile, false);
  auto proc = platform::Start({"", fixture, {"write-mb:" + mib}, std::nullopt}, &*out, &*err);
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
