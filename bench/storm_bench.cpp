// A restart storm beside one quiet program: STORM programs exit with status 0
// and are started again at once, over and over; meanwhile the quiet one (a
// program that runs until it is interrupted) is stopped and started ROUNDS
// times. Prints how long its stops and starts took, and how fast the storm
// went on around them.
// Usage: bench-storm CHURNER QUIET DIR STORM ROUNDS [QUIET-ARG...]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/pkg/worker/worker.h"

namespace {

using Clock = std::chrono::steady_clock;

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void print(const char* what, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::printf("%s: median %.1f ms, max %.1f ms (%zu)\n", what, v[v.size() / 2], v.back(), v.size());
}

// The churner prints two lines a run: the runs so far, from their logs.
std::size_t countRuns(const std::string& dir, int storm) {
  std::size_t lines = 0;
  for (int i = 0; i < storm; ++i) {
    std::ifstream in(dir + "/logs/c" + std::to_string(i) + ".log");
    lines += static_cast<std::size_t>(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
  }
  return lines / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: bench-storm CHURNER QUIET DIR STORM ROUNDS [QUIET-ARG...]\n");
    return 2;
  }
  const std::string dir = argv[3];
  const int storm = std::stoi(argv[4]), rounds = std::stoi(argv[5]);
  worker::SetLogger(logger::NewLogger({dir + "/core.log"}, "info", 0, 0, 0, false));

  auto make = [&](const std::string& name, const std::string& program, std::vector<std::string> args) {
    worker::Config cfg;
    cfg.Name = name + ".yaml";
    cfg.PidFile = dir + "/pid/" + name + ".pid";
    cfg.Def.Binary = program;
    cfg.Def.Args = std::move(args);
    cfg.Def.LogFile = dir + "/logs/" + name + ".log";
    auto w = worker::NewWorker(cfg);
    if (!w) std::exit(1);
    return *w;
  };
  std::vector<std::shared_ptr<worker::Service>> churners;
  for (int i = 0; i < storm; ++i) churners.push_back(make("c" + std::to_string(i), argv[1], {}));
  auto quiet = make("quiet", argv[2], std::vector<std::string>(argv + 6, argv + argc));
  if (!quiet->Launch()) return 1;
  for (auto& c : churners) (void)c->Launch();
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the storm at full speed

  std::vector<double> stops, starts;
  const auto begun = Clock::now();
  const std::size_t runsBefore = countRuns(dir, storm);
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Clock::now();
    quiet->Stop();
    auto t1 = Clock::now();
    if (!quiet->Launch()) return 1;
    auto t2 = Clock::now();
    stops.push_back(millis(t1 - t0));
    starts.push_back(millis(t2 - t1));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  const double seconds = millis(Clock::now() - begun) / 1000;
  const std::size_t runs = countRuns(dir, storm) - runsBefore;
  std::printf("storm of %d programs: %.0f starts/s meanwhile\n", storm, static_cast<double>(runs) / seconds);
  print("the quiet program's stop", stops);
  print("the quiet program's start (Launch)", starts);
  quiet->StopSoon();
  for (auto& c : churners) c->StopSoon();
  quiet->WaitStopped();
  for (auto& c : churners) c->WaitStopped();
  return 0;
}
