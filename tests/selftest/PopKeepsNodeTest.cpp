// Linked with a queue whose pop() answers the largest value but leaves it held.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "selftest/Report.h"

namespace {

using ::testing::Contains;

TEST(TestMeOnPopKeepsNode, ReportsThatPopDoesNotRemoveValues) {
  const auto report = runTestMe();
  EXPECT_THAT(report, Contains("testMe() ERROR: getSize() did not return a value of 0 for a "
                               "Priority Queue with zero items after a pop."));
  EXPECT_THAT(report, Contains("testMe() ERROR: isEmpty() did not return a value of true for a "
                               "Priority Queue with zero items after a pop."));
  // The values popped are right, so the pop tests pass.
  EXPECT_THAT(report, Contains("         Pop Test A looks good.  +5 of 5 possible points"));
  EXPECT_THAT(report, Contains("         Pop Test B looks good.  +10 of 10 possible points"));
  EXPECT_THAT(report, Contains("         Pop Test C looks good.  +5 of 5 possible points"));
  EXPECT_THAT(report, Contains("         Push N/Pop N looks good.  +10 of 10 possible points"));
  EXPECT_THAT(report, Contains("         Stress Test failed.  0 of 10 possible points"));

  // The same largest value comes back every time, in order but never removed.
  EXPECT_THAT(report, Contains("         Error: sort test failed... Your pop() does not appear to "
                               "be removing values  ")
                          .Times(1));
  EXPECT_THAT(report, Contains("         Sort Test failed.  0 of 25 possible points"));
  EXPECT_THAT(report, Contains(scoreLine(30)));
}

}  // namespace
