/*
 * Checks the metrics text in two ways: by looking for exact lines in it, and by having Python's
 * prometheus_client parse it and comparing what that prints. Both tests use the same two programs,
 * one running with a failing health check and one stopped with a name that needs escaping.
 */
#include "core/cmd/cli/metrics.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/core_process.h"

namespace {

// The second record sets no Pid, Health or IsRunning, so it covers a program that is down and has
// no check.
std::vector<common::WorkerInfo> sample() {
  common::WorkerInfo web;
  web.Name = "web.yaml";
  web.Pid = "42";
  web.IsRunning = true;
  web.Enable = true;
  web.Restarts = 3;
  web.CPU = 12.5;
  web.Memory = 4096;
  web.Health = "unhealthy";
  common::WorkerInfo odd;
  odd.Name = "a \"q\\\" b.yaml";
  odd.LastExitAt = 1765000000;
  odd.GivenUp = true;
  return {web, odd};
}

TEST(Metrics, OneFamilyPerFigureAndASampleForEachProgram) {
  const std::string text = cli::Metrics(sample());
  // The line feed closing each text pins the whole value: without it "} 1" would be found in "}
  // 10" as well.
  for (const char* line :
       {"# TYPE tarnik_program_restarts_total counter\n", "tarnik_program_up{program=\"web\"} 1\n",
        "tarnik_program_up{program=\"a \\\"q\\\\\\\" b\"} 0\n", "tarnik_program_restarts_total{program=\"web\"} 3\n",
        "tarnik_program_cpu_ratio{program=\"web\"} 0.125\n",
        "tarnik_program_resident_memory_bytes{program=\"web\"} 4096\n",
        "tarnik_program_last_exit_timestamp_seconds{program=\"a \\\"q\\\\\\\" b\"} 1765000000\n",
        "tarnik_program_given_up{program=\"a \\\"q\\\\\\\" b\"} 1\n", "tarnik_program_healthy{program=\"web\"} 0\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\nin\n" << text;
  }
  // A program without a check has no health sample, not a false one.
  EXPECT_EQ(text.find("tarnik_program_healthy{program=\"a"), std::string::npos) << text;
  // An opening brace occurs only in samples, not in the HELP or TYPE lines, so none may be found
  // here.
  EXPECT_EQ(cli::Metrics({}).find("{"), std::string::npos) << "no samples without programs";
}

// What the scrapers run on it: Prometheus' own parser reads every sample back.
TEST(Metrics, PrometheusOwnParserReadsItBack) {
  const std::string file =
      (std::filesystem::temp_directory_path() / ("tarnik-metrics-" + testing_support::RunId() + ".prom")).string();
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before Python opens it.
  std::ofstream(file) << cli::Metrics(sample());
  auto check =
      testing_support::RunCore("/",
                               {"-c",
                                "import sys\n"
                                "from prometheus_client.parser import text_string_to_metric_families as parse\n"
                                "for family in parse(open(sys.argv[1]).read()):\n"
                                "    for s in family.samples:\n"
                                "        print(family.type, s.name, s.labels['program'], s.value)\n",
                                file},
                               "/usr/bin/python3");
  // Removed before the skip and the checks, so no outcome below leaves the file behind.
  std::filesystem::remove(file);
  if (check.err.find("No module named 'prometheus_client'") != std::string::npos) {
    GTEST_SKIP() << "python3-prometheus-client is not installed";
  }
  EXPECT_EQ(check.exit.code, 0) << check.err;
  // The parser gives values as floats, hence 3.0, and label values with the escapes taken out
  // again.
  EXPECT_NE(check.out.find("counter tarnik_program_restarts_total web 3.0\n"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("gauge tarnik_program_up a \"q\\\" b 0.0\n"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("gauge tarnik_program_cpu_ratio web 0.125\n"), std::string::npos) << check.out;
}

}  // namespace
