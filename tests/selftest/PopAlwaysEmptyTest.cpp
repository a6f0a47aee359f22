// Linked with a queue whose pop() answers -1 and removes nothing.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "selftest/Report.h"

namespace {

using ::testing::Contains;
using ::testing::Not;

TEST(TestMeOnPopAlwaysEmpty, FailsEveryPopCheckButTheEmptyOne) {
  const auto report = runTestMe();
  // Nothing is ever removed, so the size and emptiness checks after the pops fail.
  EXPECT_THAT(report, Contains("testMe() ERROR: getSize() did not return a value of 1 for a "
                               "Priority Queue with one item after a pop."));
  EXPECT_THAT(report, Contains("testMe() ERROR: isEmpty() did not return a value of true for a "
                               "Priority Queue with zero items after a pop."));
  EXPECT_THAT(report, Not(Contains("testMe() isEmpty() looks good.  +5 points")));
  EXPECT_THAT(report, Not(Contains("testMe() getSize() looks good.  +10 points")));

  EXPECT_THAT(report, Contains("testMe() testMe() ERROR: pop() did not return a value of 1 "
                               "after a push(1)."));
  EXPECT_THAT(report, Not(Contains("         Pop Test A looks good.  +5 of 5 possible points")));
  EXPECT_THAT(report, Contains("         Pop Test B failed.  0 of 10 possible points"));
  EXPECT_THAT(report, Contains("         Pop Test C looks good.  +5 of 5 possible points"));
  EXPECT_THAT(report, Contains("         Push N/Pop N looks good.  +10 of 10 possible points"));
  // Every pop answers -1, which the stress test does not count as a removal.
  EXPECT_THAT(report, Contains("         Stress Test looks good.  +10 of 10 possible points"));

  // The first pop of the sort test already comes back empty.
  EXPECT_THAT(report, Contains("         checking descending...          Error: sort test "
                               "failed... ran out of values to pop"));
  EXPECT_THAT(report, Contains("         Sort Test failed.  0 of 25 possible points"));
  EXPECT_THAT(report, Contains(scoreLine(25)));
}

}  // namespace
