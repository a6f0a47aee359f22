// Linked with a queue that never counts its seeks.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "selftest/Report.h"

namespace {

using ::testing::Contains;

TEST(TestMeOnNoSeeks, ShowsZeroAveragesBesideTheFixedFigure) {
  const auto report = runTestMe();
  EXPECT_THAT(report, Contains("           pushSeek Average = 0 vs Nlog2(N) = 9965.78"));
  EXPECT_THAT(report, Contains("         checking descending...            popSeek Average = 0 vs "
                               "Nlog2(N) = 9965.78"));
  // The seeks are reported, not graded.
  EXPECT_THAT(report, Contains(scoreLine(80)));
}

}  // namespace
