// The self-test graded against queues with one fault each (FaultyQueue.cpp):
// every grading rule must withhold exactly its points and write exactly its
// lines.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "selftest/FaultyGrading.h"
#include "selftest/FaultyQueue.h"
#include "selftest/Report.h"

namespace {

using ::testing::Contains;
using ::testing::Each;
using ::testing::Ge;
using ::testing::Le;
using ::testing::Not;
using ::testing::StartsWith;
using ::testing::Truly;

// Lines of the report, by what they say.
const std::string kIsEmptyGood = "testMe() isEmpty() looks good.  +5 points";
const std::string kGetSizeGood = "testMe() getSize() looks good.  +10 points";
const std::string kNewNotEmpty =
    "testMe() ERROR: isEmpty() returned false on a new Priority Queue, when it should have "
    "returned true.";
const std::string kOneItemEmpty =
    "testMe() ERROR: isEmpty() returned true on a Priority Queue with one pushed item, when it "
    "should have returned false.";
const std::string kSizeNotTwo =
    "testMe() ERROR: getSize() did not return a value of 2 for a Priority Queue with two pushed "
    "items.";
const std::string kSizeNotOne =
    "testMe() ERROR: getSize() did not return a value of 1 for a Priority Queue with one item "
    "after a pop.";
const std::string kSizeNotZero =
    "testMe() ERROR: getSize() did not return a value of 0 for a Priority Queue with zero items "
    "after a pop.";
const std::string kPoppedNotEmpty =
    "testMe() ERROR: isEmpty() did not return a value of true for a Priority Queue with zero "
    "items after a pop.";
const std::string kPopANotOne =
    "testMe() testMe() ERROR: pop() did not return a value of 1 after a push(1).";
const std::string kPopAGood = "         Pop Test A looks good.  +5 of 5 possible points";
const std::string kPopBNotTwo =
    "testMe() ERROR: pop() did not return a value of 2 after a push(1), push(2), pop().";
const std::string kPopBGood = "         Pop Test B looks good.  +10 of 10 possible points";
const std::string kPopBFailed = "         Pop Test B failed.  0 of 10 possible points";
const std::string kPopCNotMinusOne =
    "testMe() ERROR: pop() did not return a value of -1 on an empty queue";
const std::string kPopCGood = "         Pop Test C looks good.  +5 of 5 possible points";
const std::string kPopCFailed = "         Pop Test C failed.  0 of 5 possible points";
const std::string kTooSoon = "         ERROR: isEmpty() returned true too soon. ";
const std::string kPushNGood = "         Push N/Pop N looks good.  +10 of 10 possible points";
const std::string kPushNFailed = "         Push N/Pop N failed.  0 of 10 possible points";
const std::string kStressGood = "         Stress Test looks good.  +10 of 10 possible points";
const std::string kStressFailed = "         Stress Test failed.  0 of 10 possible points";
const std::string kChecking = "         checking descending... ";
const std::string kRanOut = "         Error: sort test failed... ran out of values to pop";
const std::string kNotRemoving =
    "         Error: sort test failed... Your pop() does not appear to be removing values  ";
const std::string kSortError = "         Error: sort test failed";
const std::string kSortGood = "         Sort Test looks good.  +25 of 25 possible points";
const std::string kSortFailed = "         Sort Test failed.  0 of 25 possible points";

std::string pushSeekLine(int average) {
  return "           pushSeek Average = " + std::to_string(average) + " vs Nlog2(N) = 9965.78";
}

std::string popSeekLine(int average) {
  return "           popSeek Average = " + std::to_string(average) + " vs Nlog2(N) = 9965.78";
}

// The warning of a check of the first unit that passed with a queue whose
// first pop from 1 and 2 answers 1.
std::string firstPopWarning(const std::string& check) {
  return "         Warning: " + check +
         " got an answer no max priority queue gives: pop() returned 1, expected 2 (no points "
         "are taken for it)";
}

struct FaultCase {
  const char* name;
  Fault fault;
  int score;
  std::vector<std::string> lines;   // each written exactly once, in this order
  std::vector<std::string> absent;  // no line starts with any of these
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

class TestMeOnAFaultyQueue : public ::testing::TestWithParam<FaultCase> {};

TEST_P(TestMeOnAFaultyQueue, WithholdsItsPointsAndSaysWhy) {
  const FaultCase& c = GetParam();
  const std::vector<std::string> report = runTestMeWith(c.fault);
  auto searchFrom = report.begin();
  for (const std::string& line : c.lines) {
    EXPECT_EQ(std::count(report.begin(), report.end(), line), 1) << line;
    const auto found = std::find(searchFrom, report.end(), line);
    EXPECT_TRUE(found != report.end()) << "not after the line before it: " << line;
    searchFrom = found == report.end() ? searchFrom : found;
  }
  for (const std::string& prefix : c.absent) {
    EXPECT_THAT(report, Not(Contains(StartsWith(prefix))));
  }
  EXPECT_THAT(report, Contains(scoreLine(c.score)).Times(1));
}

const FaultCase kFaultCases[] = {
    {"PopAlwaysEmpty",
     Fault::kPopAlwaysEmpty,
     25,
     // Nothing is ever removed, so every size and emptiness check after a pop
     // fails; an empty answer removes nothing, so the stress count holds.
     {kSizeNotOne, kSizeNotZero, kPoppedNotEmpty, kPopANotOne, kPopBNotTwo, kPopBFailed, kPopCGood,
      kPushNGood, kStressGood, kChecking, kRanOut, popSeekLine(0), kNotRemoving, kSortFailed},
     {kIsEmptyGood, kGetSizeGood, kPopAGood, "         Pop Test A failed"}},
    {"EmptyTooSoon",
     Fault::kEmptyTooSoon,
     65,
     // Reported once, although the loop had two more pops to go.
     {kOneItemEmpty, kGetSizeGood, kTooSoon, kPushNFailed, kStressGood, kSortGood},
     {kIsEmptyGood}},
    {"NewQueueNotEmpty",
     Fault::kNewQueueNotEmpty,
     75,
     // Its wrong isEmpty() answers count against isEmpty() alone.
     {kNewNotEmpty, kGetSizeGood, kPushNGood, kStressGood, kSortGood},
     {kIsEmptyGood, kOneItemEmpty, kPoppedNotEmpty, "         Warning: getSize()"}},
    {"SizeOneOver",
     Fault::kSizeOneOver,
     35,
     // The sort test fails on its silent size check alone: it writes no error.
     {kSizeNotTwo, kSizeNotOne, kSizeNotZero, kIsEmptyGood, kStressFailed, kSortFailed},
     {kGetSizeGood, kSortError}},
    {"SizeOneShort",
     Fault::kSizeOneShort,
     35,
     {kSizeNotTwo, kSizeNotOne, kSizeNotZero, kIsEmptyGood, kStressFailed, kSortFailed},
     {kGetSizeGood, kSortError}},
    {"PopKeepsNode",
     Fault::kPopKeepsNode,
     30,
     // The values popped are right, so the pop tests pass; the sort test's
     // pops come back in order, but the queue is as full as before.
     {kSizeNotOne, kSizeNotZero, kPoppedNotEmpty, kPopAGood, kPopBGood, kPopCGood, kPushNGood,
      kStressFailed, kChecking, popSeekLine(0), kNotRemoving, kSortFailed},
     {kIsEmptyGood, kGetSizeGood, kRanOut}},
    {"PopSmallest",
     Fault::kPopSmallest,
     45,
     // With a single value held the smallest is the largest; ascending pops
     // break the order, and the break itself writes no line. Its first pop
     // from two values counts against both checks of their unit.
     {kIsEmptyGood, firstPopWarning("isEmpty()"), kGetSizeGood, firstPopWarning("getSize()"),
      kPopAGood, kPopBNotTwo, kPopBFailed, kStressGood, kSortFailed},
     {kSortError}},
    {"PopRemovesTwo",
     Fault::kPopRemovesTwo,
     25,
     // The queue runs dry halfway through the sort test and ends empty, yet
     // running out fails the test, and is reported once.
     {kSizeNotOne, kIsEmptyGood, kPopAGood, kPopBGood, kPopCGood, kTooSoon, kPushNFailed,
      kStressFailed, kChecking, kRanOut, popSeekLine(0), kSortFailed},
     {kGetSizeGood, kNotRemoving}},
    {"NoSeeks",
     Fault::kNoSeeks,
     80,
     // The seeks are reported, not graded.
     {pushSeekLine(0), kChecking, popSeekLine(0), kSortGood},
     {}},
    {"HugeSeekTotals",
     Fault::kHugeSeekTotals,
     80,
     // 3,000,000 seeks a push: the total outgrows 32 bits, its average does not.
     {pushSeekLine(3000000), kChecking, popSeekLine(1), kSortGood},
     {}},
    {"OddSeekTotals",
     Fault::kOddSeekTotals,
     80,
     // Totals of 5003 and 7001 over 1000 operations: the quotients are
     // truncated, not rounded or written as fractions.
     {pushSeekLine(5), kChecking, popSeekLine(7), kSortGood},
     {}},
};

INSTANTIATE_TEST_SUITE_P(Faults, TestMeOnAFaultyQueue, ::testing::ValuesIn(kFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The pops of a queue that runs dry: the report says so on a line of its own,
// between the line that starts the pops and the pop seek average.
class TestMeRunningDry : public ::testing::TestWithParam<Fault> {};

TEST_P(TestMeRunningDry, SaysSoBetweenTheCheckAndThePopSeekLine) {
  const std::vector<std::string> report = runTestMeWith(GetParam());
  const auto checking = std::find(report.begin(), report.end(), kChecking);
  ASSERT_GE(std::distance(checking, report.end()), 3) << "no descending check";
  EXPECT_EQ(checking[1], kRanOut);
  EXPECT_THAT(checking[2], StartsWith("           popSeek Average = "));
}

INSTANTIATE_TEST_SUITE_P(Faults, TestMeRunningDry,
                         ::testing::Values(Fault::kPopAlwaysEmpty, Fault::kPopRemovesTwo),
                         [](const auto& info) {
                           return info.param == Fault::kPopAlwaysEmpty ? "PopAlwaysEmpty"
                                                                       : "PopRemovesTwo";
                         });

// A getSize() that is off in either direction fails the stress test whatever
// the draws, and the count line shows both numbers.
struct SizeFault {
  const char* name;
  Fault fault;
  int offBy;
};

void PrintTo(const SizeFault& s, std::ostream* out) { *out << s.name; }

class TestMeOnAMiscountingQueue : public ::testing::TestWithParam<SizeFault> {};

TEST_P(TestMeOnAMiscountingQueue, StressCountLineShowsBothNumbers) {
  const std::regex countLine(
      "         ERROR: test count (-?[0-9]+) does not match mpq getSize\\(\\) of (-?[0-9]+)");
  const std::vector<std::string> report = runTestMeWith(GetParam().fault);
  const auto found = std::find_if(report.begin(), report.end(), [&](const std::string& line) {
    return std::regex_match(line, countLine);
  });
  ASSERT_NE(found, report.end()) << "no stress test count line";
  std::smatch numbers;
  std::regex_match(*found, numbers, countLine);
  EXPECT_EQ(std::stoi(numbers[2]), std::stoi(numbers[1]) + GetParam().offBy) << *found;
  EXPECT_EQ(found[1], kStressFailed);
}

INSTANTIATE_TEST_SUITE_P(Faults, TestMeOnAMiscountingQueue,
                         ::testing::Values(SizeFault{"OneOver", Fault::kSizeOneOver, 1},
                                           SizeFault{"OneShort", Fault::kSizeOneShort, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A pop on an empty queue that answers 0 fails Pop Test C. The stress test
// then takes each such 0 for a removal, so it passes only when its draws
// never pop an empty queue: the score follows its verdict.
TEST(TestMeOnEmptyPopAnswersZero, FailsPopTestC) {
  const std::vector<std::string> report = runTestMeWith(Fault::kEmptyPopAnswersZero);
  EXPECT_THAT(report, Contains(kPopCNotMinusOne).Times(1));
  EXPECT_THAT(report, Contains(kPopCFailed).Times(1));
  EXPECT_THAT(report, Not(Contains(kPopCGood)));
  const bool stressPassed = std::count(report.begin(), report.end(), kStressGood) == 1;
  EXPECT_NE(stressPassed, std::count(report.begin(), report.end(), kStressFailed) == 1);
  EXPECT_THAT(report, Contains(scoreLine(stressPassed ? 75 : 65)).Times(1));
}

// A draw of 0 is a push of 0, not a pop: a queue that drops push(0) fails
// the stress test with a seed that draws 0.
TEST(TestMeStressTest, PushesADrawOfZero) {
  const unsigned seed = seedWhere([](unsigned reading) {
    const std::vector<int> draws = stressDraws(reading);
    return std::find(draws.begin(), draws.end(), 0) != draws.end();
  });
  Grade grade;
  const std::vector<std::string> report = runGradingWith(Fault::kPushZeroIgnored, seed, grade);
  EXPECT_THAT(report, Contains(kStressFailed).Times(1));
  EXPECT_FALSE(grade.checks[static_cast<int>(Check::kStress)].passed);
}

// The seed given is the one both randomized units draw from, and the one
// the account records.
TEST(TestMeStressTest, DrawsFromTheSeedGiven) {
  Grade grade;
  runGradingWith(Fault::kNone, 77, grade);
  EXPECT_EQ(grade.seed, 77u);
  std::vector<int> expected;
  for (int draw : stressDraws(77)) {
    if (draw >= 0) {
      expected.push_back(draw);
    }
  }
  std::vector<int> pushed;
  for (const Call& call : grade.units[5].outcome.calls) {
    if (call.operation == Operation::kPush) {
      pushed.push_back(call.argument);
    }
  }
  EXPECT_EQ(pushed, expected);
  std::vector<int> sorted;
  for (const Call& call : grade.units[6].outcome.calls) {
    if (call.operation == Operation::kPush) {
      sorted.push_back(call.argument);
    }
  }
  EXPECT_EQ(sorted, sortDraws(77));
}

// A queue that stores nothing and pops its count answers 1000, 999, ... in
// the sort test: Push N/Pop N, the stress test and the sort test pass their
// own tests on it, though no max priority queue answers as it does. By
// default each keeps its points, with one warning naming the first answer
// that disagrees, and its smallest case; strict, each fails with an ERROR
// line instead. Either way the account names the answer.
struct ModelCase {
  const char* name;
  bool strict;
  int score;
  const char* before;  // how the first answer that disagrees is told: the line's start
  const char* after;   // and its end
  std::vector<std::string> settled;  // the three checks' verdicts, in order
};

void PrintTo(const ModelCase& c, std::ostream* out) { *out << c.name; }

class TestMeOnAQueueThatStoresNothing : public ::testing::TestWithParam<ModelCase> {};

TEST_P(TestMeOnAQueueThatStoresNothing, JudgesEveryAnswerAgainstTheModel) {
  const ModelCase& c = GetParam();
  constexpr unsigned kSeed = 2026;
  const std::vector<int> sorted = sortDraws(kSeed);
  const std::string largest = std::to_string(*std::max_element(sorted.begin(), sorted.end()));
  GradingOptions options;
  options.strict = c.strict;
  Grade grade;
  const std::vector<std::string> report =
      runGradingWith(Fault::kPopsItsSize, kSeed, grade, options);

  const std::string said = " got an answer no max priority queue gives: ";
  const std::string pushN =
      std::string(c.before) + "Push N/Pop N" + said + "pop() returned 10, expected 9" + c.after;
  const std::string stress = std::string(c.before) + "Stress Test" + said + "pop() returned ";
  const std::string sort = std::string(c.before) + "Sort Test" + said +
                           "pop() returned 1000, expected " + largest + c.after;
  EXPECT_THAT(report, Contains(pushN).Times(1));
  EXPECT_THAT(report, Contains(StartsWith(stress)).Times(1));
  EXPECT_THAT(report, Contains(sort).Times(1));
  // The line offset lines from the first that line matches; empty when
  // there is none.
  const auto beside = [&](const ::testing::Matcher<std::string>& line, int offset) {
    const auto found = std::find_if(report.begin(), report.end(),
                                    [&](const std::string& text) { return line.Matches(text); });
    const auto index = std::distance(report.begin(), found) + offset;
    return found == report.end() || index < 0 || index >= static_cast<std::ptrdiff_t>(report.size())
               ? std::string()
               : report[static_cast<std::size_t>(index)];
  };
  // Each check's line stands beside its verdict: after it by default, before
  // its failed line when strict.
  const int offset = c.strict ? 1 : -1;
  EXPECT_EQ(beside(pushN, offset), c.settled[0]);
  EXPECT_EQ(beside(StartsWith(stress), offset), c.settled[1]);
  EXPECT_EQ(beside(sort, offset), c.settled[2]);
  // The first six checks answered as a max priority queue does.
  for (const std::string& good : {kIsEmptyGood, kGetSizeGood, kPopAGood, kPopBGood, kPopCGood}) {
    EXPECT_THAT(report, Contains(good).Times(1));
  }
  EXPECT_THAT(
      report,
      Contains("         Smallest failing case: push(0), pop() returned 1, expected 0").Times(3));
  EXPECT_THAT(report, Contains(scoreLine(c.score)).Times(1));

  ASSERT_EQ(grade.model.size(), 3u);
  EXPECT_EQ(grade.model[0].check, Check::kPushNPopN);
  EXPECT_EQ(grade.model[0].answer, "pop() returned 10, expected 9");
  EXPECT_EQ(grade.model[1].check, Check::kStress);
  EXPECT_EQ(grade.model[2].check, Check::kSort);
  EXPECT_EQ(grade.model[2].answer, "pop() returned 1000, expected " + largest);
  const std::string account = accountOf(grade);
  EXPECT_TRUE(isAWholeAccount(account));
  EXPECT_THAT(account,
              ::testing::HasSubstr("\nmodel\t5\tpop() returned 10, expected 9\nmodel\t6\t"));
  EXPECT_THAT(account, ::testing::HasSubstr("\nmodel\t7\tpop() returned 1000, expected " + largest +
                                            "\nline\t"));
}

const ModelCase kModelCases[] = {
    {"ByDefault",
     false,
     80,
     "         Warning: ",
     " (no points are taken for it)",
     {kPushNGood, kStressGood, kSortGood}},
    {"Strict", true, 35, "         ERROR: ", "", {kPushNFailed, kStressFailed, kSortFailed}},
};

INSTANTIATE_TEST_SUITE_P(Model, TestMeOnAQueueThatStoresNothing, ::testing::ValuesIn(kModelCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A queue that fails otherwise in a replay than in its unit cannot have a
// case written that no unit saw: Pop Test B's pop() aborts, and every
// replay's second push() aborts instead, so that the case is the unit's own
// calls.
TEST(TestMeOnAQueueThatReplaysOtherwise, WritesOnlyACaseThatFailsAsTheUnitDid) {
  const std::vector<std::string> report = runTestMeWith(Fault::kAbortsOtherwiseInReplays);
  const auto unit = std::find(report.begin(), report.end(),
                              "         ERROR: the queue crashed (Aborted) in Pop Test B");
  ASSERT_GE(std::distance(unit, report.end()), 3);
  EXPECT_EQ(unit[1], kPopBFailed);
  EXPECT_EQ(unit[2],
            "         Smallest failing case: push(1), push(2), pop() crashed (Aborted) (not fully "
            "reduced)");
}

// The stress test draws 2 * (rand() mod 1000) - 1000: it pushes the even
// values from 0 to 998, and about as often as it pops.
TEST(TestMeStressTest, PushesEvenValuesBelowAThousandHalfTheTime) {
  Grade grade;
  runGradingWith(Fault::kNone, 2026, grade);
  ASSERT_EQ(grade.units.size(), 7u);
  const UnitResult& stress = grade.units[5];
  ASSERT_EQ(stress.name, "the stress test");
  std::vector<int> pushed;
  for (const Call& call : stress.outcome.calls) {
    if (call.operation == Operation::kPush) {
      pushed.push_back(call.argument);
    }
  }
  EXPECT_THAT(pushed, Each(Truly([](int value) { return value % 2 == 0; })));
  EXPECT_THAT(pushed, Each(Ge(0)));
  EXPECT_THAT(pushed, Each(Le(998)));
  // The pushes are binomial(1000, 1/2): 500 +- 15.8. These bounds are more
  // than six deviations out; a push share of 3/4 lands far outside them.
  EXPECT_THAT(pushed.size(), Ge(400u));
  EXPECT_THAT(pushed.size(), Le(600u));
}

}  // namespace
