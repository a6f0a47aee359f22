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

const std::string kQueueMark = "         queue| ";

// Text the queue wrote, as report lines marked as the queue's: no line of
// its own can pass for one of the report's, start another, or rewrite one on
// a terminal.
std::vector<std::string> queueLines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    lines.push_back(kQueueMark + printableText(text.substr(start, end - start)));
    start = end + 1;
  }
  return lines;
}

// The report as it is written: every line goes to std::cout, with its line
// end and a flush, as soon as it is settled, and into the account.
class ReportSink {
 public:
  explicit ReportSink(Grade& grade) : grade(grade) {}

  // Lines that belong to no unit.
  void plainLine(const std::string& text) { std::cout << text << std::endl; }

  // Lines from now on are the next unit's.
  void beginUnit(const char* name, const std::vector<Check>& checks) {
    grade.units.push_back(UnitResult{name, Outcome{}, {}});
    for (Check check : checks) {
      grade.checks[static_cast<std::size_t>(checkId(check))].unit =
          static_cast<int>(grade.units.size() - 1);
    }
  }

  void line(const std::string& text) {
    plainLine(text);
    grade.units.back().lines.push_back(text);
  }

  // Settles check with points, writing text unless it is empty; a check is
  // settled once.
  void verdict(Check check, int points, const std::string& text) {
    CheckResult& result = grade.checks[static_cast<std::size_t>(checkId(check))];
    if (settled[checkId(check)]) {
      return;
    }
    settled[checkId(check)] = true;
    result.points = points;
    result.passed = points == result.maxPoints;
    if (!text.empty()) {
      line(text);
    }
  }

  bool isSettled(Check check) const { return settled[checkId(check)]; }
  bool hasPassed(Check check) const {
    return grade.checks[static_cast<std::size_t>(checkId(check))].passed;
  }

 private:
  Grade& grade;
  bool settled[kCheckCount] = {};
};

// The draws of the two randomized units, made before the units run.
struct Draws {
  std::vector<int> stress;
  std::vector<int> sort;
};

// A unit as it runs: its queue, and the report it writes.
class UnitRun {
 public:
  UnitRun(QueueServer& server, const Limits& limits, ReportSink& report)
      : queue(server, limits), report(report) {}

  void line(const std::string& text) { report.line(text); }
  void passed(Check check) { report.verdict(check, infoOf(check).points, passedLine(check)); }

  // A failure whose line is given, or none.
  void failed(Check check, const std::string& text) { report.verdict(check, 0, text); }
  void failed(Check check) { failed(check, failedLine(check)); }

  // The unit's requests, sent at once.
  void batch(const std::vector<Call>& calls, exchange::StopRule stop = exchange::StopRule::kNone) {
    queue.requestBatch(calls, stop);
  }
  void seeks() { queue.requestSeekTotals(); }

  // Their replies, in the same order.
  Answers answers() {
    const std::size_t before = queue.outcome().calls.size();
    try {
      noting([&] { queue.answers(); });
    } catch (const QueueEnded&) {
      // The answers it gave before it ended are judged all the same.
    }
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
    std::pair<std::int64_t, std::int64_t> totals;
    noting([&] { totals = queue.seekTotals(); });
    return totals;
  }

  void close() {
    noting([&] { queue.close(); });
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
      report.line(marked);
    }
  }

  // Makes one exchange with the queue, and notes what the queue wrote in it,
  // whether or not its process ended there.
  template <typename Exchange>
  void noting(Exchange exchange) {
    try {
      exchange();
    } catch (const QueueEnded&) {
      noteOutput();
      throw;
    }
    noteOutput();
  }

  // Writes, once, how much of the queue's output was not shown.
  void noteOutputLeftOut() {
    if (leftOut > 0) {
      report.line("         queue| (" + std::to_string(leftOut) +
                  " more bytes of output left out)");
      leftOut = 0;
    }
  }

  RemoteQueue queue;
  ReportSink& report;

 private:
  std::size_t shownBytes = 0;
  std::uint64_t leftOut = 0;
};

// Each unit is planned and judged apart: its plan sends every request at
// once, which its answers cannot change; its judge reads the replies in the
// same order and writes the report.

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

void planPopTestA(UnitRun& unit, const Draws&) { unit.batch({push(1), pop()}); }

void popTestA(UnitRun& unit, const Draws&) {
  unit.line("testMe() Pop Test A: Testing push(1), pop() with new queue...");
  const int num = unit.answers().next();
  if (num != 1) {
    unit.failed(Check::kPopTestA,
                "testMe() testMe() ERROR: pop() did not return a value of 1 after a push(1).");
    return;
  }
  unit.passed(Check::kPopTestA);
}

void planPopTestB(UnitRun& unit, const Draws&) { unit.batch({push(1), push(2), pop()}); }

