#include "testMe.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Grading.h"
#include "QueueServer.h"

// Each unit runs on a queue of its own in the queue server, which makes the
// calls and sends back the answers; the unit judges them here. Units run
// side by side and are reported one after another.

const CheckInfo kChecks[kCheckCount] = {
    {"isEmpty()", 5},  {"getSize()", 10},    {"Pop Test A", 5},   {"Pop Test B", 10},
    {"Pop Test C", 5}, {"Push N/Pop N", 10}, {"Stress Test", 10}, {"Sort Test", 25},
};

namespace {

int checkId(Check check) { return static_cast<int>(check); }
const CheckInfo& infoOf(Check check) { return kChecks[checkId(check)]; }

// The isEmpty() and getSize() checks have lines of a section's own, and
// neither has a failed line: its findings say it. Pop Test A's error line is
// its whole failure report.
bool isSectionCheck(Check check) { return check == Check::kIsEmpty || check == Check::kGetSize; }

std::string passedLine(Check check) {
  const CheckInfo& info = infoOf(check);
  const std::string points = std::to_string(info.points);
  if (isSectionCheck(check)) {
    return std::string("testMe() ") + info.name + " looks good.  +" + points + " points";
  }
  return std::string("         ") + info.name + " looks good.  +" + points + " of " + points +
         " possible points";
}

std::string failedLine(Check check) {
  if (isSectionCheck(check) || check == Check::kPopTestA) {
    return "";
  }
  const CheckInfo& info = infoOf(check);
  return std::string("         ") + info.name + " failed.  0 of " + std::to_string(info.points) +
         " possible points";
}

Call push(int value) { return Call{Operation::kPush, value, 0, false}; }
Call pop() { return Call{Operation::kPop, 0, 0, false}; }
Call getSize() { return Call{Operation::kGetSize, 0, 0, false}; }
Call isEmpty() { return Call{Operation::kIsEmpty, 0, 0, false}; }

// The answers to a batch's questions (its pops, getSize()s and isEmpty()s),
// taken in order. Once they run out because the queue's process ended, the
// next one ends the unit: the findings before it stand.
class Answers {
 public:
  explicit Answers(std::vector<int> answers) : answers(std::move(answers)) {}

  int next() {
    if (at == answers.size()) {
      throw QueueEnded{};
    }
    return answers[at++];
  }

 private:
  std::vector<int> answers;
  std::size_t at = 0;
};

// One entry of a unit's report: a line, or a verdict with its line.
struct Entry {
  std::string text;
  int check = -1;  // A verdict's check; -1 for a plain line.
  int points = 0;
  bool hasText = true;
};

const std::string kQueueMark = "         queue| ";

// Text the queue wrote, as report lines marked as the queue's: no line of
// its own can pass for one of the report's, start another, or rewrite one on
// a terminal.
std::vector<std::string> queueLines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string line = kQueueMark + text.substr(start, end - start);
    for (char& c : line) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
        c = '?';
      }
    }
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// The draws of the two randomized units, made before the units run.
struct Draws {
  std::vector<int> stress;
  std::vector<int> sort;
};

// A unit as it runs: its queue, and the report it writes.
class UnitRun {
 public:
  UnitRun(QueueServer& server, const Limits& limits) : queue(server, limits) { noteOutput(); }

  void line(const std::string& text) { entries.push_back({text}); }

  void passed(Check check) {
    entries.push_back({passedLine(check), checkId(check), infoOf(check).points});
  }

  // A failure whose line is given, or none.
  void failed(Check check, const std::string& text) {
    entries.push_back({text, checkId(check), 0, !text.empty()});
  }
  void failed(Check check) { failed(check, failedLine(check)); }

  Answers ask(const std::vector<Call>& calls,
              exchange::StopRule stop = exchange::StopRule::kNone) {
    const std::size_t before = queue.outcome().calls.size();
    try {
      queue.ask(calls, stop);
    } catch (const QueueEnded&) {
      // The answers it gave before it ended are judged all the same.
    }
    noteOutput();
    std::vector<int> answers;
    const std::vector<Call>& made = queue.outcome().calls;
    for (std::size_t i = before; i < made.size(); ++i) {
      if (made[i].answered && made[i].operation != Operation::kPush) {
        answers.push_back(made[i].answer);
      }
    }
    return Answers(std::move(answers));
  }

  std::pair<std::int64_t, std::int64_t> seekTotals() {
    try {
      const auto totals = queue.seekTotals();
      noteOutput();
      return totals;
    } catch (const QueueEnded&) {
      noteOutput();
      throw;
    }
  }

  void close() {
    try {
      queue.close();
    } catch (const QueueEnded&) {
      noteOutput();
      throw;
    }
    noteOutput();
  }

