// Linked with a queue whose getSize() answers one more than it holds.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "selftest/Report.h"

namespace {

using ::testing::Contains;
using ::testing::Not;
using ::testing::StartsWith;

TEST(TestMeOnSizeOffByOne, FailsTheSizeStressAndSortChecks) {
  const auto report = runTestMe();
  EXPECT_THAT(report, Contains("testMe() isEmpty() looks good.  +5 points"));
  EXPECT_THAT(report, Contains(StartsWith("testMe() ERROR: getSize() did not return")).Times(3));
  EXPECT_THAT(report, Not(Contains("testMe() getSize() looks good.  +10 points")));

  EXPECT_THAT(report, Contains("         Stress Test failed.  0 of 10 possible points"));
  // The sort test fails on its silent size check alone: it writes no error.
  EXPECT_THAT(report, Contains("         Sort Test failed.  0 of 25 possible points"));
  EXPECT_THAT(report, Not(Contains(StartsWith("         Error: sort test failed"))));
  EXPECT_THAT(report, Contains(scoreLine(35)));
}

TEST(TestMeOnSizeOffByOne, StressCountLineShowsBothNumbers) {
  const std::regex countLine(
      "         ERROR: test count ([0-9]+) does not match mpq getSize\\(\\) of ([0-9]+)");
  for (const std::string& line : runTestMe()) {
    std::smatch numbers;
    if (std::regex_match(line, numbers, countLine)) {
      EXPECT_EQ(std::stoi(numbers[2]), std::stoi(numbers[1]) + 1) << line;
      return;
    }
  }
  FAIL() << "no stress test count line in the report";
}

}  // namespace
