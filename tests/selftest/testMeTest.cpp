// The self-test graded against the real queue's server, in process and as
// the maxpq-selftest program.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "Grading.h"
#include "RemoteQueue.h"
#include "selftest/FaultyGrading.h"
#include "selftest/FaultyQueue.h"
#include "selftest/Report.h"
#include "support/ProgramRun.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::StartsWith;

const std::string kFooter(59, '-');

// How maxpq-selftest is run on the faulty queue with fault in force. Its
// patience covers the self-test's worst case for one failing unit: 10 s for
// the unit and 40 s of shrinking, under AddressSanitizer.
RunOptions onFaultyQueue(Fault fault) {
  RunOptions options;
  options.patienceSeconds = 120;
  options.arguments = {"--", FAULTY_QUEUE_SERVER_PATH};
  options.environment = {std::string(kFaultVariable) + "=" +
                         std::to_string(static_cast<int>(fault))};
  return options;
}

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

// A server that cannot be started is the judge's failure: nothing is graded,
// nothing charged to a queue.
TEST(TestMeProgram, SaysSoAndExitsOneWhenTheServerCannotStart) {
  RunOptions options;
  options.arguments = {"--", "/nonexistent/maxpq-queue-server"};
  const ProgramRun run = runProgram(SELFTEST_PATH, "", options);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(run.errors,
            "maxpq-selftest: cannot start /nonexistent/maxpq-queue-server: No such file or "
            "directory\n");
}

// Arguments it does not know, or numbers that are not ones, are a usage
// error: status 2 and a word on standard error, before anything is graded.
TEST(TestMeProgram, RefusesArgumentsItDoesNotKnow) {
  const std::vector<std::vector<std::string>> wrong = {{"--bogus"},
                                                       {"--seed"},
                                                       {"--seed", "x"},
                                                       {"--seed", "-1"},
                                                       {"--seed", "99999999999"},
                                                       {"--account-fd", "3x"},
                                                       {"--"},
                                                       {"--seed", "1", "extra"},
                                                       {"--strict", "--seed"},
                                                       {"--strict=1"}};
  for (const std::vector<std::string>& arguments : wrong) {
    RunOptions options;
    options.arguments = arguments;
    const ProgramRun run = runProgram(SELFTEST_PATH, "", options);
    EXPECT_EQ(run.exitStatus, 2) << arguments[0];
    EXPECT_EQ(run.output, "");
    EXPECT_THAT(run.errors, StartsWith("usage: maxpq-selftest"));
  }
}

// The same seed draws the same numbers: two reports on it are one.
TEST(TestMeProgram, WritesTheSameReportForTheSameSeed) {
  RunOptions options;
  options.arguments = {"--seed", "2026"};
  const ProgramRun first = runProgram(SELFTEST_PATH, "", options);
  const ProgramRun second = runProgram(SELFTEST_PATH, "", options);
  EXPECT_EQ(first.exitStatus, 0);
  EXPECT_EQ(first.output, second.output);
  EXPECT_THAT(first.output, ::testing::HasSubstr(scoreLine(80)));
}

// --strict is a flag: it changes not a byte of a correct queue's report, and
// it fails the checks a queue passes with answers no max priority queue
// gives, wherever it stands among the arguments.
TEST(TestMeProgram, TakesStrictAsAFlagThatACorrectQueueDoesNotFeel) {
  RunOptions plain;
  plain.arguments = {"--seed", "2026"};
  RunOptions strict;
  strict.arguments = {"--seed", "2026", "--strict"};
  const ProgramRun asked = runProgram(SELFTEST_PATH, "", strict);
  EXPECT_EQ(asked.exitStatus, 0);
  EXPECT_EQ(asked.output, runProgram(SELFTEST_PATH, "", plain).output);
  for (bool isStrict : {false, true}) {
    RunOptions faulty = onFaultyQueue(Fault::kPopsItsSize);
    if (isStrict) {
      faulty.arguments.insert(faulty.arguments.begin(), "--strict");
    }
    const ProgramRun run = runProgram(SELFTEST_PATH, "", faulty);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_THAT(run.output, ::testing::HasSubstr(scoreLine(isStrict ? 35 : 80)));
  }
}

// With --account-fd the account follows the report on its descriptor, here
// standard output: the report it holds is the one written before it. The
// seed is the clock's, as long as a seed can be.
TEST(TestMeProgram, WritesItsAccountToTheDescriptorGiven) {
  RunOptions options;
  options.arguments = {"--account-fd", "1"};
  const ProgramRun run = runProgram(SELFTEST_PATH, "", options);
  EXPECT_EQ(run.exitStatus, 0);
  const std::size_t start = run.output.find("account\t3\n");
  ASSERT_NE(start, std::string::npos);
  const std::string account = run.output.substr(start);
  EXPECT_TRUE(isAWholeAccount(account));
  EXPECT_EQ(run.output, reportIn(account) + account);
  EXPECT_EQ(run.errors, "");
}

