// The self-test against a queue server that lies (LyingServer.cpp): every
// lie breaks off the unit it is told in, and none earns a point.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "Grading.h"
#include "selftest/Report.h"

namespace {

using ::testing::Contains;
using ::testing::Not;
using ::testing::StartsWith;

const char* const kUnits[] = {"the isEmpty() and getSize() checks",
                              "Pop Test A",
                              "Pop Test B",
                              "Pop Test C",
                              "Push N/Pop N",
                              "the stress test",
                              "the sort test"};

std::vector<std::string> gradeWithLie(const char* lie, Grade& grade) {
  setenv("MAXPQ_LIE", lie, 1);
  GradingOptions options;
  options.serverCommand = {LYING_SERVER_PATH};
  std::vector<std::string> report = runGrading(options, grade);
  unsetenv("MAXPQ_LIE");
  return report;
}

// Its answers are right: told no lie, it earns every point.
TEST(TestMeOnALyingServer, EarnsEveryPointWhenItTellsNoLie) {
  Grade grade;
  const std::vector<std::string> report = gradeWithLie("", grade);
  EXPECT_EQ(grade.totalScore, 80);
  EXPECT_THAT(report, Not(Contains(StartsWith("         ERROR"))));
}

struct Lie {
  const char* name;
  const char* lie;
};

void PrintTo(const Lie& lie, std::ostream* out) { *out << lie.name; }

class TestMeOnALyingServer : public ::testing::TestWithParam<Lie> {};

TEST_P(TestMeOnALyingServer, BreaksOffEveryUnitAndCreditsNothing) {
  Grade grade;
  const std::vector<std::string> report = gradeWithLie(GetParam().lie, grade);
  EXPECT_EQ(grade.totalScore, 0);
  for (const CheckResult& check : grade.checks) {
    EXPECT_EQ(check.points, 0) << check.name;
  }
  for (const char* unit : kUnits) {
    EXPECT_THAT(report, Contains("         ERROR: the queue's process broke off the exchange in " +
                                 std::string(unit)));
  }
  EXPECT_THAT(report, Contains(scoreLine(0)));
}

const Lie kLies[] = {
    {"AnswersBeforeItIsAsked", "answersFirst"},
    {"TooManyAnswers", "extraAnswer"},
    {"TooFewAnswers", "missingAnswer"},
    {"SaysTheQueueCameThroughMidBatch", "closedInBatch"},
    {"AnswersForNoSession", "unknownSession"},
};

INSTANTIATE_TEST_SUITE_P(Lies, TestMeOnALyingServer, ::testing::ValuesIn(kLies),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
