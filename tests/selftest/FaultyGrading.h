#ifndef MAXPQ_TESTS_SELFTEST_FAULTY_GRADING_H_
#define MAXPQ_TESTS_SELFTEST_FAULTY_GRADING_H_

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Grading.h"
#include "selftest/FaultyQueue.h"
#include "selftest/Report.h"

// Grades the faulty queue's server with fault in force, and both randomized
// units seeded with seed when one is given (else from the clock), within the
// limits options give. The report as it was written, line ends and all.
inline std::string runGradingToTextWith(Fault fault, std::optional<unsigned> seed, Grade& grade,
                                        GradingOptions options = {}) {
  setenv(kFaultVariable, std::to_string(static_cast<int>(fault)).c_str(), 1);
  options.serverCommand = {FAULTY_QUEUE_SERVER_PATH};
  options.seed = seed;
  std::string report = runGradingToText(options, grade);
  unsetenv(kFaultVariable);
  return report;
}

// The report a line per element, without the line ends.
inline std::vector<std::string> runGradingWith(Fault fault, std::optional<unsigned> seed,
                                               Grade& grade, GradingOptions options = {}) {
  return linesOf(runGradingToTextWith(fault, seed, grade, std::move(options)));
}

// The shipped limits with the clock made roomy: what a rule about CPU time,
// or about a case's shrinking, must not lose to a busy machine. The CPU
// limits stay as shipped.
inline GradingOptions roomyOnTheClock() {
  GradingOptions options;
  options.unitLimits.wallMilliseconds = 12 * limits::kUnitWallMilliseconds;
  options.replayLimits.wallMilliseconds = 10 * limits::kReplayWallMilliseconds;
  options.shrinkBudget.milliseconds = 12 * limits::kShrinkMilliseconds;
  return options;
}

// Grades the faulty queue with fault in force, seeded from the clock.
inline std::vector<std::string> runTestMeWith(Fault fault) {
  Grade grade;
  return runGradingWith(fault, std::nullopt, grade);
}

#endif  // MAXPQ_TESTS_SELFTEST_FAULTY_GRADING_H_
