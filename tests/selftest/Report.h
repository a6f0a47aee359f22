#ifndef MAXPQ_TESTS_SELFTEST_REPORT_H_
#define MAXPQ_TESTS_SELFTEST_REPORT_H_

#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "Grading.h"

// Runs testMe() against whichever queue the test is linked with and returns
// its report, a line per element, without the line ends.
std::vector<std::string> runTestMe();

// Grades that queue with options, as testMe() does; returns the report as
// runTestMe() does, and the account of the grading in grade.
std::vector<std::string> runGrading(const GradingOptions& options, Grade& grade);

// What the stress test draws from rand() for a clock reading, in order.
std::vector<int> stressDraws(std::time_t clock);

// What the sort test draws from rand() for a clock reading, in order.
std::vector<int> sortDraws(std::time_t clock);

// The first clock reading from 1 on for which wanted(clock) holds.
template <typename Wanted>
std::time_t clockWhere(Wanted wanted) {
  for (std::time_t clock = 1;; ++clock) {
    if (wanted(clock)) {
      return clock;
    }
  }
}

// A clock reading that stays put, for GradingOptions::clock: tests set
// fixedClockReading first.
extern std::time_t fixedClockReading;
std::time_t fixedClock(std::time_t* reading);

// Splits text into its lines, without the line ends.
std::vector<std::string> linesOf(const std::string& text);

// The report's score line for a score out of 80.
std::string scoreLine(int score);

// The whole report on a correct queue that keeps its list in descending
// order, so that every pop is one seek; the push seek average is left open.
std::vector<::testing::Matcher<std::string>> reportOfACorrectQueue();

#endif  // MAXPQ_TESTS_SELFTEST_REPORT_H_
