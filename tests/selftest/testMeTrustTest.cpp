// The self-test against a queue server that lies (LyingServer.cpp): every
// lie breaks off the unit it is told in, and none earns a point.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "Grading.h"
#include "Limits.h"
#include "selftest/Report.h"

namespace {

using ::testing::Contains;
using ::testing::MatchesRegex;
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
  // The units it is told in; empty for every unit.
  std::vector<std::string> toldIn;
};

void PrintTo(const Lie& lie, std::ostream* out) { *out << lie.name; }

class TestMeOnALyingServer : public ::testing::TestWithParam<Lie> {};

bool isToldIn(const Lie& lie, const std::string& unit) {
  return lie.toldIn.empty() ||
         std::find(lie.toldIn.begin(), lie.toldIn.end(), unit) != lie.toldIn.end();
}

// The units a lie is told in break off and earn nothing; the others, which
// it never reached, earn every point.
TEST_P(TestMeOnALyingServer, BreaksOffTheUnitsItIsToldInAndCreditsThemNothing) {
  const Lie& lie = GetParam();
  Grade grade;
  const std::vector<std::string> report = gradeWithLie(lie.lie, grade);
  int earnable = 0;
  for (const CheckResult& check : grade.checks) {
    const bool told = isToldIn(lie, grade.units[static_cast<std::size_t>(check.unit)].name);
    EXPECT_EQ(check.points, told ? 0 : check.maxPoints) << check.name;
    earnable += told ? 0 : check.maxPoints;
  }
  for (const UnitResult& unit : grade.units) {
    const std::string brokeOff =
        "         ERROR: the queue's process broke off the exchange in " + unit.name;
    if (isToldIn(lie, unit.name)) {
      EXPECT_THAT(report, Contains(StartsWith(brokeOff)));
    } else {
      EXPECT_EQ(unit.outcome.ending, Ending::kFinished) << unit.name;
    }
  }
  EXPECT_EQ(grade.units.size(), std::size(kUnits));
  EXPECT_EQ(grade.totalScore, earnable);
  EXPECT_THAT(report, Contains(scoreLine(earnable)));
}

const Lie kLies[] = {
    {"AnswersBeforeItIsAsked", "answersFirst", {}},
    {"TooManyAnswers", "extraAnswer", {}},
    {"TooFewAnswers", "missingAnswer", {}},
    {"SaysTheQueueCameThroughMidBatch", "closedInBatch", {}},
    {"AnswersForNoSession", "unknownSession", {}},
    // Answers of a kind their call cannot give.
    {"AnswersAPushWithOne",
     "pushAnsweredOne",
     {"the isEmpty() and getSize() checks", "Pop Test A", "Pop Test B", "Push N/Pop N",
      "the stress test", "the sort test"}},
    {"AnswersIsEmptyWithTwo",
     "isEmptyAnsweredTwo",
     {"the isEmpty() and getSize() checks", "the sort test"}},
    // Only the stress test's batch stops before its last call.
    {"CrashesInACallAfterTheStop", "crashAfterTheStop", {"the stress test"}},
    {"AnswersSeeksWithAnswers", "seeksAnsweredWithAnswers", {"the sort test"}},
    {"LeaksANegativeCount", "negativeLeak", {}},
    {"EndsInAWayTheExchangeHasNot", "endOutOfRange", {}},
    {"LeavesAByteOverAfterAReply", "byteLeftOver", {}},
    {"SendsAFrameOverItsLimit", "frameOverItsLimit", {}},
};

INSTANTIATE_TEST_SUITE_P(Lies, TestMeOnALyingServer, ::testing::ValuesIn(kLies),
                         [](const auto& info) { return std::string(info.param.name); });

// The most the judge may hold resident, whatever a server sends: one that
// keeps only what its caps allow stays far below it.
constexpr long kMostResidentKib = 256 * 1024;

