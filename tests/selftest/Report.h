#ifndef MAXPQ_TESTS_SELFTEST_REPORT_H_
#define MAXPQ_TESTS_SELFTEST_REPORT_H_

#include <string>
#include <vector>

// Runs testMe() against whichever queue the test is linked with and returns
// its report, a line per element, without the line ends.
std::vector<std::string> runTestMe();

// The report's score line for a score out of 80.
std::string scoreLine(int score);

#endif  // MAXPQ_TESTS_SELFTEST_REPORT_H_
