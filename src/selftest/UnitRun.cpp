#include "UnitRun.h"

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "QueueModel.h"
#include "Units.h"

namespace {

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

// A line of the queue's text, marked as the queue's, and how many bytes of
// that text it stands for: its '\n' too, when it has one.
struct MarkedLine {
  std::string marked;
  std::size_t written;
};

std::vector<MarkedLine> markedLines(const std::string& text) {
  std::vector<MarkedLine> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    lines.push_back({kQueueMark + printableText(text.substr(start, end - start)),
                     std::min(end + 1, text.size()) - start});
    start = end + 1;
  }
  return lines;
}

}  // namespace

std::string failedLine(Check check) {
  if (isSectionCheck(check) || check == Check::kPopTestA) {
    return "";
  }
  const CheckInfo& info = infoOf(check);
  return std::string("         ") + info.name + " failed.  0 of " + std::to_string(info.points) +
         " possible points";
}

void ReportSink::write(ReportLine line) {
  std::cout << line.text << std::endl;
  grade.lines.push_back(std::move(line));
}

void ReportSink::lineOutsideUnits(const std::string& text) {
  write(ReportLine{std::nullopt, LineKind::kPlain, std::nullopt, text, std::nullopt});
}

void ReportSink::beginUnit(const char* name, const std::vector<Check>& checks) {
  grade.units.push_back(UnitResult{name, Outcome{}});
  for (Check check : checks) {
    grade.checks[static_cast<std::size_t>(checkIndex(check))].unit =
        static_cast<int>(grade.units.size() - 1);
  }
  onlyCheck = checks.size() == 1 ? std::optional<Check>(checks[0]) : std::nullopt;
}

void ReportSink::line(LineKind kind, const std::string& text, std::optional<Check> check,
                      std::optional<TextSpan> queueWords) {
  if (!check && kind != LineKind::kQueue && kind != LineKind::kEnded) {
    check = onlyCheck;
  }
  const std::optional<int> unit =
      grade.units.empty() ? std::nullopt : std::optional<int>(grade.units.size() - 1);
  write(ReportLine{unit, kind, check, text, queueWords});
}

void ReportSink::verdict(Check check, int points, const std::string& text) {
  CheckResult& result = grade.checks[static_cast<std::size_t>(checkIndex(check))];
  if (settled[checkIndex(check)]) {
    return;
  }
  settled[checkIndex(check)] = true;
  result.points = points;
  result.passed = points == result.maxPoints;
  if (!text.empty()) {
    line(LineKind::kVerdict, text, check);
  }
}

void ReportSink::disagreed(Check check, const std::string& answer) {
  grade.model.push_back(ModelDisagreement{check, answer});
}

bool ReportSink::isSettled(Check check) const { return settled[checkIndex(check)]; }
bool ReportSink::hasPassed(Check check) const {
  return grade.checks[static_cast<std::size_t>(checkIndex(check))].passed;
}

UnitRun::UnitRun(QueueServer& server, const Limits& limits, ReportSink& report, const Unit& unit,
                 bool strict)
    : queue(server, limits), report(report), unit(unit), strict(strict) {}

void UnitRun::line(const std::string& text) { report.line(LineKind::kPlain, text); }
void UnitRun::finding(Check check, const std::string& text) {
  report.line(LineKind::kError, text, check);
}
void UnitRun::passed(Check check) {
  if (report.isSettled(check)) {
    return;
  }
  const std::optional<std::string> wrong = firstDisagreement(check);
  if (!wrong) {
    report.verdict(check, infoOf(check).points, passedLine(check));
    return;
  }
  report.disagreed(check, *wrong);
  const std::string said =
      std::string(infoOf(check).name) + " got an answer no max priority queue gives: " + *wrong;
  if (strict) {
    finding(check, "         ERROR: " + said);
    failed(check);
    return;
  }
  report.verdict(check, infoOf(check).points, passedLine(check));
  report.line(LineKind::kWarning, "         Warning: " + said + " (no points are taken for it)",
              check);
}

std::optional<std::string> UnitRun::firstDisagreement(Check check) const {
  const std::vector<Call>& calls = queue.outcome().calls;
  for (std::size_t i : wrongAnswers(calls)) {
    // An answer counts toward the check that judges its operation, and one
    // that no check of the unit judges alone counts toward each of them.
    const std::optional<Check> judging = checkJudging(unit.checks, calls[i].operation);
    if (!judging || *judging == check) {
      return describeCall(calls[i]) + " " + describeWrongAnswer(calls, i);
    }
  }
  return std::nullopt;
}
void UnitRun::failed(Check check) { report.verdict(check, 0, failedLine(check)); }

void UnitRun::batch(const std::vector<Call>& calls, exchange::StopRule stop) {
  queue.requestBatch(calls, stop);
}
void UnitRun::seeks() { queue.requestSeekTotals(); }

Answers UnitRun::answers() {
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

std::pair<std::int64_t, std::int64_t> UnitRun::seekTotals() {
  std::pair<std::int64_t, std::int64_t> totals;
  noting([&] { totals = queue.seekTotals(); });
  return totals;
}

void UnitRun::close() {
  noting([&] { queue.close(); });
}

void UnitRun::noteOutput() { show(queue.takeOutput()); }

void UnitRun::noteStrayOutput(const exchange::Output& output) { show(output); }

void UnitRun::show(const exchange::Output& output) {
  for (const MarkedLine& line : markedLines(output.text)) {
    // What is shown is the start of the queue's output, in order: once a
    // line is left out, so is every line after it.
    if (leftOut > 0 || shownBytes + line.marked.size() > exchange::kOutputKept) {
      leftOut += line.written;
      continue;
    }
    shownBytes += line.marked.size();
    report.line(LineKind::kQueue, line.marked);
  }
  // The server kept the start of what came, and counted the rest.
  leftOut += output.leftOut;
}

void UnitRun::noteOutputLeftOut() {
  if (leftOut > 0) {
    report.line(LineKind::kQueue,
                kQueueMark + "(" + std::to_string(leftOut) + " more bytes of output left out)");
    leftOut = 0;
  }
}
