#ifndef MAXPQ_TESTS_SELFTEST_REPORT_H_
#define MAXPQ_TESTS_SELFTEST_REPORT_H_

#include <gmock/gmock.h>

#include <string>
#include <vector>

// Runs testMe() against whichever queue the test is linked with and returns
// its report, a line per element, without the line ends.
std::vector<std::string> runTestMe();

// Splits text into its lines, without the line ends.
std::vector<std::string> linesOf(const std::string& text);

// The report's score line for a score out of 80.
std::string scoreLine(int score);

// The whole report on a correct queue that keeps its list in descending
// order, so that every pop is one seek; the push seek average is left open.
std::vector<::testing::Matcher<std::string>> reportOfACorrectQueue();

#endif  // MAXPQ_TESTS_SELFTEST_REPORT_H_
