#include "Units.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The stress test's operations, and the sort test's pushes and then pops:
// the "1000  times" of their headings.
constexpr int kOperationCount = 1000;

// A stress draw is 2 * (rand() mod kStressDrawSpan) - kStressDrawSpan: an
// even value below the span, pushed, as often as a negative one, a pop.
constexpr int kStressDrawSpan = 1000;

Call push(int value) { return Call{Operation::kPush, value, 0, false}; }
Call pop() { return Call{Operation::kPop, 0, 0, false}; }
Call getSize() { return Call{Operation::kGetSize, 0, 0, false}; }
Call isEmpty() { return Call{Operation::kIsEmpty, 0, 0, false}; }

// 5 points for isEmpty() and 10 for getSize(), each withheld by any of its
// findings; every finding is reported, none stops the section.
void planIsEmptyAndGetSize(UnitRun& unit, const Draws&) {
  unit.batch({isEmpty(), push(1), isEmpty(), push(2), getSize(), pop(), getSize(), pop(), getSize(),
              isEmpty()});
}

void checkIsEmptyAndGetSize(UnitRun& unit, const Draws&) {
  bool isEmptyOk = true;
  bool getSizeOk = true;
  Answers answers = unit.answers();
  if (answers.next() == 0) {
    unit.finding(
        Check::kIsEmpty,
        "testMe() ERROR: isEmpty() returned false on a new Priority Queue, when it should have "
        "returned true.");
    isEmptyOk = false;
  }
  if (answers.next() != 0) {
    unit.finding(
        Check::kIsEmpty,
        "testMe() ERROR: isEmpty() returned true on a Priority Queue with one pushed item, when "
        "it should have returned false.");
    isEmptyOk = false;
  }
  if (answers.next() != 2) {
    unit.finding(
        Check::kGetSize,
        "testMe() ERROR: getSize() did not return a value of 2 for a Priority Queue with two "
        "pushed items.");
    getSizeOk = false;
  }
  answers.next();  // The first pop.
  if (answers.next() != 1) {
    unit.finding(
        Check::kGetSize,
        "testMe() ERROR: getSize() did not return a value of 1 for a Priority Queue with one item "
        "after a pop.");
    getSizeOk = false;
  }
  answers.next();  // The second pop.
  if (answers.next() != 0) {
    unit.finding(
        Check::kGetSize,
        "testMe() ERROR: getSize() did not return a value of 0 for a Priority Queue with zero "
        "items after a pop.");
    getSizeOk = false;
  }
  if (answers.next() == 0) {
    unit.finding(
        Check::kIsEmpty,
        "testMe() ERROR: isEmpty() did not return a value of true for a Priority Queue with zero "
        "items after a pop.");
    isEmptyOk = false;
  }

  if (isEmptyOk) {
    unit.passed(Check::kIsEmpty);
  } else {
    unit.failed(Check::kIsEmpty);
  }
  if (getSizeOk) {
    unit.passed(Check::kGetSize);
  } else {
    unit.failed(Check::kGetSize);
  }
}

void planPopTestA(UnitRun& unit, const Draws&) { unit.batch({push(1), pop()}); }

void popTestA(UnitRun& unit, const Draws&) {
  unit.line("testMe() Pop Test A: Testing push(1), pop() with new queue...");
  const int num = unit.answers().next();
  if (num != 1) {
    // The finding is the whole failure report: Pop Test A has no failed line.
    unit.finding(Check::kPopTestA,
                 "testMe() testMe() ERROR: pop() did not return a value of 1 after a push(1).");
    unit.failed(Check::kPopTestA);
    return;
  }
  unit.passed(Check::kPopTestA);
}

void planPopTestB(UnitRun& unit, const Draws&) { unit.batch({push(1), push(2), pop()}); }

void popTestB(UnitRun& unit, const Draws&) {
  unit.line("testMe() Pop Test B: Testing push(1), push(2),pop() with new queue...");
  const int num = unit.answers().next();
  if (num != 2) {
    unit.finding(
        Check::kPopTestB,
        "testMe() ERROR: pop() did not return a value of 2 after a push(1), push(2), pop().");
    unit.failed(Check::kPopTestB);
    return;
  }
  unit.passed(Check::kPopTestB);
}

