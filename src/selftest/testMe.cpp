#include "testMe.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Grading.h"
#include "RecordedQueue.h"

// Each unit runs in a process of its own on a queue of its own, so one fault
// cannot spill into the units after it. A unit writes its lines through the
// report channel, and settles each of its checks with a verdict line.

namespace {

struct UnitContext {
  CallLog& log;
  ReportChannel& report;
  std::time_t (*clock)(std::time_t*);
};

int checkId(Check check) { return static_cast<int>(check); }

void passed(UnitContext& unit, Check check, const char* name, int points) {
  std::ostringstream line;
  line << "         " << name << " looks good.  +" << points << " of " << points
       << " possible points";
  unit.report.verdict(checkId(check), points, line.str());
}

void failed(UnitContext& unit, Check check, const char* failedLine) {
  unit.report.verdict(checkId(check), 0, failedLine);
}

void reseedFromClock(UnitContext& unit) { std::srand(static_cast<unsigned>(unit.clock(nullptr))); }

// 5 points for isEmpty() and 10 for getSize(), each withheld by any of its
// findings; every finding is reported, none stops the section.
void checkIsEmptyAndGetSize(UnitContext& unit) {
  bool isEmptyOk = true;
  bool getSizeOk = true;
  RecordedQueue mpq(unit.log);

  if (!mpq.isEmpty()) {
    unit.report.line(
        "testMe() ERROR: isEmpty() returned false on a new Priority Queue, when it should have "
        "returned true.");
    isEmptyOk = false;
  }
  mpq.push(1);
  if (mpq.isEmpty()) {
    unit.report.line(
        "testMe() ERROR: isEmpty() returned true on a Priority Queue with one pushed item, when "
        "it should have returned false.");
    isEmptyOk = false;
  }
  mpq.push(2);
  if (mpq.getSize() != 2) {
    unit.report.line(
        "testMe() ERROR: getSize() did not return a value of 2 for a Priority Queue with two "
        "pushed items.");
    getSizeOk = false;
  }
  mpq.pop();
  if (mpq.getSize() != 1) {
    unit.report.line(
        "testMe() ERROR: getSize() did not return a value of 1 for a Priority Queue with one item "
        "after a pop.");
    getSizeOk = false;
  }
  mpq.pop();
  if (mpq.getSize() != 0) {
    unit.report.line(
        "testMe() ERROR: getSize() did not return a value of 0 for a Priority Queue with zero "
        "items after a pop.");
    getSizeOk = false;
  }
  if (!mpq.isEmpty()) {
    unit.report.line(
        "testMe() ERROR: isEmpty() did not return a value of true for a Priority Queue with zero "
        "items after a pop.");
    isEmptyOk = false;
  }

  // Neither check has a line of its own for a failure: its findings say it.
  if (isEmptyOk) {
    unit.report.verdict(checkId(Check::kIsEmpty), 5, "testMe() isEmpty() looks good.  +5 points");
  } else {
    unit.report.verdict(checkId(Check::kIsEmpty), 0, "");
  }
  if (getSizeOk) {
    unit.report.verdict(checkId(Check::kGetSize), 10, "testMe() getSize() looks good.  +10 points");
  } else {
    unit.report.verdict(checkId(Check::kGetSize), 0, "");
  }
}

void popTestA(UnitContext& unit) {
  unit.report.line("testMe() Pop Test A: Testing push(1), pop() with new queue...");
  RecordedQueue mpq(unit.log);
  mpq.push(1);
  const int num = mpq.pop();
  if (num != 1) {
    // The error line is this check's whole failure report.
    failed(unit, Check::kPopTestA,
           "testMe() testMe() ERROR: pop() did not return a value of 1 after a push(1).");
    return;
  }
  passed(unit, Check::kPopTestA, "Pop Test A", 5);
}

void popTestB(UnitContext& unit) {
  unit.report.line("testMe() Pop Test B: Testing push(1), push(2),pop() with new queue...");
  RecordedQueue mpq(unit.log);
  mpq.push(1);
  mpq.push(2);
  const int num = mpq.pop();
  if (num != 2) {
    unit.report.line(
        "testMe() ERROR: pop() did not return a value of 2 after a push(1), push(2), pop().");
    failed(unit, Check::kPopTestB, "         Pop Test B failed.  0 of 10 possible points");
    return;
  }
  passed(unit, Check::kPopTestB, "Pop Test B", 10);
}

void popTestC(UnitContext& unit) {
  unit.report.line("testMe() Pop Test C: Testing pop() on empty queue == -1...");
  RecordedQueue mpq(unit.log);
  const int num = mpq.pop();
  if (num != -1) {
    unit.report.line("testMe() ERROR: pop() did not return a value of -1 on an empty queue");
    failed(unit, Check::kPopTestC, "         Pop Test C failed.  0 of 5 possible points");
    return;
  }
  passed(unit, Check::kPopTestC, "Pop Test C", 5);
}

void pushNPopN(UnitContext& unit) {
  unit.report.line("testMe() Push N/Pop N: Testing N pushes and N pops with new queue...");
  RecordedQueue mpq(unit.log);
  bool finishedOk = true;
  const int maxCount = 10;
  for (int value = 0; value < maxCount; ++value) {
    mpq.push(value);
  }
  for (int i = 0; i < maxCount; ++i) {
    if (mpq.isEmpty()) {
      unit.report.line("         ERROR: isEmpty() returned true too soon. ");
      finishedOk = false;
      break;
    }
    mpq.pop();
  }
  if (finishedOk) {
    passed(unit, Check::kPushNPopN, "Push N/Pop N", 10);
  } else {
    failed(unit, Check::kPushNPopN, "         Push N/Pop N failed.  0 of 10 possible points");
  }
}

// Random pushes and pops, keeping a count of our own to hold getSize() to.
void stressTest(UnitContext& unit) {
  const int maxCount = 1000;
  std::ostringstream heading;
  heading << "testMe() Stress test: Pushing and Popping randomly " << maxCount << "  times...";
  unit.report.line(heading.str());
  RecordedQueue mpq(unit.log);
  reseedFromClock(unit);
  int myCount = 0;
  for (int i = 0; i < maxCount; ++i) {
    const int rnum = 2 * (std::rand() % 1000) - 1000;
    if (rnum >= 0) {
      mpq.push(rnum);
      ++myCount;
    } else if (mpq.pop() >= 0) {
      --myCount;  // The -1 of an empty queue removed nothing.
    }
  }
  if (myCount != mpq.getSize()) {
    std::ostringstream count;
    count << "         ERROR: test count " << myCount << " does not match mpq getSize() of "
          << mpq.getSize();
    unit.report.line(count.str());
    failed(unit, Check::kStress, "         Stress Test failed.  0 of 10 possible points");
    return;
  }
  passed(unit, Check::kStress, "Stress Test", 10);
}

std::string seekLine(const char* name, std::int64_t seeks, int maxCount, double nLog2N) {
  std::ostringstream line;
  line << "           " << name << " Average = " << seeks / maxCount << " vs Nlog2(N) = " << nLog2N;
  return line.str();
}

// Pushes random values and expects the pops to come back in descending order,
// reporting the average seeks per operation beside N*log2(N).
void sortTest(UnitContext& unit) {
  const int maxCount = 1000;
  std::ostringstream heading;
  heading << "testMe() Sort test: Pushing " << maxCount << "  times, then popping " << maxCount
          << " times.. should produce a descending sorted list... ";
  unit.report.line(heading.str());
  RecordedQueue mpq(unit.log);
  bool isDescending = true;
  reseedFromClock(unit);

  for (int myCount = 1; myCount <= maxCount; ++myCount) {
    mpq.push(std::rand());
    if (mpq.getSize() != myCount) {
      isDescending = false;  // A queue that miscounts cannot pass, though nothing is said.
    }
  }
  const double nLog2N = maxCount * std::log(maxCount) / std::log(2.0);
  unit.report.line(seekLine("pushSeek", mpq.pushSeeks(), maxCount, nLog2N));

  int lastValue = std::numeric_limits<int>::max();
  unit.report.line("         checking descending... ");
  for (int i = 0; i < maxCount; ++i) {
    const int popValue = mpq.pop();
    if (popValue < 0) {
      unit.report.line("         Error: sort test failed... ran out of values to pop");
      isDescending = false;
      break;
    }
    if (popValue > lastValue) {
      isDescending = false;
    }
    lastValue = popValue;
  }
  unit.report.line(seekLine("popSeek", mpq.popSeeks(), maxCount, nLog2N));

  // As many pops as pushes must leave nothing behind.
  if (!mpq.isEmpty()) {
    unit.report.line(
        "         Error: sort test failed... Your pop() does not appear to be removing values  ");
    isDescending = false;
  }
  if (isDescending) {
    passed(unit, Check::kSort, "Sort Test", 25);
  } else {
    failed(unit, Check::kSort, "         Sort Test failed.  0 of 25 possible points");
  }
  unit.report.line("         Done with sort test");
}

struct Unit {
  const char* name;        // As an ERROR line names it: "in Pop Test C".
  const char* failedLine;  // Written for a unit cut short; null when it has none.
  std::vector<Check> checks;
  void (*run)(UnitContext&);
};

const Unit kUnits[] = {
    {"the isEmpty() and getSize() checks",
     nullptr,
     {Check::kIsEmpty, Check::kGetSize},
     checkIsEmptyAndGetSize},
    {"Pop Test A", nullptr, {Check::kPopTestA}, popTestA},
    {"Pop Test B",
     "         Pop Test B failed.  0 of 10 possible points",
     {Check::kPopTestB},
     popTestB},
    {"Pop Test C",
     "         Pop Test C failed.  0 of 5 possible points",
     {Check::kPopTestC},
     popTestC},
    {"Push N/Pop N",
     "         Push N/Pop N failed.  0 of 10 possible points",
     {Check::kPushNPopN},
     pushNPopN},
    {"the stress test",
     "         Stress Test failed.  0 of 10 possible points",
     {Check::kStress},
     stressTest},
    {"the sort test",
     "         Sort Test failed.  0 of 25 possible points",
     {Check::kSort},
     sortTest},
};

constexpr int kUnitCount = sizeof kUnits / sizeof kUnits[0];
static_assert(kUnitCount < kSharedSlots, "a shared record for every unit, and one for replays");

const char* const kCheckNames[kCheckCount] = {
    "isEmpty()",  "getSize()",    "Pop Test A",  "Pop Test B",
    "Pop Test C", "Push N/Pop N", "Stress Test", "Sort Test",
};
const int kCheckPoints[kCheckCount] = {5, 10, 5, 10, 5, 10, 10, 25};

// The grading process's side of the report: every line goes to std::cout with
// its line end and a flush, as it is settled.
class Report {
 public:
  void line(const std::string& text) {
    std::cout << text << std::endl;
    atLineStart = true;
    if (unitLines != nullptr) {
      unitLines->push_back(text);
    }
  }

