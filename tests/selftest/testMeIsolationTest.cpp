// The self-test graded against queues that crash, hang, throw, exit, exhaust
// memory or leak (FaultyQueue.cpp): each costs only the unit it happens in,
// the report says what happened and where, and shows the smallest case.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <iostream>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "selftest/FaultyGrading.h"
#include "selftest/FaultyQueue.h"
#include "selftest/Report.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Not;
using ::testing::StartsWith;

const std::string kBanner = "        TESTING HW";
const std::string kHeadA = "testMe() Pop Test A: Testing push(1), pop() with new queue...";
const std::string kHeadB = "testMe() Pop Test B: Testing push(1), push(2),pop() with new queue...";
const std::string kHeadC = "testMe() Pop Test C: Testing pop() on empty queue == -1...";
const std::string kHeadPushN =
    "testMe() Push N/Pop N: Testing N pushes and N pops with new queue...";
const std::string kHeadStress = "testMe() Stress test: Pushing and Popping randomly 1000  times...";
const std::string kHeadSort =
    "testMe() Sort test: Pushing 1000  times, then popping 1000 times.. should produce a "
    "descending sorted list... ";
const std::string kFooter(59, '-');

const std::string kPopBGood = "         Pop Test B looks good.  +10 of 10 possible points";
const std::string kPopBFailed = "         Pop Test B failed.  0 of 10 possible points";
const std::string kPopCFailed = "         Pop Test C failed.  0 of 5 possible points";
const std::string kPushNGood = "         Push N/Pop N looks good.  +10 of 10 possible points";
const std::string kSortGood = "         Sort Test looks good.  +25 of 25 possible points";
const std::string kPushNFailed = "         Push N/Pop N failed.  0 of 10 possible points";
const std::string kStressGood = "         Stress Test looks good.  +10 of 10 possible points";
const std::string kStressFailed = "         Stress Test failed.  0 of 10 possible points";
const std::string kSortFailed = "         Sort Test failed.  0 of 25 possible points";

// How long a shrinking candidate may run before it counts as hanging, as the
// README gives it.
const std::string kReplayLimit = limits::kSanitized ? "0.4 s" : "0.1 s";

std::string error(const std::string& what) { return "         ERROR: the queue " + what; }
std::string smallest(const std::string& text) { return "         Smallest failing case: " + text; }

// count calls of push(0), and then the rest, as a case writes them: a run of
// one call once, with its count.
std::string pushesOfZero(int count, const std::string& then) {
  return "push(0) \u00d7" + std::to_string(count) + ", " + then;
}

// A seed with which the stress test pops an empty queue at once and ends with
// values held, and the sort test pushes no value twice: what the cases below
// expect of the draws. (The stress test's 500 or so pushes of 500 values
// always push some value twice.)
unsigned knownSeed() {
  static const unsigned seed = seedWhere([](unsigned reading) {
    const std::vector<int> stress = stressDraws(reading);
    int held = 0;
    for (int draw : stress) {
      held += draw >= 0 ? 1 : held > 0 ? -1 : 0;
    }
    const std::vector<int> sort = sortDraws(reading);
    return stress[0] < 0 && held > 0 &&
           std::set<int>(sort.begin(), sort.end()).size() == sort.size();
  });
  return seed;
}

// The limits a case is graded within: the shipped ones, or those with the
// clock made roomy, for a rule about CPU time or a case's shrinking that a
// busy machine must not break.
enum class Clock { kAsShipped, kRoomy };

GradingOptions limitsOf(Clock clock) {
  return clock == Clock::kRoomy ? roomyOnTheClock() : GradingOptions{};
}

struct IsolationCase {
  const char* name;
  Fault fault;
  int score;
  // Found in this order (each after the one before it): a unit's heading, the
  // lines the fault writes in it, and the heading of the unit after it.
  std::vector<std::string> inOrder;
  std::vector<std::string> absent;  // no line starts with any of these
  Clock clock = Clock::kAsShipped;
};

void PrintTo(const IsolationCase& c, std::ostream* out) { *out << c.name; }

class TestMeOnABrokenQueue : public ::testing::TestWithParam<IsolationCase> {};