void popTestB(UnitRun& unit, const Draws&) {
  unit.line("testMe() Pop Test B: Testing push(1), push(2),pop() with new queue...");
  const int num = unit.answers().next();
  if (num != 2) {
    unit.line("testMe() ERROR: pop() did not return a value of 2 after a push(1), push(2), pop().");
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
    unit.line("testMe() ERROR: pop() did not return a value of -1 on an empty queue");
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
  const int maxCount = 1000;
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
  const int maxCount = 1000;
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
  if (unit.answers().next() == 0) {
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
  void (*plan)(UnitRun&, const Draws&);
  void (*judge)(UnitRun&, const Draws&);
};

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

constexpr int kUnitCount = sizeof kUnits / sizeof kUnits[0];

std::string errorLine(const Unit& unit, const Outcome& outcome) {
  const std::string what = describeEnding(outcome);
  return "         ERROR: the queue" + std::string(what[0] == '\'' ? "" : " ") + what + " in " +
         unit.name + (endedWhileDestroying(outcome) ? ", when its queue was destroyed" : "");
}

// Judges one unit, whose requests are sent, and shrinks what it found wrong;
// how its queue's session ended.
Outcome judgeUnit(const Unit& unit, UnitRun& run, QueueServer& server,
                  const GradingOptions& options, const Draws& draws) {
  ReportSink& report = run.report;
  try {
    unit.judge(run, draws);
    run.close();
  } catch (const QueueEnded&) {
    // The outcome says how the unit ended.
  }
  run.noteOutputLeftOut();
  const Outcome outcome = run.queue.outcome();

  if (outcome.ending != Ending::kFinished) {
    report.line(errorLine(unit, outcome));
    // A unit cut short fails whatever it did not settle, with its failed
    // line when it has one check, and that has one.
    for (Check check : unit.checks) {
      report.verdict(check, 0, unit.checks.size() == 1 ? failedLine(check) : "");
    }
  } else if (outcome.leaked > 0) {
    report.line("         Warning: the queue did not free " + std::to_string(outcome.leaked) +
                " of its allocations (no points are taken for it)");
  }

  const bool failedACheck = std::any_of(unit.checks.begin(), unit.checks.end(),
                                        [&](Check check) { return !report.hasPassed(check); });
  const bool shrinkable = outcome.ending != Ending::kBrokeOff;
  if (shrinkable && (failedACheck || outcome.ending != Ending::kFinished || outcome.leaked > 0)) {
    const Replay replay = [&](const std::vector<Call>& calls) {
      RemoteQueue queue(server, options.replayLimits);
      queue.requestBatch(calls);
      queue.requestClose();
      try {
        queue.answers();
        queue.close();
      } catch (const QueueEnded&) {
        // As in the unit: the outcome says how it ended.
      }
      return queue.outcome();
    };
    if (const std::optional<SmallestCase> found =
            smallestFailingCase(outcome, replay, options.shrinkBudget)) {
      report.line("         Smallest failing case: " + found->text +
                  (found->fullyReduced ? "" : " (not fully reduced)"));
    }
  }
  return outcome;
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
  ReportSink report(grade);
  // Every unit's requests go at once, so that the units run side by side in
  // the server; they are judged and reported one after another.
  std::unique_ptr<UnitRun> runs[kUnitCount];
  for (int i = 0; i < kUnitCount; ++i) {
    runs[i] = std::make_unique<UnitRun>(server, options.unitLimits, report);
    kUnits[i].plan(*runs[i], draws);
    runs[i]->queue.requestClose();
  }
  // A server that cannot be started at all is the judge's failure, and
  // stops it before the report begins.
  if (const std::optional<std::string> failed = server.failedToStart()) {
    std::cerr << "maxpq-selftest: the queue server ended before it was ready"
              << (failed->empty() ? "" : ": ") << *failed << std::endl;
  }
  report.plainLine(banner);
  report.plainLine("        TESTING HW");
  report.plainLine(banner);
  for (int i = 0; i < kUnitCount; ++i) {
    report.beginUnit(kUnits[i].name, kUnits[i].checks);
    if (i == 0) {
      // What the server wrote outside every unit: as it started, say.
      for (const std::string& line : queueLines(server.takeStrayOutput().text)) {
        report.line(line);
      }
    }
    grade.units.back().outcome = judgeUnit(kUnits[i], *runs[i], server, options, draws);
    runs[i].reset();
  }
  for (const CheckResult& check : grade.checks) {
    grade.totalScore += check.points;
  }
  report.plainLine(footer);
  report.plainLine("testMe()  DONE! Your preliminary score is: " +
                   std::to_string(grade.totalScore) + " out of 80 points");
  report.plainLine(footer);
  return grade;
}

void testMe() { gradeQueue(); }