  // A line of the grader's own about the queue, which starts on a line of its
  // own whatever the queue left unfinished.
  void freshLine(const std::string& text) {
    if (!atLineStart) {
      std::cout << std::endl;
    }
    line(text);
  }

  void queueText(const std::string& text) {
    std::cout << text << std::flush;
    if (!text.empty()) {
      atLineStart = text.back() == '\n';
    }
  }

  std::vector<std::string>* unitLines = nullptr;  // Where the lines of the unit go.

 private:
  bool atLineStart = true;
};

// Starts unit in a child of its own; its frames wait until it is finished.
std::unique_ptr<IsolatedRun> startUnit(const Unit& unit, const GradingOptions& options, int slot) {
  const auto work = [&unit, &options](CallLog& log, ReportChannel& channel) {
    UnitContext context{log, channel, options.clock != nullptr ? options.clock : std::time};
    unit.run(context);
  };
  return std::make_unique<IsolatedRun>(work, options.unitLimits, slot);
}

// Writes what the unit's child wrote, then what the grader has to say of how
// it ended.
void finishUnit(const Unit& unit, IsolatedRun& run, const GradingOptions& options, Report& report,
                Grade& grade) {
  std::vector<std::string> lines;
  report.unitLines = &lines;
  bool settled[kCheckCount] = {};
  const auto onFrame = [&](const Frame& frame) {
    if (frame.kind == Frame::Kind::kQueueText) {
      report.queueText(frame.text);
      return;
    }
    if (frame.kind == Frame::Kind::kVerdict && frame.check >= 0 && frame.check < kCheckCount &&
        !settled[frame.check]) {
      // The points stand as written, however the unit ends.
      settled[frame.check] = true;
      CheckResult& check = grade.checks[static_cast<std::size_t>(frame.check)];
      check.points = std::max(0, std::min(frame.points, check.maxPoints));
      check.passed = check.points == check.maxPoints;
    }
    if (!frame.text.empty()) {
      report.line(frame.text);
    }
  };
  const Outcome outcome = run.finish(onFrame);

  if (outcome.ending != Ending::kFinished) {
    report.freshLine("         ERROR: the queue " + describeEnding(outcome) + " in " + unit.name +
                     (endedWhileDestroying(outcome) ? ", when its queue was destroyed" : ""));
    const bool cutShort = std::any_of(unit.checks.begin(), unit.checks.end(),
                                      [&](Check check) { return !settled[checkId(check)]; });
    if (cutShort && unit.failedLine != nullptr) {
      report.line(unit.failedLine);
    }
  } else if (outcome.leaked > 0) {
    report.freshLine("         Warning: the queue did not free " + std::to_string(outcome.leaked) +
                     " of its allocations (no points are taken for it)");
  }

  const bool failedACheck = std::any_of(unit.checks.begin(), unit.checks.end(), [&](Check check) {
    return !grade.checks[static_cast<std::size_t>(checkId(check))].passed;
  });
  if (failedACheck || outcome.ending != Ending::kFinished || outcome.leaked > 0) {
    const Replay replay = [&](const std::vector<Call>& calls) {
      const auto replayWork = [&](CallLog& log, ReportChannel&) {
        RecordedQueue queue(log);
        for (const Call& call : calls) {
          queue.make(call);
        }
      };
      return runIsolated(replayWork, options.replayLimits, [](const Frame&) {});
    };
    if (const std::optional<SmallestCase> found =
            smallestFailingCase(outcome, replay, options.shrinkBudget)) {
      report.freshLine("         Smallest failing case: " + found->text +
                       (found->fullyReduced ? "" : " (not fully reduced)"));
    }
  }
  report.unitLines = nullptr;
  for (Check check : unit.checks) {
    grade.checks[static_cast<std::size_t>(checkId(check))].unit =
        static_cast<int>(grade.units.size());
  }
  grade.units.push_back(UnitResult{unit.name, outcome, lines});
}

}  // namespace

Grade gradeQueue(const GradingOptions& options) {
  const char* const banner = "------------------------------";
  const char* const footer = "-----------------------------------------------------------";

  Grade grade;
  for (int i = 0; i < kCheckCount; ++i) {
    CheckResult check;
    check.name = kCheckNames[i];
    check.maxPoints = kCheckPoints[i];
    grade.checks.push_back(check);
  }
  Report report;
  report.line(banner);
  report.line("        TESTING HW");
  report.line(banner);
  // The units run side by side, and are graded one after another in report
  // order: what each child wrote waits in its pipe until its turn.
  std::unique_ptr<IsolatedRun> runs[kUnitCount];
  for (int i = 0; i < kUnitCount; ++i) {
    runs[i] = startUnit(kUnits[i], options, i);
  }
  for (int i = 0; i < kUnitCount; ++i) {
    finishUnit(kUnits[i], *runs[i], options, report, grade);
    runs[i].reset();
  }
  for (const CheckResult& check : grade.checks) {
    grade.totalScore += check.points;
  }
  report.line(footer);
  report.line("testMe()  DONE! Your preliminary score is: " + std::to_string(grade.totalScore) +
              " out of 80 points");
  report.line(footer);
  return grade;
}

void testMe() { gradeQueue(); }