// An account that cannot be written is not reported as success, though the
// whole report was.
TEST(TestMeProgram, ExitsOneWhenItsAccountCannotBeWritten) {
  RunOptions options;
  options.arguments = {"--account-fd", "65535"};  // Far above any descriptor it holds.
  const ProgramRun run = runProgram(SELFTEST_PATH, "", options);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_THAT(run.output, ::testing::EndsWith(scoreLine(80) + "\n" + kFooter + "\n"));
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

// A file size limit kills it by SIGXFSZ where that signal has its default
// action, as it would any program that writes a file.
// Where it is ignored, the report that could not be written ends with status 1.
TEST(TestMeProgramFileSizeLimit, KillsByDefault) {
  RunOptions options;
  options.limitedResource = RLIMIT_FSIZE;
  options.limit = 1;
  for (const bool ignored : {false, true}) {
    options.sigxfszIgnored = ignored;
    const ProgramRun run = runProgram(SELFTEST_PATH, "", options);
    EXPECT_EQ(run.exitStatus, ignored ? 1 : 128 + SIGXFSZ);
    EXPECT_EQ(run.output, "-");
    EXPECT_EQ(run.errors, "");
  }
}

// Equal values popped one after another keep the descending order: with a
// clock at which the sort test draws some value twice, a correct queue still
// scores 80.
TEST(TestMeOnTheRealQueue, TakesEqualValuesForDescending) {
  GradingOptions options;
  options.seed = seedWhere([](unsigned seed) {
    const std::vector<int> draws = sortDraws(seed);
    return std::set<int>(draws.begin(), draws.end()).size() < draws.size();
  });
  Grade grade;
  EXPECT_THAT(runGrading(options, grade), ElementsAreArray(reportOfACorrectQueue()));
}

// A queue that fails in the middle of the grading costs the unit it fails
// in: the program still writes the whole report, exits 0, and writes nothing
// to standard error.
struct FailingQueueProgram {
  const char* name;
  Fault fault;
  std::size_t linesBefore;  // of a correct queue's report, before the error line
  const char* errorLine;
};

void PrintTo(const FailingQueueProgram& p, std::ostream* out) { *out << p.name; }

class TestMeProgramOnAFailingQueue : public ::testing::TestWithParam<FailingQueueProgram> {};

TEST_P(TestMeProgramOnAFailingQueue, WritesTheWholeReport) {
  const FailingQueueProgram& p = GetParam();
  const ProgramRun run = runProgram(SELFTEST_PATH, "", onFaultyQueue(p.fault));
  EXPECT_EQ(run.exitStatus, 0);
  const std::vector<std::string> report = linesOf(run.output);
  // The sort test is cut short: up to there the report is a correct queue's.
  std::vector<::testing::Matcher<std::string>> expected = reportOfACorrectQueue();
  expected.resize(p.linesBefore);
  const auto before = static_cast<std::ptrdiff_t>(p.linesBefore);
  ASSERT_GE(report.size(), p.linesBefore + 5);
  EXPECT_THAT(std::vector<std::string>(report.begin(), report.begin() + before),
              ElementsAreArray(expected));
  EXPECT_THAT(std::vector<std::string>(report.begin() + before, report.begin() + before + 2),
              ElementsAre(p.errorLine, "         Sort Test failed.  0 of 25 possible points"));
  EXPECT_THAT(std::vector<std::string>(report.end() - 3, report.end()),
              ElementsAre(kFooter, scoreLine(55), kFooter));
  EXPECT_EQ(run.errors, "");
}

const FailingQueueProgram kFailingQueuePrograms[] = {
    // The first pop of the sort test aborts the process.
    {"Abort", Fault::kAbortsOnFullQueue, 18,
     "         ERROR: the queue crashed (Aborted) in the sort test"},
    // The sort test's 501st push runs out of memory.
    {"OutOfMemory", Fault::kOutOfMemoryOnFullQueue, 16,
     "         ERROR: the queue ran out of memory in the sort test"},
};

INSTANTIATE_TEST_SUITE_P(Failures, TestMeProgramOnAFailingQueue,
                         ::testing::ValuesIn(kFailingQueuePrograms),
                         [](const auto& info) { return std::string(info.param.name); });

// Each line of the report leaves as it is settled: while the sort test's
// first pop sleeps, every line before it can already be read from a pipe.
TEST(TestMeProgramOnASleepingQueue, HasWrittenEveryLineBeforeTheWait) {
  const RunOptions faulty = onFaultyQueue(Fault::kSleepsOnFullQueue);
  Conversation selftest(SELFTEST_PATH, faulty.arguments, faulty.environment);
  const std::string written = selftest.readUntil("         checking descending... \n");
  std::vector<::testing::Matcher<std::string>> expected = reportOfACorrectQueue();
  expected.resize(18);
  EXPECT_THAT(linesOf(written), ElementsAreArray(expected));
}

// A request that comes after the queue's process has answered and gone idle
// wakes it: the queue's output is still the queue's alone.
TEST(QueueServerSession, AnswersARequestThatComesLaterAndWritesNothingOfItsOwn) {
  QueueServer server({QUEUE_SERVER_PATH});
  // Waking is the rule here, not the clock, which a busy machine can outrun.
  RemoteQueue queue(server, roomyOnTheClock().unitLimits);
  queue.requestBatch({Call{Operation::kPush, 7, 0, false}, Call{Operation::kGetSize, 0, 0, false}});
  EXPECT_THAT(queue.answers(), ElementsAre(0, 1));  // A push answers 0.
  queue.requestBatch({Call{Operation::kPop, 0, 0, false}});
  EXPECT_THAT(queue.answers(), ElementsAre(7));
  queue.requestClose();
  queue.close();
  EXPECT_EQ(queue.outcome().ending, Ending::kFinished);
  EXPECT_EQ(queue.takeOutput().text, "");
}

}  // namespace
