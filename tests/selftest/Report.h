#ifndef MAXPQ_TESTS_SELFTEST_REPORT_H_
#define MAXPQ_TESTS_SELFTEST_REPORT_H_

#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "Grading.h"

// Grades the real queue, through its server, and returns the report, a line
// per element, without the line ends.
std::vector<std::string> runTestMe();

// Grades with options, the server they name (the real queue's when they name
// none); returns the report as runTestMe() does, and the account of the
// grading in grade.
std::vector<std::string> runGrading(GradingOptions options, Grade& grade);

// As runGrading(), but the report as it was written, line ends and all.
std::string runGradingToText(GradingOptions options, Grade& grade);

// What the stress test draws from rand() for a seed, in order.
std::vector<int> stressDraws(unsigned seed);

// What the sort test draws from rand() for a seed, in order.
std::vector<int> sortDraws(unsigned seed);

// The first seed from 1 on for which wanted(seed) holds.
template <typename Wanted>
unsigned seedWhere(Wanted wanted) {
  for (unsigned seed = 1;; ++seed) {
    if (wanted(seed)) {
      return seed;
    }
  }
}

// Splits text into its lines, without the line ends.
std::vector<std::string> linesOf(const std::string& text);

// The report's score line for a score out of 80.
std::string scoreLine(int score);

// The whole report on a correct queue that keeps its list in descending
// order, so that every pop is one seek; the push seek average is left open.
std::vector<::testing::Matcher<std::string>> reportOfACorrectQueue();

// An account's records in order, each split into its fields at its tabs. A
// last record without its line end is kept, as one a reader would refuse.
std::vector<std::vector<std::string>> recordsOf(const std::string& account);

// The report an account holds: the text of each of its line records and
// each line of its output records after the queue's mark, in order, each
// followed by "\n".
std::string reportIn(const std::string& account);

// Whether account has the form its reader takes: every record of its form,
// in order (account, seed, the checks, the model's, the lines, the queue's
// output and the quotes of the queue's words, total), indexes from 0 on,
// no check's points above its most, and a total that is their sum; and at
// most 1 MiB. The failure says what is wrong first.
::testing::AssertionResult isAWholeAccount(const std::string& account);

#endif  // MAXPQ_TESTS_SELFTEST_REPORT_H_
