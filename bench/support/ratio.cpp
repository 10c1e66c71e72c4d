// ratio.cpp: a reporter that keeps each benchmark's time per iteration for the ratio lines.
#include "support/ratio.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>

namespace halyx::bench {
namespace {

// Console reporter that also records, by benchmark name, the real time per iteration of each run
// in seconds, so runWithRatios can divide two of them once every benchmark has finished.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      // In seconds, whatever unit each benchmark reports in.
      if (run.run_type == Run::RT_Iteration) {
        // GetAdjustedRealTime is in the run's own time_unit, so dividing by that unit's multiplier
        // gives seconds: 2500 in kMicrosecond becomes 0.0025. A later run with the same name
        // overwrites the earlier entry.
        times_[run.benchmark_name()] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  const std::map<std::string, double>& times() const { return times_; }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int runWithRatios(int argc, char** argv, const std::vector<RatioPair>& pairs) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const auto& [measured, baseline, definition] : pairs) {
    const auto m = reporter.times().find(measured);
    const auto b = reporter.times().find(baseline);
    // A pair is skipped without output when either name never ran, for example when it lacks the
    // "/real_time" suffix that UseRealTime adds, or when the baseline time is not positive.
    if (m == reporter.times().end() || b == reporter.times().end() || b->second <= 0) continue;
    std::printf("ratio %s / %s = %.4g\n", measured.c_str(), baseline.c_str(), m->second / b->second);
    if (!definition.empty()) std::printf("  baseline: %s\n", definition.c_str());
  }
  benchmark::Shutdown();
  return 0;
}

}  // namespace halyx::bench
