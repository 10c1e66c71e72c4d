// ratio.h: runs a program's Google Benchmarks and prints, for each measured figure, its ratio to
// a baseline benchmark of the same run.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace halyx::bench {

struct RatioPair {
  RatioPair(std::string measuredName, std::string baselineName, std::string baselineDefinition = "")
      : measured(std::move(measuredName)),
        baseline(std::move(baselineName)),
        definition(std::move(baselineDefinition)) {}

  std::string measured;    // benchmark name of the project's figure
  std::string baseline;    // benchmark name of what it is compared with
  std::string definition;  // what the baseline does, printed beside the ratio
};

// Runs every registered benchmark (honouring the usual --benchmark_* flags), prints the normal
// report, then one "ratio" line per pair followed by its baseline's definition. Returns the
// process exit code.
int runWithRatios(int argc, char** argv, const std::vector<RatioPair>& pairs);

}  // namespace halyx::bench
