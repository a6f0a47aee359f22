#include "testMe.h"

#include <algorithm>
#include <ctime>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Grading.h"
#include "QueueModel.h"
#include "QueueServer.h"
#include "RemoteQueue.h"
#include "UnitRun.h"
#include "Units.h"

// Each unit runs on a queue of its own in the queue server, which makes the
// calls and sends back the answers; the unit judges them (Units.cpp). Units
// run side by side and are reported one after another.

namespace {

// How a line that says what the queue threw puts it: the queue's words, the
// thrown type and its what(), follow the first of these, which no word of
// the judge's before them holds.
const std::string kThrew = "threw ";

// The queue's words in a line that says what it threw, length bytes of
// them, or to the line's end when length is npos; none in any other line.
std::optional<TextSpan> thrownWordsIn(const std::string& text,
                                      std::size_t length = std::string::npos) {
  const std::size_t at = text.find(kThrew);
  if (at == std::string::npos) {
    return std::nullopt;
  }
  const std::size_t from = at + kThrew.size();
  return TextSpan{from, length == std::string::npos ? text.size() : from + length};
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
    const std::string ended = errorLine(unit, outcome);
    report.line(LineKind::kEnded, ended, std::nullopt,
                outcome.ending == Ending::kThrew
                    ? thrownWordsIn(ended, describeEnding(outcome).size() - kThrew.size())
                    : std::nullopt);
    // A unit cut short fails whatever it did not settle, with its failed
    // line when it has one check, and that has one.
    for (Check check : unit.checks) {
      report.verdict(check, 0, unit.checks.size() == 1 ? failedLine(check) : "");
    }
  } else if (outcome.leaked > 0) {
    report.line(LineKind::kWarning, "         Warning: the queue did not free " +
                                        std::to_string(outcome.leaked) +
                                        " of its allocations (no points are taken for it)");
  }

  const bool failedACheck = std::any_of(unit.checks.begin(), unit.checks.end(),
                                        [&](Check check) { return !report.hasPassed(check); });
  // An answer no max priority queue gives is shrunk even where every check
  // passed: the warning it earned names its case.
  const bool answeredWrongly = firstWrongAnswer(outcome.calls).has_value();
  const bool shrinkable = outcome.ending != Ending::kBrokeOff;
  if (shrinkable && (failedACheck || answeredWrongly || outcome.ending != Ending::kFinished ||
                     outcome.leaked > 0)) {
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
      // In a unit of several checks, a case is about the one that judges
      // the call it goes wrong in, if one does.
      const std::optional<Check> about = found->failingOperation
                                             ? checkJudging(unit.checks, *found->failingOperation)
                                             : std::nullopt;
      const std::string label = "         Smallest failing case: ";
      std::optional<TextSpan> thrown = thrownWordsIn(found->text);
      if (thrown) {
        *thrown = TextSpan{label.size() + thrown->from, label.size() + thrown->to};
      }
      report.line(LineKind::kCase,
                  label + found->text + (found->fullyReduced ? "" : " (not fully reduced)"), about,
                  thrown);
    }
  }
  return outcome;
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
    runs[i] =
        std::make_unique<UnitRun>(server, options.unitLimits, report, kUnits[i], options.strict);
    kUnits[i].plan(*runs[i], draws);
    runs[i]->queue.requestClose();
  }
  // A server that cannot be started at all is the judge's failure, and
  // stops it before the report begins.
  if (const std::optional<std::string> failed = server.failedToStart()) {
    std::cerr << "maxpq-selftest: the queue server ended before it was ready"
              << (failed->empty() ? "" : ": ") << *failed << std::endl;
  }
  report.lineOutsideUnits(banner);
  report.lineOutsideUnits("        TESTING HW");
  report.lineOutsideUnits(banner);
  for (int i = 0; i < kUnitCount; ++i) {
    report.beginUnit(kUnits[i].name, kUnits[i].checks);
    if (i == 0) {
      // What the server wrote outside every unit (as it started, say) is
      // shown in the first, within that unit's cap: with seven units' worth
      // of output at most, the account stays within its 1 MiB.
      runs[i]->noteStrayOutput(server.takeStrayOutput());
    }
    grade.units.back().outcome = judgeUnit(kUnits[i], *runs[i], server, options, draws);
    runs[i].reset();
  }
  for (const CheckResult& check : grade.checks) {
    grade.totalScore += check.points;
  }
  report.lineOutsideUnits(footer);
  report.lineOutsideUnits(
      "testMe()  DONE! Your preliminary score is: " + std::to_string(grade.totalScore) +
      " out of " + std::to_string(kMostPoints) + " points");
  report.lineOutsideUnits(footer);
  return grade;
}