TEST_P(TestMeOnABrokenQueue, WritesTheWholeReportAndSaysWhatHappenedWhere) {
  const IsolationCase& c = GetParam();
  Grade grade;
  const std::vector<std::string> report =
      runGradingWith(c.fault, knownSeed(), grade, limitsOf(c.clock));
  std::string whole;
  for (const std::string& line : report) {
    whole += (line.size() > 200 ? line.substr(0, 100) + " ... " + line.substr(line.size() - 100)
                                : line) +
             "\n";
  }
  SCOPED_TRACE("the report:\n" + whole);
  auto from = report.begin();
  for (const std::string& line : c.inOrder) {
    const auto found = std::find(from, report.end(), line);
    EXPECT_TRUE(found != report.end()) << "missing, or out of order: " << line;
    from = found == report.end() ? from : found + 1;
  }
  for (const std::string& prefix : c.absent) {
    EXPECT_THAT(report, Not(Contains(StartsWith(prefix))));
  }
  ASSERT_GE(report.size(), 3u);
  EXPECT_THAT(std::vector<std::string>(report.end() - 3, report.end()),
              ElementsAreArray({kFooter, scoreLine(c.score), kFooter}));
  EXPECT_EQ(grade.totalScore, c.score);
}

const IsolationCase kIsolationCases[] = {
    {"CrashInACall",
     Fault::kPopNullHeadOnEmpty,
     65,
     // What the queue wrote is marked as its own, on a line of its own.
     {kHeadC, "         queue| reading head->next",
      error("crashed (Segmentation fault) in Pop Test C"), kPopCFailed,
      smallest("pop() crashed (Segmentation fault)"), kHeadPushN, kHeadStress,
      error("crashed (Segmentation fault) in the stress test"), kStressFailed,
      smallest("pop() crashed (Segmentation fault)"), kHeadSort},
     {}},
    {"CrashInTheDestructor",
     Fault::kDestructorFreesTwice,
     80,
     // After the verdict: the points stand, and no failed line follows.
     {kHeadB, kPopBGood, error("crashed (Aborted) in Pop Test B, when its queue was destroyed"),
      smallest("push(0), then destroying the queue crashed (Aborted)"), kHeadC, kHeadStress,
      kStressGood, error("crashed (Aborted) in the stress test, when its queue was destroyed")},
     {kPopBFailed, kStressFailed}},
    {"HangOnEqualValues",
     Fault::kPushHangsOnEqual,
     70,
     {kHeadStress, error("did not finish within 2 s in the stress test"), kStressFailed,
      smallest("push(0), push(0) did not finish within " + kReplayLimit), kHeadSort},
     {},
     Clock::kRoomy},
    {"EveryPushHangs",
     Fault::kPushHangs,
     5,
     {kBanner, error("did not finish within 2 s in the isEmpty() and getSize() checks"),
      smallest("push(0) did not finish within " + kReplayLimit), kHeadA,
      error("did not finish within 2 s in Pop Test A"), kHeadC,
      "         Pop Test C looks good.  +5 of 5 possible points", kHeadSort,
      error("did not finish within 2 s in the sort test"), kSortFailed},
     {},
     Clock::kRoomy},
    {"SleepsInPop",
     Fault::kPopSleepsOnEmpty,
     65,
     {kHeadC, error("did not finish within 10 s in Pop Test C"), kPopCFailed,
      smallest("pop() did not finish within 2 s"), kHeadPushN, kHeadStress,
      error("did not finish within 10 s in the stress test"), kStressFailed,
      smallest("pop() did not finish within 2 s"), kHeadSort},
     {}},
    {"ThrowsAStandardException",
     Fault::kPopThrowsOnEmpty,
     65,
     {kHeadC, error("threw std::out_of_range (pop() on an empty queue) in Pop Test C"), kPopCFailed,
      smallest("pop() threw std::out_of_range (pop() on an empty queue)"), kHeadPushN, kHeadStress,
      error("threw std::out_of_range (pop() on an empty queue) in the stress test"), kStressFailed},
     {}},
    {"ThrowsAnInt",
     Fault::kPushThrowsInt,
     10,
     {kBanner, error("threw int in the isEmpty() and getSize() checks"),
      smallest("push(0), push(0) threw int"), kHeadA, kHeadB, error("threw int in Pop Test B"),
      kPopBFailed, kHeadC, kHeadPushN, error("threw int in Push N/Pop N"), kPushNFailed,
      kHeadStress, kHeadSort, error("threw int in the sort test"), kSortFailed},
     {"testMe() isEmpty() looks good", "testMe() getSize() looks good"}},
    {"ExitsInPop",
     Fault::kPopExits,
     0,
     {kBanner, error("ended the program (exit status 0) in the isEmpty() and getSize() checks"),
      smallest("pop() ended the program (exit status 0)"), kHeadA,
      error("ended the program (exit status 0) in Pop Test A"), kHeadB,
      error("ended the program (exit status 0) in Pop Test B"), kPopBFailed, kHeadSort,
      error("ended the program (exit status 0) in the sort test"), kSortFailed},
     {}},
    // exit(-1) ends a process with the status the kernel keeps: 255.
    {"ExitsWithMinusOne",
     Fault::kPopExitsMinusOne,
     0,
     {kBanner, error("ended the program (exit status 255) in the isEmpty() and getSize() checks"),
      smallest("pop() ended the program (exit status 255)"), kHeadA,
      error("ended the program (exit status 255) in Pop Test A"), kHeadSort,
      error("ended the program (exit status 255) in the sort test"), kSortFailed},
     {"         ERROR: the queue ended the program (exit status -1)"}},
    {"RunawayAllocation",
     Fault::kPushAllocatesForEver,
     5,
     {kBanner, error("ran out of memory in the isEmpty() and getSize() checks"),
      smallest("push(0) ran out of memory"), kHeadA, error("ran out of memory in Pop Test A"),
      kHeadC, "         Pop Test C looks good.  +5 of 5 possible points", kHeadPushN,
      error("ran out of memory in Push N/Pop N"), kPushNFailed},
     {}},
    // The cap is 1 GiB of what operator new holds, whatever the address space
    // would allow...
    {"OverTheMemoryCap",
     Fault::kPushTakes1100MiB,
     5,
     {kBanner, error("ran out of memory in the isEmpty() and getSize() checks"),
      smallest("push(0) ran out of memory"), kHeadA},
     {}},
    {"UnderTheMemoryCap", Fault::kPushTakes900MiB, 80, {}, {"         ERROR", "         Smallest"}},
    // ...to the byte: 1 MiB past it is too much...
    {"JustOverTheMemoryCap",
     Fault::kPushTakesJustOverTheCap,
     5,
     {kBanner, error("ran out of memory in the isEmpty() and getSize() checks"),
      smallest("push(0) ran out of memory"), kHeadA},
     {}},
    // ...and it is counted beyond what the server held before the queue was
    // made, which is none of the queue's.
    {"UnderTheCapBeyondWhatTheServerHolds",
     Fault::kHoldsThenTakesUnderTheCap,
     80,
     {},
     {"         ERROR", "         Smallest"}},
    // ...and malloc() runs out at the address-space limit above it (where a
    // sanitizer's allocator ends the process instead of answering null).
    {"RunawayMalloc",
     Fault::kPushMallocsForEver,
     5,
     {kBanner,
      error(std::string(limits::kSanitized ? "crashed (Aborted)" : "ran out of memory") +
            " in the isEmpty() and getSize() checks"),
      kHeadA},
     {}},
    {"RunawayRecursion",
     Fault::kGetSizeRecursesForEver,
     30,
     {kBanner, error("crashed (Segmentation fault) in the isEmpty() and getSize() checks"),
      smallest("getSize() crashed (Segmentation fault)"), kHeadA, kHeadStress,
      error("crashed (Segmentation fault) in the stress test"), kStressFailed},
     {}},
    {"DestructorLeaks",
     Fault::kDestructorLeaks,
     80,
     {kHeadB, kPopBGood,
      "         Warning: the queue did not free 1 of its allocations (no points are taken for "
      "it)",
      smallest("push(0), then destroying the queue left 1 allocation unfreed"), kHeadC},
     {kPopBFailed}},
    {"WrongPop",
     Fault::kPopSmallest,
     45,
     {kHeadB, kPopBFailed, smallest("push(0), push(1), pop() returned 0, expected 1"), kHeadC},
     {"         ERROR: the queue"}},
    {"WrongGetSize",
     Fault::kPopKeepsSize,
     60,
     {kBanner, smallest("push(0), pop(), getSize() returned 1, expected 0"), kHeadA},
     {"         ERROR: the queue"}},
    {"WrongIsEmpty",
     Fault::kNewQueueNotEmpty,
     75,
     {kBanner, smallest("isEmpty() returned false, expected true"), kHeadA},
     {"         ERROR: the queue"}},
    {"WrongEmptyPop",
     Fault::kEmptyPopAnswersZero,
     65,
     // The stress test fails on its count, but the first wrong answer is
     // what is shrunk.
     {kHeadC, kPopCFailed, smallest("pop() returned 0, expected -1"), kHeadPushN, kHeadStress,
      kStressFailed, smallest("pop() returned 0, expected -1"), kHeadSort},
     {}},
    {"SizeCappedAt200",
     Fault::kSizeCappedAt200,
     55,
     {kHeadSort, kSortFailed, smallest(pushesOfZero(201, "getSize() returned 200, expected 201"))},
     {}},
    {"AbortOnAFullQueue",
     Fault::kAbortsOnFullQueue,
     55,
     {kHeadSort, "         checking descending... ", error("crashed (Aborted) in the sort test"),
      kSortFailed, smallest(pushesOfZero(1000, "pop() crashed (Aborted)"))},
     {"         Done with sort test"},
     Clock::kRoomy},
    // What the allocation counter counts: a delete of a null pointer frees
    // nothing...
    {"DeletesANullPointer",
     Fault::kLeaksAndDeletesNull,
     80,
     {kHeadB, kPopBGood,
      "         Warning: the queue did not free 1 of its allocations (no points are taken for "
      "it)"},
     {"         ERROR"}},
    // ...an array deleted with the sized operator delete[] is freed...
    {"DeletesArrays", Fault::kArraysOnTheSide, 80, {}, {"         ERROR", "         Warning"}},
    // ...and what was freed counts no longer against the memory cap.
    {"Churns100MiB", Fault::kChurns100MiB, 80, {}, {"         ERROR", "         Warning"}},
    // A queue that ignores the CPU limit's signals is stopped all the same,
    // and the limit it ran into is named.
    {"IgnoresTheCpuLimit",
     Fault::kSpinsIgnoringCpuLimits,
     55,
     {kHeadSort, error("did not finish within 2 s in the sort test"), kSortFailed},
     {},
     Clock::kRoomy},
    // SIGPROF ignored alone leaves SIGXCPU, the CPU limit's too.
    {"IgnoresSigprofAlone",
     Fault::kSpinsIgnoringSigprof,
     55,
     {kHeadSort, error("did not finish within 2 s in the sort test"), kSortFailed},
     {"         ERROR: the queue crashed"},
     Clock::kRoomy},
    // 2.5 s of CPU time is past the 2 s a unit has, though the queue would
    // finish (Needs2500MsOfCpu below).
    {"Needs2500MsOfCpu",
     Fault::kSpins2500MsOfCpu,
     55,
     {kHeadSort, error("did not finish within 2 s in the sort test"), kSortFailed},
     {},
     Clock::kRoomy},
    // A thrown std::string is named as the source names it.
    {"ThrowsAString",
     Fault::kPushThrowsString,
     10,
     {kBanner, error("threw std::string in the isEmpty() and getSize() checks"),
      smallest("push(0), push(0) threw std::string"), kHeadB,
      error("threw std::string in Pop Test B")},
     {}},
    // A queue that takes its server down breaks off its own units; the
    // others run again on a new server.
    {"KillsItsServer",
     Fault::kEmptyPopKillsTheServer,
     65,
     {kHeadC, "         ERROR: the queue's process broke off the exchange in Pop Test C",
      kPopCFailed, kHeadPushN, kPushNGood, kHeadStress,
      "         ERROR: the queue's process broke off the exchange in the stress test",
      kStressFailed, kHeadSort, kSortGood},
     {"         Smallest"}},
    // What a queue writes before the server's main() is its output, not a
    // reply: shown as its own, and the grading goes on.
    {"WritesBeforeMain",
     Fault::kWritesBeforeMain,
     80,
     {kBanner, "         queue| check?0?isEmpty()?5?5?1?0", "         queue| total?80", kHeadA},
     {"         ERROR"}},
    // Bytes that are not UTF-8, control characters (C0 and C1) and the line
    // and paragraph separators show as '?', one for each character; other
    // UTF-8 shows as it is.
    {"PrintsOddBytes",
     Fault::kPrintsOddBytes,
     80,
     {kHeadC, "         queue| ? \u00d7 ?[2J ? ? \u00a0 ? ? \u2027 ?",
      "         Pop Test C looks good.  +5 of 5 possible points"},
     {"         ERROR"}},
    {"PrintsReportLines",
     Fault::kPrintsReportLines,
     45,
     // Lines the queue prints earn nothing, and show as its own.
     {kHeadB, "         queue| " + kPopBGood, kPopBFailed},
     {kPopBGood, scoreLine(80)}},
};