void planPopTestC(UnitRun& unit, const Draws&) { unit.batch({pop()}); }

void popTestC(UnitRun& unit, const Draws&) {
  unit.line("testMe() Pop Test C: Testing pop() on empty queue == -1...");
  const int num = unit.answers().next();
  if (num != -1) {
    unit.finding(Check::kPopTestC,
                 "testMe() ERROR: pop() did not return a value of -1 on an empty queue");
    unit.failed(Check::kPopTestC);
    return;
  }
  unit.passed(Check::kPopTestC);
}

const int kPushNCount = 10;

// The pushes, then up to as many isEmpty() and pop() pairs, up to the first
// isEmpty() that answers true.
void planPushNPopN(UnitRun& unit, const Draws&) {
  std::vector<Call> pushes;
  std::vector<Call> pops;
  for (int value = 0; value < kPushNCount; ++value) {
    pushes.push_back(push(value));
    pops.push_back(isEmpty());
    pops.push_back(pop());
  }
  unit.batch(pushes);
  unit.batch(pops, exchange::StopRule::kIsEmptyTrue);
}

void pushNPopN(UnitRun& unit, const Draws&) {
  unit.line("testMe() Push N/Pop N: Testing N pushes and N pops with new queue...");
  bool finishedOk = true;
  const int maxCount = kPushNCount;
  unit.answers();  // The pushes.
  Answers answers = unit.answers();
  for (int i = 0; i < maxCount; ++i) {
    if (answers.next() != 0) {
      unit.finding(Check::kPushNPopN, "         ERROR: isEmpty() returned true too soon. ");
      finishedOk = false;
      break;
    }
    answers.next();  // The pop.
  }
  if (finishedOk) {
    unit.passed(Check::kPushNPopN);
  } else {
    unit.failed(Check::kPushNPopN);
  }
}

// Random pushes and pops, then getSize(), and a fresh getSize() only when
// the first did not answer the count the unit keeps.
void planStressTest(UnitRun& unit, const Draws& draws) {
  std::vector<Call> calls;
  for (int rnum : draws.stress) {
    calls.push_back(rnum >= 0 ? push(rnum) : pop());
  }
  calls.push_back(getSize());
  calls.push_back(getSize());
  unit.batch(calls, exchange::StopRule::kGetSizeIsCount);
}

// Random pushes and pops, keeping a count of our own to hold getSize() to.
void stressTest(UnitRun& unit, const Draws& draws) {
  const int maxCount = kOperationCount;
  std::ostringstream heading;
  heading << "testMe() Stress test: Pushing and Popping randomly " << maxCount << "  times...";
  unit.line(heading.str());
  Answers answers = unit.answers();
  int myCount = 0;
  for (int rnum : draws.stress) {
    if (rnum >= 0) {
      ++myCount;
    } else if (answers.next() >= 0) {
      --myCount;  // The -1 of an empty queue removed nothing.
    }
  }
  if (myCount != answers.next()) {
    std::ostringstream count;
    count << "         ERROR: test count " << myCount << " does not match mpq getSize() of "
          << answers.next();
    unit.finding(Check::kStress, count.str());
    unit.failed(Check::kStress);
    return;
  }
  unit.passed(Check::kStress);
}

std::string seekLine(const char* name, std::int64_t seeks, int maxCount, double nLog2N) {
  std::ostringstream line;
  line << "           " << name << " Average = " << seeks / maxCount << " vs Nlog2(N) = " << nLog2N;
  return line.str();
}

// Pushes random values and expects the pops to come back in descending order,
// reporting the average seeks per operation beside N*log2(N).
void planSortTest(UnitRun& unit, const Draws& draws) {
  std::vector<Call> fill;
  for (int value : draws.sort) {
    fill.push_back(push(value));
    fill.push_back(getSize());
  }
  unit.batch(fill);
  unit.seeks();
  unit.batch(std::vector<Call>(draws.sort.size(), pop()), exchange::StopRule::kPopBelowZero);
  unit.seeks();
  unit.batch({isEmpty()});
}

