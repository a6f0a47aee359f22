// Linked with a queue whose pop() removes and answers the smallest value.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "selftest/Report.h"

namespace {

using ::testing::Contains;
using ::testing::Not;
using ::testing::StartsWith;

TEST(TestMeOnPopSmallest, FailsPopTestBAndTheSortTest) {
  const auto report = runTestMe();
  EXPECT_THAT(report, Contains("testMe() isEmpty() looks good.  +5 points"));
  EXPECT_THAT(report, Contains("testMe() getSize() looks good.  +10 points"));
  // With a single value held the smallest is the largest.
  EXPECT_THAT(report, Contains("         Pop Test A looks good.  +5 of 5 possible points"));
  EXPECT_THAT(report, Contains("testMe() ERROR: pop() did not return a value of 2 after a "
                               "push(1), push(2), pop()."));
  EXPECT_THAT(report, Contains("         Pop Test B failed.  0 of 10 possible points"));
  EXPECT_THAT(report, Contains("         Stress Test looks good.  +10 of 10 possible points"));

  // Ascending pops break the order; the break itself writes no line.
  EXPECT_THAT(report, Contains("         Sort Test failed.  0 of 25 possible points"));
  EXPECT_THAT(report, Not(Contains(StartsWith("         Error: sort test failed"))));
  EXPECT_THAT(report, Contains(scoreLine(45)));
}

}  // namespace
