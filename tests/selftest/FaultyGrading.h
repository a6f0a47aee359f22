#ifndef MAXPQ_TESTS_SELFTEST_FAULTY_GRADING_H_
#define MAXPQ_TESTS_SELFTEST_FAULTY_GRADING_H_

#include <ctime>
#include <string>
#include <vector>

#include "Grading.h"
#include "selftest/FaultyQueue.h"
#include "selftest/Report.h"

// Runs testMe() on the faulty queue with fault in force.
inline std::vector<std::string> runTestMeWith(Fault fault) {
  activeFault = fault;
  std::vector<std::string> report = runTestMe();
  activeFault = Fault::kNone;
  return report;
}

// Grades the faulty queue with fault in force and the clock held at a reading,
// so that the draws are known.
inline std::vector<std::string> runGradingWith(Fault fault, std::time_t clock, Grade& grade) {
  activeFault = fault;
  fixedClockReading = clock;
  GradingOptions options;
  options.clock = fixedClock;
  std::vector<std::string> report = runGrading(options, grade);
  activeFault = Fault::kNone;
  return report;
}

#endif  // MAXPQ_TESTS_SELFTEST_FAULTY_GRADING_H_