  // The queue's output since the last exchange, as lines marked as its own,
  // up to kOutputKept bytes of them in all.
  void noteOutput() {
    const exchange::Output output = queue.takeOutput();
    leftOut += output.leftOut;
    for (const std::string& marked : queueLines(output.text)) {
      if (shownBytes + marked.size() > exchange::kOutputKept) {
        leftOut += marked.size() - kQueueMark.size() + 1;
        continue;
      }
      shownBytes += marked.size();
      entries.push_back({marked});
    }
  }

  // Writes, once, how much of the queue's output was not shown.
  void noteOutputLeftOut() {
    if (leftOut > 0) {
      entries.push_back({"         queue| (" + std::to_string(leftOut) +
                         " more bytes of output left out)"});
      leftOut = 0;
    }
  }

  RemoteQueue queue;
  std::vector<Entry> entries;

 private:
  std::size_t shownBytes = 0;
  std::uint64_t leftOut = 0;
};

// 5 points for isEmpty() and 10 for getSize(), each withheld by any of its
// findings; every finding is reported, none stops the section.
void checkIsEmptyAndGetSize(UnitRun& unit, const Draws&) {
  bool isEmptyOk = true;
  bool getSizeOk = true;
  Answers answers = unit.ask({isEmpty(), push(1), isEmpty(), push(2), getSize(), pop(),
                              getSize(), pop(), getSize(), isEmpty()});

  if (answers.next() == 0) {
    unit.line(
        "testMe() ERROR: isEmpty() returned false on a new Priority Queue, when it should have "
        "returned true.");
    isEmptyOk = false;
  }
  if (answers.next() != 0) {
    unit.line(
        "testMe() ERROR: isEmpty() returned true on a Priority Queue with one pushed item, when "
        "it should have returned false.");
    isEmptyOk = false;
  }
  if (answers.next() != 2) {
    unit.line(
        "testMe() ERROR: getSize() did not return a value of 2 for a Priority Queue with two "
        "pushed items.");
    getSizeOk = false;
  }
  answers.next();  // The first pop.
  if (answers.next() != 1) {
    unit.line(
        "testMe() ERROR: getSize() did not return a value of 1 for a Priority Queue with one item "
        "after a pop.");
    getSizeOk = false;
  }
  answers.next();  // The second pop.
  if (answers.next() != 0) {
    unit.line(
        "testMe() ERROR: getSize() did not return a value of 0 for a Priority Queue with zero "
        "items after a pop.");
    getSizeOk = false;
  }
  if (answers.next() == 0) {
    unit.line(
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

void popTestA(UnitRun& unit, const Draws&) {
  unit.line("testMe() Pop Test A: Testing push(1), pop() with new queue...");
  const int num = unit.ask({push(1), pop()}).next();
  if (num != 1) {
    unit.failed(Check::kPopTestA,
                "testMe() testMe() ERROR: pop() did not return a value of 1 after a push(1).");
    return;
  }
  unit.passed(Check::kPopTestA);
}

void popTestB(UnitRun& unit, const Draws&) {
  unit.line("testMe() Pop Test B: Testing push(1), push(2),pop() with new queue...");
  const int num = unit.ask({push(1), push(2), pop()}).next();
  if (num != 2) {
    unit.line(
        "testMe() ERROR: pop() did not return a value of 2 after a push(1), push(2), pop().");
    unit.failed(Check::kPopTestB);
    return;
  }
  unit.passed(Check::kPopTestB);
}

void popTestC(UnitRun& unit, const Draws&) {
  unit.line("testMe() Pop Test C: Testing pop() on empty queue == -1...");
  const int num = unit.ask({pop()}).next();
  if (num != -1) {
    unit.line("testMe() ERROR: pop() did not return a value of -1 on an empty queue");
    unit.failed(Check::kPopTestC);
    return;
  }
  unit.passed(Check::kPopTestC);
}

void pushNPopN(UnitRun& unit, const Draws&) {
  unit.line("testMe() Push N/Pop N: Testing N pushes and N pops with new queue...");
  bool finishedOk = true;
  const int maxCount = 10;
  std::vector<Call> pushes;
  std::vector<Call> pops;
  for (int value = 0; value < maxCount; ++value) {
    pushes.push_back(push(value));
    pops.push_back(isEmpty());
    pops.push_back(pop());
  }
  unit.ask(pushes);
  Answers answers = unit.ask(pops, exchange::StopRule::kIsEmptyTrue);
  for (int i = 0; i < maxCount; ++i) {
    if (answers.next() != 0) {
      unit.line("         ERROR: isEmpty() returned true too soon. ");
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

// Random pushes and pops, keeping a count of our own to hold getSize() to.
void stressTest(UnitRun& unit, const Draws& draws) {
  const int maxCount = 1000;
  std::ostringstream heading;
  heading << "testMe() Stress test: Pushing and Popping randomly " << maxCount << "  times...";
  unit.line(heading.str());
  std::vector<Call> calls;
  for (int rnum : draws.stress) {
    calls.push_back(rnum >= 0 ? push(rnum) : pop());
  }
  Answers answers = unit.ask(calls);
  int myCount = 0;
  for (int rnum : draws.stress) {
    if (rnum >= 0) {
      ++myCount;
    } else if (answers.next() >= 0) {
      --myCount;  // The -1 of an empty queue removed nothing.
    }
  }
  if (myCount != unit.ask({getSize()}).next()) {
    std::ostringstream count;
    count << "         ERROR: test count " << myCount << " does not match mpq getSize() of "
          << unit.ask({getSize()}).next();
    unit.line(count.str());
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
void sortTest(UnitRun& unit, const Draws& draws) {
  const int maxCount = 1000;
  std::ostringstream heading;
  heading << "testMe() Sort test: Pushing " << maxCount << "  times, then popping " << maxCount
          << " times.. should produce a descending sorted list... ";
  unit.line(heading.str());
  bool isDescending = true;

  std::vector<Call> fill;
  for (int value : draws.sort) {
    fill.push_back(push(value));
    fill.push_back(getSize());
  }
  Answers sizes = unit.ask(fill);
  for (int myCount = 1; myCount <= maxCount; ++myCount) {
    if (sizes.next() != myCount) {
      isDescending = false;  // A queue that miscounts cannot pass, though nothing is said.
    }
  }
  const double nLog2N = maxCount * std::log(maxCount) / std::log(2.0);
  unit.line(seekLine("pushSeek", unit.seekTotals().first, maxCount, nLog2N));

  int lastValue = std::numeric_limits<int>::max();
  unit.line("         checking descending... ");
  Answers pops = unit.ask(std::vector<Call>(maxCount, pop()), exchange::StopRule::kPopBelowZero);
  for (int i = 0; i < maxCount; ++i) {
    const int popValue = pops.next();
    if (popValue < 0) {
      unit.line("         Error: sort test failed... ran out of values to pop");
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
  if (unit.ask({isEmpty()}).next() == 0) {
    unit.line(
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

struct Unit {
  const char* name;  // As an ERROR line names it: "in Pop Test C".
  std::vector<Check> checks;
  void (*run)(UnitRun&, const Draws&);
};

const Unit kUnits[] = {
    {"the isEmpty() and getSize() checks",
     {Check::kIsEmpty, Check::kGetSize},
     checkIsEmptyAndGetSize},
    {"Pop Test A", {Check::kPopTestA}, popTestA},
    {"Pop Test B", {Check::kPopTestB}, popTestB},
    {"Pop Test C", {Check::kPopTestC}, popTestC},
    {"Push N/Pop N", {Check::kPushNPopN}, pushNPopN},
    {"the stress test", {Check::kStress}, stressTest},
    {"the sort test", {Check::kSort}, sortTest},
};

constexpr int kUnitCount = sizeof kUnits / sizeof kUnits[0];

// A unit as it was judged.
struct UnitReport {
  std::vector<Entry> entries;
  Outcome outcome;
};

bool settles(const std::vector<Entry>& entries, Check check) {
  return std::any_of(entries.begin(), entries.end(),
                     [&](const Entry& entry) { return entry.check == checkId(check); });
}

bool passes(const std::vector<Entry>& entries, Check check) {
  return std::any_of(entries.begin(), entries.end(), [&](const Entry& entry) {
    return entry.check == checkId(check) && entry.points == infoOf(check).points;
  });
}

std::string errorLine(const Unit& unit, const Outcome& outcome) {
  const std::string what = describeEnding(outcome);
  return "         ERROR: the queue" + std::string(what[0] == '\'' ? "" : " ") + what + " in " +
         unit.name + (endedWhileDestroying(outcome) ? ", when its queue was destroyed" : "");
}

// Runs and judges one unit, and shrinks what it found wrong.
UnitReport judgeUnit(const Unit& unit, QueueServer& server, const GradingOptions& options,
                     const Draws& draws) {
  UnitRun run(server, options.unitLimits);
  try {
    unit.run(run, draws);
    run.close();
  } catch (const QueueEnded&) {
    // The outcome says how the unit ended.
  }
  run.noteOutputLeftOut();
  UnitReport report{std::move(run.entries), run.queue.outcome()};
  const Outcome& outcome = report.outcome;

  if (outcome.ending != Ending::kFinished) {
    report.entries.push_back({errorLine(unit, outcome)});
    const bool cutShort = std::any_of(unit.checks.begin(), unit.checks.end(), [&](Check check) {
      return !settles(report.entries, check);
    });
    // A unit cut short fails whatever it did not settle.
    for (Check check : unit.checks) {
      if (!settles(report.entries, check)) {
        report.entries.push_back(
            {cutShort && unit.checks.size() == 1 ? failedLine(check) : "", checkId(check), 0,
             cutShort && unit.checks.size() == 1 && !failedLine(check).empty()});
      }
    }
  } else if (outcome.leaked > 0) {
    report.entries.push_back({"         Warning: the queue did not free " +
                              std::to_string(outcome.leaked) +
                              " of its allocations (no points are taken for it)"});
  }

  const bool failedACheck = std::any_of(unit.checks.begin(), unit.checks.end(), [&](Check check) {
    return !passes(report.entries, check);
  });
  const bool shrinkable = outcome.ending != Ending::kBrokeOff;
  if (shrinkable && (failedACheck || outcome.ending != Ending::kFinished || outcome.leaked > 0)) {
    const Replay replay = [&](const std::vector<Call>& calls) {
      RemoteQueue queue(server, options.replayLimits);
      try {
        queue.ask(calls);
        queue.close();
      } catch (const QueueEnded&) {
        // As in the unit: the outcome says how it ended.
      }
      return queue.outcome();
    };
    if (const std::optional<SmallestCase> found =
            smallestFailingCase(outcome, replay, options.shrinkBudget)) {
      report.entries.push_back({"         Smallest failing case: " + found->text +
                                (found->fullyReduced ? "" : " (not fully reduced)")});
    }
  }
  return report;
}

Draws drawsFor(unsigned seed) {
  Draws draws;
  std::srand(seed);
  for (int i = 0; i < 1000; ++i) {
    draws.stress.push_back(2 * (std::rand() % 1000) - 1000);
  }
  std::srand(seed);
  for (int i = 0; i < 1000; ++i) {
    draws.sort.push_back(std::rand());
  }
  return draws;
}

void writeLine(const std::string& text, std::vector<std::string>* unitLines) {
  std::cout << text << std::endl;
  if (unitLines != nullptr) {
    unitLines->push_back(text);
  }
}

}  // namespace

Grade gradeQueue(const GradingOptions& options) {
  const char* const banner = "------------------------------";
  const char* const footer = "-----------------------------------------------------------";

  Grade grade;
  for (const CheckInfo& info : kChecks) {
    CheckResult check;
    check.name = info.name;
    check.maxPoints = info.points;
    grade.checks.push_back(check);
  }
  // The clock is read once, so that one seed, which the account records,
  // serves both randomized units.
  grade.seed = options.seed ? *options.seed : static_cast<unsigned>(std::time(nullptr));
  const Draws draws = drawsFor(grade.seed);

  QueueServer server(options.serverCommand);
  writeLine(banner, nullptr);
  writeLine("        TESTING HW", nullptr);
  writeLine(banner, nullptr);

  UnitReport reports[kUnitCount];
  std::vector<std::thread> threads;
  for (int i = 0; i < kUnitCount; ++i) {
    threads.emplace_back(
        [&, i] { reports[i] = judgeUnit(kUnits[i], server, options, draws); });
  }
  if (const std::optional<std::string> failed = server.failedToStart()) {
    std::cerr << "maxpq-selftest: the queue server ended before it was ready"
              << (failed->empty() ? "" : ": ") << *failed << std::endl;
  }
  for (int i = 0; i < kUnitCount; ++i) {
    threads[static_cast<std::size_t>(i)].join();
    UnitResult unit{kUnits[i].name, reports[i].outcome, {}};
    if (i == 0) {
      // What the server wrote outside every unit: as it started, say.
      for (const std::string& line : queueLines(server.takeStrayOutput().text)) {
        writeLine(line, &unit.lines);
      }
    }
    for (Check check : kUnits[i].checks) {
      grade.checks[static_cast<std::size_t>(checkId(check))].unit = i;
    }
    for (const Entry& entry : reports[i].entries) {
      if (entry.check >= 0) {
        CheckResult& check = grade.checks[static_cast<std::size_t>(entry.check)];
        check.points = entry.points;
        check.passed = entry.points == check.maxPoints;
      }
      if (entry.hasText) {
        writeLine(entry.text, &unit.lines);
      }
    }
    grade.units.push_back(unit);
  }
  for (const CheckResult& check : grade.checks) {
    grade.totalScore += check.points;
  }
  writeLine(footer, nullptr);
  writeLine("testMe()  DONE! Your preliminary score is: " + std::to_string(grade.totalScore) +
                " out of 80 points",
            nullptr);
  writeLine(footer, nullptr);
  return grade;
}

void testMe() { gradeQueue(); }