void sortTest(UnitRun& unit, const Draws&) {
  const int maxCount = kOperationCount;
  std::ostringstream heading;
  heading << "testMe() Sort test: Pushing " << maxCount << "  times, then popping " << maxCount
          << " times.. should produce a descending sorted list... ";
  unit.line(heading.str());
  bool isDescending = true;

  Answers sizes = unit.answers();
  for (int myCount = 1; myCount <= maxCount; ++myCount) {
    if (sizes.next() != myCount) {
      isDescending = false;  // A queue that miscounts cannot pass, though nothing is said.
    }
  }
  const double nLog2N = maxCount * std::log(maxCount) / std::log(2.0);
  unit.line(seekLine("pushSeek", unit.seekTotals().first, maxCount, nLog2N));

  int lastValue = std::numeric_limits<int>::max();
  unit.line("         checking descending... ");
  Answers pops = unit.answers();
  for (int i = 0; i < maxCount; ++i) {
    const int popValue = pops.next();
    if (popValue < 0) {
      unit.finding(Check::kSort, "         Error: sort test failed... ran out of values to pop");
      isDescending = false;
      break;
    }
    if (popValue > lastValue) {
      isDescending = false;
    }
    lastValue = popValue;
  }
  unit.line(seekLine("popSeek", unit.seekTotals().second, maxCount, nLog2N));

  // As many pops as pushes must leave nothing behind.
  if (unit.answers().next() == 0) {
    unit.finding(
        Check::kSort,
        "         Error: sort test failed... Your pop() does not appear to be removing values  ");
    isDescending = false;
  }
  if (isDescending) {
    unit.passed(Check::kSort);
  } else {
    unit.failed(Check::kSort);
  }
  unit.line("         Done with sort test");
}

}  // namespace

const Unit kUnits[] = {
    {"the isEmpty() and getSize() checks",
     {Check::kIsEmpty, Check::kGetSize},
     planIsEmptyAndGetSize,
     checkIsEmptyAndGetSize},
    {"Pop Test A", {Check::kPopTestA}, planPopTestA, popTestA},
    {"Pop Test B", {Check::kPopTestB}, planPopTestB, popTestB},
    {"Pop Test C", {Check::kPopTestC}, planPopTestC, popTestC},
    {"Push N/Pop N", {Check::kPushNPopN}, planPushNPopN, pushNPopN},
    {"the stress test", {Check::kStress}, planStressTest, stressTest},
    {"the sort test", {Check::kSort}, planSortTest, sortTest},
};

// Other files size their arrays by kUnitCount: it is the table's own length.
static_assert(sizeof kUnits / sizeof kUnits[0] == kUnitCount, "kUnitCount is not kUnits' length");

std::optional<Check> checkJudging(const std::vector<Check>& checks, Operation operation) {
  for (Check check : checks) {
    if ((check == Check::kIsEmpty && operation == Operation::kIsEmpty) ||
        (check == Check::kGetSize && operation == Operation::kGetSize)) {
      return check;
    }
  }
  return std::nullopt;
}

std::string errorLine(const Unit& unit, const Outcome& outcome) {
  const std::string what = describeEnding(outcome);
  return "         ERROR: the queue" + std::string(what[0] == '\'' ? "" : " ") + what + " in " +
         unit.name + (endedWhileDestroying(outcome) ? ", when its queue was destroyed" : "");
}

Draws drawsFor(unsigned seed) {
  Draws draws;
  std::srand(seed);
  for (int i = 0; i < kOperationCount; ++i) {
    draws.stress.push_back(2 * (std::rand() % kStressDrawSpan) - kStressDrawSpan);
  }
  std::srand(seed);
  for (int i = 0; i < kOperationCount; ++i) {
    draws.sort.push_back(std::rand());
  }
  return draws;
}
