#ifndef MAXPQ_SELFTEST_UNIT_RUN_H_
#define MAXPQ_SELFTEST_UNIT_RUN_H_

// A unit of the self-test as it runs: its queue in the server, the answers
// it is judged by, and the report it writes.
//
// Invariants:
//
// (1) Every report line goes to std::cout, with its line end and a flush, as
// soon as it is settled, and into the grade's lines with the kind its writer
// gave it: a run that is cut short has shown all it found, and the account's
// lines are the report.
//
// (2) A check is settled once. A unit cut short may try to fail a check it
// has already passed, and the verdict it wrote first stands.
//
// (3) No line the queue wrote can pass for one of the report's: each is
// marked as the queue's, and a unit shows at most kOutputKept bytes of them,
// counting the rest, so that a queue that writes without end cannot drown
// the report.
//
// (4) A unit's answers are those its queue gave before its process ended:
// once they run out, the next one asked ends the unit, and the findings
// before it stand.
//
// (5) A check passes only as far as a max priority queue would have answered
// its calls: every answer that counts toward it is judged against the model
// when it passes, and the first that disagrees warns (or, strict, fails it).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Grading.h"
#include "RemoteQueue.h"

struct Unit;

// The answers to a batch's questions (its pops, getSize()s and isEmpty()s),
// taken in order. Once they run out because the queue's process ended, the
// next one ends the unit: the findings before it stand.
class Answers {
 public:
  // Those the queue gave, in the order of its calls.
  explicit Answers(std::vector<int> answers) : answers(std::move(answers)) {}

  // The next answer; throws QueueEnded once there is none.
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

// What every line of the queue's output is shown after, in the report.
inline const std::string kQueueMark = "         queue| ";

// The line that fails check when its unit settles nothing else; empty for a
// check whose findings say it.
std::string failedLine(Check check);

// The report as it is written: every line goes to std::cout, with its line
// end and a flush, as soon as it is settled, and into the grade's lines with
// its unit, its kind and its check.
class ReportSink {
 public:
  // grade.checks holds every check already: a verdict only fills one in.
  explicit ReportSink(Grade& grade) : grade(grade) {}

  // One report, one account of what was settled: a copy would settle a check
  // twice.
  ReportSink(const ReportSink&) = delete;
  ReportSink& operator=(const ReportSink&) = delete;

  // A line outside every unit: the banner, the footer.
  void lineOutsideUnits(const std::string& text);

  // Lines from now on are the next unit's, which settles checks.
  void beginUnit(const char* name, const std::vector<Check>& checks);

  // A line of the current unit's, about check when it is about one, holding
  // the queue's own words at queueWords if it holds any. A unit that has one
  // check has every line about it, but its queue's and how its queue ended.
  void line(LineKind kind, const std::string& text, std::optional<Check> check = std::nullopt,
            std::optional<TextSpan> queueWords = std::nullopt);

  // Settles check with points, writing text as its verdict unless it is
  // empty; a check is settled once.
  void verdict(Check check, int points, const std::string& text);

  // Records that check's calls got answer, which no max priority queue
  // gives, as the first of them.
  void disagreed(Check check, const std::string& answer);

  bool isSettled(Check check) const;  // True once a verdict was given.
  bool hasPassed(Check check) const;  // True when its verdict gave every point.

 private:
  void write(ReportLine line);

  Grade& grade;
  bool settled[kCheckCount] = {};
  std::optional<Check> onlyCheck;  // The current unit's, when it has exactly one.
};

// The draws of the two randomized units, made before the units run.
struct Draws {
  std::vector<int> stress;  // The stress test's: a push of each value >= 0, else a pop.
  std::vector<int> sort;    // The sort test's values, pushed in this order.
};

// A unit as it runs: its queue, and the report it writes.
class UnitRun {
 public:
  // Opens the session of unit, whose limits run from here; strict fails a
  // check that passes its own test with an answer no max priority queue
  // gives.
  UnitRun(QueueServer& server, const Limits& limits, ReportSink& report, const Unit& unit,
          bool strict);

  // A unit holds its session alone: two copies would both end it.
  UnitRun(const UnitRun&) = delete;
  UnitRun& operator=(const UnitRun&) = delete;

  // Out at once, as every line is: a unit cut short has shown it.
  void line(const std::string& text);                  // A plain line.
  void finding(Check check, const std::string& text);  // An error line against check.
  void passed(Check check);  // Settles check with all its points, as far as the model agrees.
  void failed(Check check);  // Settles check with none, and its failed line if it has one.

  // The unit's requests, sent at once.
  void batch(const std::vector<Call>& calls, exchange::StopRule stop = exchange::StopRule::kNone);
  void seeks();  // Asks for the seek totals as the requests before it leave them.

  // Their replies, in the same order. Each throws QueueEnded when the
  // queue's process ended before it, but answers(), whose Answers hold what
  // the batch answered before the end and throw once those run out.
  Answers answers();
  std::pair<std::int64_t, std::int64_t> seekTotals();  // After seeks().
  void close();  // Throws unless the queue was destroyed as asked.

  // The queue's output since the last exchange, as lines marked as its own,
  // up to kOutputKept bytes of them in all.
  void noteOutput();

  // What the server wrote outside every session, as the unit's own output:
  // it counts against the same kOutputKept bytes.
  void noteStrayOutput(const exchange::Output& output);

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
  void noteOutputLeftOut();

  RemoteQueue queue;   // The unit's session: its outcome is the unit's.
  ReportSink& report;  // Shared by every unit, which writes in turn.

 private:
  // Shows output's lines, marked as the queue's, within the unit's cap.
  void show(const exchange::Output& output);

  // The first answer that counts toward check and that no max priority
  // queue gives, as "pop() returned 3, expected 4"; empty when there is none.
  std::optional<std::string> firstDisagreement(Check check) const;

  const Unit& unit;
  bool strict;

  std::size_t shownBytes = 0;
  std::uint64_t leftOut = 0;
};

#endif  // MAXPQ_SELFTEST_UNIT_RUN_H_