// maxpq-selftest as a program, on the lying server.
struct JudgeRun {
  std::vector<std::string> report;
  std::string errors;  // Its standard error.
  int status = -1;     // As waitpid() gives it.
  long peakKib = 0;    // The largest resident size of the judge and what it waited for.
};

JudgeRun runJudgeWithLie(const char* lie) {
  JudgeRun run;
  int report[2] = {-1, -1};
  std::FILE* errors = std::tmpfile();
  if (errors == nullptr || pipe2(report, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no pipe for the report, or no file for its errors";
    return run;
  }
  setenv("MAXPQ_LIE", lie, 1);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(report[1], STDOUT_FILENO);
    dup2(fileno(errors), STDERR_FILENO);
    execl(SELFTEST_PATH, SELFTEST_PATH, "--", LYING_SERVER_PATH, static_cast<char*>(nullptr));
    _exit(127);
  }
  unsetenv("MAXPQ_LIE");
  close(report[1]);
  std::string text;
  char block[1 << 16];
  for (ssize_t got; (got = read(report[0], block, sizeof block)) != 0;) {
    if (got > 0) {
      text.append(block, static_cast<std::size_t>(got));
    } else if (errno != EINTR) {
      break;
    }
  }
  close(report[0]);
  rusage usage{};
  while (wait4(pid, &run.status, 0, &usage) < 0 && errno == EINTR) {
  }
  run.peakKib = usage.ru_maxrss;
  run.report = linesOf(text);
  std::rewind(errors);
  for (int c; (c = std::fgetc(errors)) != EOF;) {
    run.errors += static_cast<char>(c);
  }
  std::fclose(errors);
  return run;
}

// A server that floods the judge with well-formed replies for a session it
// has not come to yet is ended at the first reply it was not asked for.
TEST(TestMeOnAFloodingServer, KeepsNoReplyItDidNotAskFor) {
  const JudgeRun run = runJudgeWithLie("floodsWithReplies");
  EXPECT_LT(run.peakKib, kMostResidentKib);
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
  for (const char* unit : kUnits) {
    EXPECT_THAT(
        run.report,
        Contains(StartsWith("         ERROR: the queue's process broke off the exchange in " +
                            std::string(unit))));
  }
  EXPECT_THAT(run.report, Contains(scoreLine(0)));
}

// Output without end costs the judge no more than what a unit shows of it.
TEST(TestMeOnAFloodingServer, KeepsOnlyTheStartOfOutputWithoutEnd) {
  const JudgeRun run = runJudgeWithLie("floodsWithOutput");
  EXPECT_LT(run.peakKib, kMostResidentKib);
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
  EXPECT_THAT(
      run.report,
      Contains(MatchesRegex("         queue\\| \\([0-9]+ more bytes of output left out\\)")));
  EXPECT_THAT(run.report, Contains(scoreLine(80)));
}

// What a server writes before it ends unready is quoted, its start only.
TEST(TestMeAsAProgram, QuotesTheStartOfWhatAServerWroteBeforeItEndedUnready) {
  const JudgeRun run = runJudgeWithLie("endsBeforeItIsReady");
  EXPECT_EQ(linesOf(run.errors).at(0),
            "maxpq-selftest: the queue server ended before it was ready: " +
                std::string(limits::kStartFailureKept, 'z'));
}

// The judge holds itself to its own address-space limit, and starts its
// servers under the one it was given.
TEST(TestMeAsAProgram, LimitsItsOwnAddressSpaceAndNotItsServers) {
  if (limits::kSanitized) {
    GTEST_SKIP() << "a sanitizer's runtime maps more than the limit";
  }
  rlimit given{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &given), 0);
  const JudgeRun run = runJudgeWithLie("tellsAddressSpaceLimits");
  EXPECT_THAT(run.report,
              Contains("         queue| address space: judge " +
                       std::to_string(std::min<rlim_t>(given.rlim_cur, limits::kJudgeMemoryBytes)) +
                       ", server " + std::to_string(given.rlim_cur)));
}

}  // namespace
