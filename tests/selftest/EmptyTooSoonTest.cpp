// Linked with a queue whose isEmpty() is true while two values are still held.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "selftest/Report.h"

namespace {

using ::testing::Contains;

TEST(TestMeOnEmptyTooSoon, FailsTheEmptinessChecksOnly) {
  const auto report = runTestMe();
  EXPECT_THAT(report, Contains("testMe() ERROR: isEmpty() returned true on a Priority Queue with "
                               "one pushed item, when it should have returned false."));
  EXPECT_THAT(report, Contains("testMe() getSize() looks good.  +10 points"));

  // Reported once, although the loop had two more pops to go.
  EXPECT_THAT(report, Contains("         ERROR: isEmpty() returned true too soon. ").Times(1));
  EXPECT_THAT(report, Contains("         Push N/Pop N failed.  0 of 10 possible points"));

  EXPECT_THAT(report, Contains("         Stress Test looks good.  +10 of 10 possible points"));
  EXPECT_THAT(report, Contains("         Sort Test looks good.  +25 of 25 possible points"));
  EXPECT_THAT(report, Contains(scoreLine(65)));
}

}  // namespace
