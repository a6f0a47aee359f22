#ifndef MAXPQ_SELFTEST_GRADING_H_
#define MAXPQ_SELFTEST_GRADING_H_

#include <optional>
#include <string>
#include <vector>

#include "Limits.h"
#include "Outcome.h"
#include "Shrinker.h"

// The self-test's grading, behind testMe(): each of its seven units (the
// isEmpty()/getSize() section, Pop Tests A, B and C, Push N/Pop N, the stress
// test and the sort test) runs on a queue of its own, in a process of the
// queue server's, and is judged here from the answers alone. The report goes
// to std::cout unit by unit; the account of every check comes back to the
// caller.

// The eight checks that earn points, in report order.
enum class Check {
  kIsEmpty,
  kGetSize,
  kPopTestA,
  kPopTestB,
  kPopTestC,
  kPushNPopN,
  kStress,
  kSort
};
constexpr int kCheckCount = 8;

struct CheckResult {
  std::string name;  // "isEmpty()", "Pop Test A", "Stress Test", ...
  int maxPoints = 0;
  int points = 0;  // What its verdict line awarded; 0 when it had none.
  bool passed = false;
  int unit = 0;  // The index of its unit in Grade::units, which holds its lines.
};

// One of the seven units, as it ran.
struct UnitResult {
  std::string name;                // As the report names it: "Pop Test C", "the sort test".
  Outcome outcome;                 // How its session ended, and what its queue was asked.
  std::vector<std::string> lines;  // Its report lines, the grader's own among them.
};

struct Grade {
  std::vector<CheckResult> checks;  // One per Check, in order.
  std::vector<UnitResult> units;    // In report order.
  int totalScore = 0;
  unsigned seed = 0;  // What both randomized units seeded rand() with.
};

struct GradingOptions {
  // The server's command; empty for maxpq-queue-server beside this program.
  std::vector<std::string> serverCommand;
  // What the randomized units seed rand() with; the clock's reading when
  // empty, taken once for both.
  std::optional<unsigned> seed;
  Limits unitLimits{limits::kUnitCpuMilliseconds, limits::kUnitWallMilliseconds,
                    limits::kQueueMemoryBytes};
  Limits replayLimits{limits::kReplayCpuMilliseconds, limits::kReplayWallMilliseconds,
                      limits::kQueueMemoryBytes};
  ShrinkBudget shrinkBudget{limits::kShrinkMilliseconds, limits::kShrinkCandidates};
};

// Runs the self-test, writing its report to std::cout. Throws
// std::runtime_error when the server cannot be started.
Grade gradeQueue(const GradingOptions& options = {});

// Name, points and lines of every check, in report order.
struct CheckInfo {
  const char* name;  // "isEmpty()", "Pop Test A", "Stress Test", ...
  int points;
};
extern const CheckInfo kChecks[kCheckCount];

#endif  // MAXPQ_SELFTEST_GRADING_H_
