#ifndef MAXPQ_SELFTEST_CHECKS_H_
#define MAXPQ_SELFTEST_CHECKS_H_

// The eight checks that earn points: each one's name and points, written
// once, in one table.
//
// Invariants:
//
// (1) kChecks is in the order of enum Check, which is report order: the
// entry of a check is kChecks[static_cast<int>(check)], and there is one
// entry for every enumerator.
//
// (2) The checks' points sum to kMostPoints, the score of a correct queue:
// every "out of 80" the judge writes is kMostPoints.

// The checks, in report order. kSort stays the last: the table is held to
// have one entry for each enumerator up to it.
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

struct CheckInfo {
  Check check;       // Its enumerator, so that the table's order can be held.
  const char* name;  // As its lines name it: "isEmpty()", "Pop Test A", "Stress Test", ...
  int points;        // What it earns when it passes.
};

inline constexpr CheckInfo kChecks[] = {
    {Check::kIsEmpty, "isEmpty()", 5},   {Check::kGetSize, "getSize()", 10},
    {Check::kPopTestA, "Pop Test A", 5}, {Check::kPopTestB, "Pop Test B", 10},
    {Check::kPopTestC, "Pop Test C", 5}, {Check::kPushNPopN, "Push N/Pop N", 10},
    {Check::kStress, "Stress Test", 10}, {Check::kSort, "Sort Test", 25},
};

inline constexpr int kCheckCount = static_cast<int>(sizeof kChecks / sizeof kChecks[0]);

// The score out of which a queue is graded: the table's total.
inline constexpr int kMostPoints = 80;

// The index of check in kChecks and in every table in report order.
constexpr int checkIndex(Check check) { return static_cast<int>(check); }

// Name and points of check.
constexpr const CheckInfo& infoOf(Check check) { return kChecks[checkIndex(check)]; }

namespace checks_detail {

constexpr bool tableIsInEnumOrder() {
  for (int i = 0; i < kCheckCount; ++i) {
    if (checkIndex(kChecks[i].check) != i) {
      return false;
    }
  }
  return true;
}

constexpr int pointsOfAllChecks() {
  int sum = 0;
  for (const CheckInfo& info : kChecks) {
    sum += info.points;
  }
  return sum;
}

}  // namespace checks_detail

static_assert(checks_detail::tableIsInEnumOrder(), "kChecks is not in the order of enum Check");
static_assert(kCheckCount == checkIndex(Check::kSort) + 1,
              "kChecks does not have one entry for every Check");
static_assert(checks_detail::pointsOfAllChecks() == kMostPoints,
              "the checks' points do not sum to kMostPoints");

#endif  // MAXPQ_SELFTEST_CHECKS_H_