namespace {

const char* kindName(LineKind kind) {
  switch (kind) {
    case LineKind::kVerdict:
      return "verdict";
    case LineKind::kError:
      return "error";
    case LineKind::kEnded:
      return "ended";
    case LineKind::kWarning:
      return "warning";
    case LineKind::kCase:
      return "case";
    case LineKind::kQueue:
      return "queue";
    case LineKind::kPlain:
      break;
  }
  return "plain";
}

// A text as a field: tabs and line ends (which no line of the report's own
// holds) become blanks, so that no text can pass for a record or a field.
std::string fieldOf(std::string text) {
  for (char& c : text) {
    if (c == '\t' || c == '\n' || c == '\r') {
      c = ' ';
    }
  }
  return text;
}

template <typename Number>
std::string fieldOf(const std::optional<Number>& number) {
  return number ? std::to_string(static_cast<int>(*number)) : "-";
}

}  // namespace

std::string accountOf(const Grade& grade) {
  constexpr int kAccountVersion = 3;
  std::string account = "account\t" + std::to_string(kAccountVersion) + "\n";
  account += "seed\t" + std::to_string(grade.seed) + "\n";
  int most = 0;
  for (std::size_t i = 0; i < grade.checks.size(); ++i) {
    const CheckResult& check = grade.checks[i];
    account += "check\t" + std::to_string(i) + "\t" + fieldOf(check.name) + "\t" +
               std::to_string(check.points) + "\t" + std::to_string(check.maxPoints) + "\t" +
               (check.passed ? "1" : "0") + "\t" + std::to_string(check.unit) + "\n";
    most += check.maxPoints;
  }
  for (const ModelDisagreement& disagreement : grade.model) {
    account += "model\t" + std::to_string(checkIndex(disagreement.check)) + "\t" +
               fieldOf(disagreement.answer) + "\n";
  }
  const std::vector<ReportLine>& lines = grade.lines;
  for (std::size_t at = 0; at < lines.size();) {
    const ReportLine& line = lines[at];
    if (line.kind != LineKind::kQueue) {
      account += std::string("line\t") + fieldOf(line.unit) + "\t" + kindName(line.kind) + "\t" +
                 fieldOf(line.check) + "\t" + fieldOf(line.text) + "\n";
      if (line.queueWords) {
        account += "quote\t" + std::to_string(line.queueWords->from) + "\t" +
                   std::to_string(line.queueWords->to) + "\n";
      }
      ++at;
      continue;
    }
    // A run of the queue's lines is one record, each line a field without
    // its mark: the account holds them in fewer bytes than the report does,
    // so that no output within a unit's cap can take the account past its.
    account += "output\t" + fieldOf(line.unit);
    for (; at < lines.size() && lines[at].kind == LineKind::kQueue && lines[at].unit == line.unit;
         ++at) {
      account += "\t" + fieldOf(lines[at].text.substr(kQueueMark.size()));
    }
    account += "\n";
  }
  return account + "total\t" + std::to_string(grade.totalScore) + "\t" + std::to_string(most) +
         "\n";
}

void testMe() { gradeQueue(); }
