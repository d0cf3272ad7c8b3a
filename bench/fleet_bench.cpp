// Starting and stopping many programs through core's workers, as the floor's
// `fleet` mode does it by hand: N workers, each with its log and pid file.
// The start is over when every pid file is written (each is written just after
// its program starts); the stop when every worker's supervision has ended.
// Usage: bench-fleet DIR N PROGRAM [ARG...]
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/pkg/worker/worker.h"

namespace {

using Clock = std::chrono::steady_clock;

std::size_t pidFiles(const std::string& dir) {
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) n += e.path().extension() == ".pid";
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: bench-fleet DIR N PROGRAM [ARG...]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int n = std::stoi(argv[2]);
  worker::SetLogger(logger::NewLogger({dir + "/core.log"}, "info", 0, 0, 0, false));
  std::filesystem::create_directories(dir + "/pid");
  std::vector<std::shared_ptr<worker::Service>> fleet;
  for (int i = 0; i < n; ++i) {
    worker::Config cfg;
    cfg.Name = "w" + std::to_string(i) + ".yaml";
    cfg.PidFile = dir + "/pid/" + cfg.Name + ".pid";
    cfg.Def.Binary = argv[3];
    cfg.Def.Args = std::vector<std::string>(argv + 4, argv + argc);
    cfg.Def.LogFile = dir + "/logs/w" + std::to_string(i) + ".log";
    auto w = worker::NewWorker(cfg);
    if (!w) return 1;
    fleet.push_back(*w);
  }
  const auto t0 = Clock::now();
  for (auto& w : fleet) {
    if (!w->Launch()) return 1;
  }
  while (pidFiles(dir + "/pid") < static_cast<std::size_t>(n))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto t1 = Clock::now();
  for (auto& w : fleet) w->StopSoon();
  for (auto& w : fleet) w->WaitStopped();
  const auto t2 = Clock::now();
  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  std::printf("fleet of %d: start %.0f ms, stop %.0f ms\n", n, ms(t1 - t0), ms(t2 - t1));
  return 0;
}
