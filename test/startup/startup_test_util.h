// Shared helpers of the start-up tests: one parse of a command line into a
// fresh per-process record, with everything the parser reports.
#ifndef FESK_TEST_STARTUP_STARTUP_TEST_UTIL_H_
#define FESK_TEST_STARTUP_STARTUP_TEST_UTIL_H_

#include <memory>
#include <string>
#include <vector>

#include "startup/arg_parser.h"
#include "startup/options.h"

namespace fesk {

struct ParseOutcome {
  std::unique_ptr<PerProcessOptions> options = std::make_unique<PerProcessOptions>();
  std::vector<std::string> args;
  std::vector<std::string> execArgs;
  std::vector<std::string> engineArgs;
  std::vector<std::string> errors;
  int exitCode = -1;

  EnvironmentOptions& env() { return *options->isolateOptions->environmentOptions; }
  PerIsolateOptions& isolate() { return *options->isolateOptions; }
};

// Parses `argv` (program name first) the way start-up does.
inline ParseOutcome ParseCommandLine(std::vector<std::string> argv) {
  ParseOutcome outcome;
  outcome.args = std::move(argv);
  outcome.exitCode = ParseProcessOptions(outcome.options.get(), &outcome.args, &outcome.execArgs,
                                         &outcome.engineArgs, &outcome.errors);
  return outcome;
}

}  // namespace fesk

#endif  // FESK_TEST_STARTUP_STARTUP_TEST_UTIL_H_