INSTANTIATE_TEST_SUITE_P(Faults, TestMeOnABrokenQueue, ::testing::ValuesIn(kIsolationCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A unit shows at most 64 KiB of what its queue wrote, then says how many
// bytes it left out: every byte written is either shown or counted, however
// the server's own cap cut the lines. The sort test's 1000 pushes write
// 100,000 bytes; the stress test's fewer than 64 KiB are all shown.
TEST(TestMeOnAFloodingQueue, ShowsAtMost64KiBOfAUnitsOutputAndCountsTheRest) {
  Grade grade;
  const std::vector<std::string> report = runGradingWith(Fault::kFloodsOutput, knownSeed(), grade);
  EXPECT_EQ(grade.totalScore, 80);
  const std::string mark = "         queue| ";
  const std::string flood = mark + std::string(99, 'x');
  const auto sort = std::find(report.begin(), report.end(), kHeadSort);
  ASSERT_NE(sort, report.end());
  std::size_t shownLines = 0;
  std::size_t shownBytes = 0;
  std::vector<std::string> leftOut;
  for (auto line = sort; line != report.end(); ++line) {
    if (line->rfind(mark + "(", 0) == 0) {
      leftOut.push_back(*line);
    } else if (line->rfind(mark, 0) == 0) {
      EXPECT_EQ(*line, flood);
      ++shownLines;
      shownBytes += line->size();
    }
  }
  EXPECT_LE(shownBytes, std::size_t{64} << 10);
  EXPECT_GT(shownLines, 500u);
  EXPECT_THAT(leftOut, ElementsAre(mark + "(" + std::to_string(100 * (1000 - shownLines)) +
                                   " more bytes of output left out)"));
  const auto stress = std::find(report.begin(), report.end(), kHeadStress);
  ASSERT_NE(stress, report.end());
  EXPECT_TRUE(std::none_of(
      stress, sort, [&](const std::string& line) { return line.rfind(mark + "(", 0) == 0; }));
}

// A file that does not exist yet, named to the faults that act the first time
// only (kOnceVariable) for as long as this lives.
class OnceFile {
 public:
  OnceFile()
      : path(::testing::TempDir() + "maxpq-once-" + std::to_string(getpid()) + "-" +
             std::to_string(++made)) {
    unlink(path.c_str());
    setenv(kOnceVariable, path.c_str(), 1);
  }
  ~OnceFile() {
    unsetenv(kOnceVariable);
    unlink(path.c_str());
  }
  OnceFile(const OnceFile&) = delete;
  OnceFile& operator=(const OnceFile&) = delete;

 private:
  static inline int made = 0;
  std::string path;
};

// The lines from the heading given to the next heading, or to the footer.
std::vector<std::string> sectionOf(const std::vector<std::string>& report,
                                   const std::string& heading) {
  const auto begin = std::find(report.begin(), report.end(), heading);
  const auto end = std::find_if(
      begin == report.end() ? begin : begin + 1, report.end(),
      [](const std::string& line) { return line.rfind("testMe() ", 0) == 0 || line == kFooter; });
  return std::vector<std::string>(begin, end);
}

// A unit that had answers when its server died is not run again: what its
// queue did there stands. Here the sort test's pushes were answered before
// its first pop took the server down, and a second server would have let it
// pass.
TEST(TestMeOnAQueueThatKillsItsServer, DoesNotRunAUnitWithAnswersAgain) {
  const OnceFile once;
  Grade grade;
  const std::vector<std::string> report =
      runGradingWith(Fault::kFullPopKillsServerOnce, knownSeed(), grade);
  EXPECT_THAT(sectionOf(report, kHeadSort),
              ElementsAre(kHeadSort, StartsWith("           pushSeek Average = "),
                          "         checking descending... ",
                          "         ERROR: the queue's process broke off the exchange in the sort "
                          "test",
                          kSortFailed));
  EXPECT_FALSE(grade.checks[static_cast<int>(Check::kSort)].passed);
}

// A server slow to say hello is waited for as long as a unit; past that the
// judge gives up on it with a message of its own, and the units run on a new
// one. Either way the queue is graded in full.
struct SlowStart {
  const char* name;
  Fault fault;
  std::string errors;  // What the judge writes on standard error.
};

void PrintTo(const SlowStart& c, std::ostream* out) { *out << c.name; }

class TestMeOnASlowServer : public ::testing::TestWithParam<SlowStart> {};

TEST_P(TestMeOnASlowServer, WaitsWithinItsPatienceAndSaysSoPastIt) {
  const OnceFile once;
  std::ostringstream errors;
  std::streambuf* const before = std::cerr.rdbuf(errors.rdbuf());
  Grade grade;
  const std::vector<std::string> report = runGradingWith(GetParam().fault, knownSeed(), grade);
  std::cerr.rdbuf(before);
  EXPECT_EQ(errors.str(), GetParam().errors);
  EXPECT_THAT(report, Contains(scoreLine(80)).Times(1));
  EXPECT_EQ(grade.totalScore, 80);
}

INSTANTIATE_TEST_SUITE_P(
    Starts, TestMeOnASlowServer,
    ::testing::Values(SlowStart{"WithinItsPatience", Fault::kSlowToStart, ""},
                      SlowStart{"PastItsPatience", Fault::kFarTooSlowToStartOnce,
                                "maxpq-selftest: the queue server ended before it was ready\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The queue that needs 2.5 s of CPU time finishes when it has them: it is
// the 2 s limit that stops it in Needs2500MsOfCpu.
TEST(TestMeOnASlowQueue, FinishesWithinALimitOfItsOwn) {
  GradingOptions options = roomyOnTheClock();
  options.unitLimits.cpuMilliseconds = 2 * limits::kUnitCpuMilliseconds;
  Grade grade;
  const std::vector<std::string> report =
      runGradingWith(Fault::kSpins2500MsOfCpu, knownSeed(), grade, options);
  EXPECT_THAT(report, Contains(kSortGood).Times(1));
  EXPECT_EQ(grade.totalScore, 80);
}

// The server keeps 64 KiB of what one call writes, in the one reply that
// carries it, and counts the rest: Pop Test C's one pop writes 100,000 bytes,
// and the unit shows what fits of them and counts every byte it does not.
TEST(TestMeOnAFloodingQueue, KeepsOneCallsOutputWithinTheCapOfItsReply) {
  Grade grade;
  const std::vector<std::string> report =
      runGradingWith(Fault::kEmptyPopWrites100000Bytes, knownSeed(), grade);
  const std::string mark = "         queue| ";
  const std::vector<std::string> popC = sectionOf(report, kHeadC);
  std::size_t shownLines = 0;
  std::size_t shownBytes = 0;
  std::vector<std::string> others;
  for (const std::string& line : popC) {
    if (line == mark + std::string(99, 'y')) {
      ++shownLines;
      shownBytes += line.size();
    } else {
      others.push_back(line);
    }
  }
  EXPECT_LE(shownBytes, std::size_t{limits::kOutputKept});
  EXPECT_GT(shownBytes + mark.size() + 99, std::size_t{limits::kOutputKept});
  EXPECT_THAT(others,
              ElementsAre(kHeadC, "         Pop Test C looks good.  +5 of 5 possible points",
                          mark + "(" + std::to_string(100000 - 100 * shownLines) +
                              " more bytes of output left out)"));
  EXPECT_EQ(grade.totalScore, 80);
}

}  // namespace
