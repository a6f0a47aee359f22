// The self-test graded against the real queue, in process and as the
// maxpq-selftest program.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "selftest/Report.h"
#include "support/ProgramRun.h"
#include "testMe.h"

namespace {

using ::testing::ElementsAreArray;
using ::testing::StartsWith;

const std::string kFooter(59, '-');

TEST(TestMeOnTheRealQueue, WritesTheWholeReportAndScoresEighty) {
  EXPECT_THAT(runTestMe(), ElementsAreArray(reportOfACorrectQueue()));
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

// A report that cannot be written is not reported as success; a closed pipe
// ends the program by SIGPIPE where that signal has its default action.
struct ReportFailure {
  const char* name;
  ProgramRun::Stdout stdoutKind;
  bool sigpipeIgnored;
  int exitStatus;
};

void PrintTo(const ReportFailure& f, std::ostream* out) { *out << f.name; }

class TestMeProgramOutputFailure : public ::testing::TestWithParam<ReportFailure> {};

TEST_P(TestMeProgramOutputFailure, EndsWithItsStatus) {
  RunOptions options;
  options.stdoutKind = GetParam().stdoutKind;
  options.sigpipeIgnored = GetParam().sigpipeIgnored;
  const ProgramRun run = runProgram(SELFTEST_PATH, "", options);
  EXPECT_EQ(run.exitStatus, GetParam().exitStatus);
  EXPECT_EQ(run.errors, "");
}

const ReportFailure kReportFailures[] = {
    {"FullDevice", ProgramRun::Stdout::kFullDevice, true, 1},
    {"ClosedPipe", ProgramRun::Stdout::kClosedPipe, true, 1},
    {"ClosedPipeRaisesSigpipe", ProgramRun::Stdout::kClosedPipe, false, 128 + SIGPIPE},
};

INSTANTIATE_TEST_SUITE_P(Outputs, TestMeProgramOutputFailure, ::testing::ValuesIn(kReportFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// A queue may fail in the middle of the grading. Each line of the report is
// flushed as it is written, so the lines before the failure are in the file.
struct PartialReport {
  const char* name;
  const char* program;
  int exitStatus;
  std::size_t linesWritten;  // of the report on a correct queue
};

void PrintTo(const PartialReport& p, std::ostream* out) { *out << p.name; }

class TestMeProgramOnAFailingQueue : public ::testing::TestWithParam<PartialReport> {};

TEST_P(TestMeProgramOnAFailingQueue, KeepsTheLinesWrittenBeforeTheFailure) {
  const PartialReport& p = GetParam();
  const ProgramRun run = runProgram(p.program, "");
  EXPECT_EQ(run.exitStatus, p.exitStatus);
  std::vector<::testing::Matcher<std::string>> expected = reportOfACorrectQueue();
  expected.resize(p.linesWritten);
  EXPECT_THAT(linesOf(run.output), ElementsAreArray(expected));
  EXPECT_EQ(run.output.back(), '\n');
  EXPECT_EQ(run.errors, "");
}

const PartialReport kPartialReports[] = {
    // The first pop of the sort test aborts the process.
    {"Abort", SELFTEST_AbortsOnFullQueue_PATH, 128 + SIGABRT, 18},
    // The sort test's 501st push runs out of memory: status 1, and nothing on
    // standard error.
    {"OutOfMemory", SELFTEST_OutOfMemoryOnFullQueue_PATH, 1, 16},
};

INSTANTIATE_TEST_SUITE_P(Failures, TestMeProgramOnAFailingQueue,
                         ::testing::ValuesIn(kPartialReports),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
