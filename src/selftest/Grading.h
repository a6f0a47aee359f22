#ifndef MAXPQ_SELFTEST_GRADING_H_
#define MAXPQ_SELFTEST_GRADING_H_

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "Checks.h"
#include "Limits.h"
#include "Outcome.h"
#include "Shrinker.h"

// The self-test's grading, behind testMe(): each of its seven units (the
// isEmpty()/getSize() section, Pop Tests A, B and C, Push N/Pop N, the stress
// test and the sort test) runs on a queue of its own, in a process of the
// queue server's, and is judged here from the answers alone. The report goes
// to std::cout unit by unit; the account of every check comes back to the
// caller.

struct CheckResult {
  std::string name;  // "isEmpty()", "Pop Test A", "Stress Test", ...
  int maxPoints = 0;
  int points = 0;  // What its verdict line awarded; 0 when it had none.
  bool passed = false;
  int unit = 0;  // The index of its unit in Grade::units.
};

// One of the seven units, as it ran.
struct UnitResult {
  std::string name;  // As the report names it: "Pop Test C", "the sort test".
  Outcome outcome;   // How its session ended, and what its queue was asked.
};

// What a report line is, as the place that wrote it knows.
enum class LineKind {
  kVerdict,  // A check's verdict: "... looks good.  +10 of 10 possible points", "... failed.  ...".
  kError,    // A finding against a check: "ERROR: pop() did not ...", "Error: sort test failed...".
  kEnded,    // How a unit's queue ended when it did not end as asked.
  kWarning,  // "Warning: ...".
  kCase,     // "Smallest failing case: ...".
  kQueue,    // A line of the queue's own output, marked as its, or how much of it was left out.
  kPlain,    // Any other: headers, seek averages, the banner, the footer.
};

// Bytes from to to (not included) of a text.
struct TextSpan {
  std::size_t from;
  std::size_t to;
};

// One line of the report, with what it is and what it is about.
struct ReportLine {
  std::optional<int> unit;     // Its unit's index in Grade::units; none outside every unit.
  LineKind kind;               // Said by the code that wrote it, never read from its text.
  std::optional<Check> check;  // The check it is about; none when it is about no one check.
  std::string text;            // As the report shows it, without its line end.
  // The queue's own words within a line of the judge's (the type and what()
  // of what it threw), which a reader quotes as the queue's.
  std::optional<TextSpan> queueWords;
};

// A check whose own test passed, but whose calls got an answer no max
// priority queue gives: the first such answer.
struct ModelDisagreement {
  Check check;
  std::string answer;  // "pop() returned 1000, expected 997"
};

struct Grade {
  std::vector<CheckResult> checks;  // One per Check, in order.
  std::vector<UnitResult> units;    // In report order.
  std::vector<ReportLine> lines;    // Every line of the report, in order: the report is theirs.
  int totalScore = 0;
  unsigned seed = 0;  // What both randomized units seeded rand() with.
  // The checks that disagreed with the model, in their order.
  std::vector<ModelDisagreement> model;
};

struct GradingOptions {
  // The server's command; empty for maxpq-queue-server beside this program.
  std::vector<std::string> serverCommand;
  // What the randomized units seed rand() with; the clock's reading when
  // empty, taken once for both.
  std::optional<unsigned> seed;
  // Whether a check whose own test passes, but whose calls got an answer no
  // max priority queue gives, fails; it keeps its points otherwise, with a
  // warning.
  bool strict = false;
  Limits unitLimits{limits::kUnitCpuMilliseconds, limits::kUnitWallMilliseconds,
                    limits::kQueueMemoryBytes};
  Limits replayLimits{limits::kReplayCpuMilliseconds, limits::kReplayWallMilliseconds,
                      limits::kQueueMemoryBytes};
  ShrinkBudget shrinkBudget{limits::kShrinkMilliseconds, limits::kShrinkCandidates};
};

// Runs the self-test, writing its report to std::cout. Throws
// std::runtime_error when the server cannot be started.
Grade gradeQueue(const GradingOptions& options = {});

// The account of grade, as --account-fd writes it: its records, each ending
// in "\n" (docs/account.md).
std::string accountOf(const Grade& grade);

#endif  // MAXPQ_SELFTEST_GRADING_H_
