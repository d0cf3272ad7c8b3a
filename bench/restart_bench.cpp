// Restart latency: a program that prints the clock at its start and at its
// end and exits with status 0; the gap from one run's end to the next run's
// start is the worker's restart time.
// Usage: bench-restart PROGRAM DIR SECONDS [ARG...]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/pkg/worker/worker.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: bench-restart PROGRAM DIR SECONDS [ARG...]\n");
    return 2;
  }
  std::string dir = argv[2];
  worker::Config cfg;
  cfg.Name = "bench.yaml";
  cfg.Def.Binary = argv[1];
  cfg.Def.Args = std::vector<std::string>(argv + 4, argv + argc);
  cfg.Def.LogFile = dir + "/bench.log";
  // As the host runs it: every start records its program.
  cfg.PidFile = dir + "/pid/bench.yaml.pid";
  worker::SetLogger(logger::NewLogger({"console"}, "info", 0, 0, 0, false));
  auto w = worker::NewWorker(cfg);
  if (!w || !(*w)->Start()) return 1;
  std::this_thread::sleep_for(std::chrono::seconds(std::stoi(argv[3])));
  (*w)->Stop();

  std::ifstream in(cfg.Def.LogFile);
  std::vector<long long> stamps;
  for (long long t; in >> t;) stamps.push_back(t);
  std::vector<double> gaps;  // ms from an end to the next start
  for (std::size_t i = 1; i + 1 < stamps.size(); i += 2) gaps.push_back((stamps[i + 1] - stamps[i]) / 1e6);
  if (gaps.empty()) return 1;
  std::sort(gaps.begin(), gaps.end());
  auto at = [&](double q) { return gaps[static_cast<std::size_t>(q * (gaps.size() - 1))]; };
  std::printf("restart: %zu restarts, median %.3f ms, p90 %.3f ms, p99 %.3f ms, max %.3f ms\n", gaps.size(), at(0.5),
              at(0.9), at(0.99), gaps.back());
  return 0;
}
