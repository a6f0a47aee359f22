// The self-test graded against the real queue, in process and as the
// maxpq-selftest program.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "selftest/Report.h"
#include "support/ProgramRun.h"
#include "testMe.h"

namespace {

using ::testing::ElementsAreArray;
using ::testing::Matcher;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

const std::string kFooter(59, '-');

TEST(TestMeOnTheRealQueue, WritesTheWholeReportAndScoresEighty) {
  const std::vector<Matcher<std::string>> expected = {
      "------------------------------",
      "        TESTING HW",
      "------------------------------",
      "testMe() isEmpty() looks good.  +5 points",
      "testMe() getSize() looks good.  +10 points",
      "testMe() Pop Test A: Testing push(1), pop() with new queue...",
      "         Pop Test A looks good.  +5 of 5 possible points",
      "testMe() Pop Test B: Testing push(1), push(2),pop() with new queue...",
      "         Pop Test B looks good.  +10 of 10 possible points",
      "testMe() Pop Test C: Testing pop() on empty queue == -1...",
      "         Pop Test C looks good.  +5 of 5 possible points",
      "testMe() Push N/Pop N: Testing N pushes and N pops with new queue...",
      "         Push N/Pop N looks good.  +10 of 10 possible points",
      "testMe() Stress test: Pushing and Popping randomly 1000  times...",
      "         Stress Test looks good.  +10 of 10 possible points",
      "testMe() Sort test: Pushing 1000  times, then popping 1000 times.. should produce a "
      "descending sorted list... ",
      MatchesRegex("           pushSeek Average = [0-9]+ vs Nlog2\\(N\\) = 9965\\.78"),
      // Each pop removes the head: one seek per pop.
      "         checking descending...            popSeek Average = 1 vs Nlog2(N) = 9965.78",
      "         Sort Test looks good.  +25 of 25 possible points",
      "         Done with sort test",
      kFooter,
      scoreLine(80),
      kFooter,
  };
  EXPECT_THAT(runTestMe(), ElementsAreArray(expected));
}

// Sorted insertion walks past the values larger than the new one: for random
// values, half of those held on average, so the average over N pushes is
// about N / 4.
TEST(TestMeOnTheRealQueue, PushSeekAverageIsAboutAQuarterOfN) {
  const std::string prefix = "           pushSeek Average = ";
  for (const std::string& line : runTestMe()) {
    if (line.rfind(prefix, 0) == 0) {
      const int average = std::stoi(line.substr(prefix.size()));
      EXPECT_GT(average, 1000 / 8);
      EXPECT_LT(average, 1000 * 3 / 8);
      return;
    }
  }
  FAIL() << "no pushSeek line in the report";
}

TEST(TestMeProgram, WritesTheReportAndExitsZero) {
  const ProgramRun run = runProgram(SELFTEST_PATH, "");
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_THAT(run.output, StartsWith("------------------------------\n        TESTING HW\n"));
  const std::string ending = scoreLine(80) + "\n" + kFooter + "\n";
  ASSERT_GE(run.output.size(), ending.size());
  EXPECT_EQ(run.output.substr(run.output.size() - ending.size()), ending);
  EXPECT_EQ(run.errors, "");
}

TEST(TestMeProgram, ExitsOneWhenTheReportCannotBeWritten) {
  const ProgramRun run = runProgram(SELFTEST_PATH, "", ProgramRun::Stdout::kFullDevice);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.errors, "");
}

}  // namespace
