#include "testMe.h"

#include <algorithm>
#include <ctime>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Grading.h"
#include "QueueServer.h"
#include "RemoteQueue.h"
#include "UnitRun.h"
#include "Units.h"

// Each unit runs on a queue of its own in the queue server, which makes the
// calls and sends back the answers; the unit judges them (Units.cpp). Units
// run side by side and are reported one after another.

const CheckInfo kChecks[kCheckCount] = {
    {"isEmpty()", 5},  {"getSize()", 10},    {"Pop Test A", 5},   {"Pop Test B", 10},
    {"Pop Test C", 5}, {"Push N/Pop N", 10}, {"Stress Test", 10}, {"Sort Test", 25},
};

namespace {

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
