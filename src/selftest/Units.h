#ifndef MAXPQ_SELFTEST_UNITS_H_
#define MAXPQ_SELFTEST_UNITS_H_

// The self-test's seven units, each planned and judged apart.
//
// Invariants:
//
// (1) A unit's plan sends every request it will make at once, and reads no
// reply: its queue's answers cannot change what it is asked, so that every
// unit's requests go to the server before the first is judged, and the
// units run side by side.
//
// (2) Its judge reads the replies in the order the plan asked for them, and
// writes the unit's report as it goes. A check the judge did not settle when
// its queue's process ended is the run's to fail.
//
// (3) Both randomized units draw from one seed, before any unit runs: the
// draws are the same whatever order the units run and are judged in, and the
// seed the account records repeats them.

#include <optional>
#include <string>
#include <vector>

#include "Grading.h"
#include "Outcome.h"
#include "UnitRun.h"

// One unit as the run drives it: planned first, judged later.
struct Unit {
  const char* name;                       // As an ERROR line names it: "in Pop Test C".
  std::vector<Check> checks;              // What it settles, in report order.
  void (*plan)(UnitRun&, const Draws&);   // Sends its requests; reads nothing.
  void (*judge)(UnitRun&, const Draws&);  // Reads their replies and reports.
};

constexpr int kUnitCount = 7;

// The units, in report order; kUnitCount of them.
extern const Unit kUnits[];

// The report's line for a unit whose queue's session ended otherwise than
// as asked.
std::string errorLine(const Unit& unit, const Outcome& outcome);

// The check of a unit's checks that alone judges operation's answers, where
// the unit has such a check: a case that goes wrong in that operation is
// about it.
std::optional<Check> checkJudging(const std::vector<Check>& checks, Operation operation);

// What rand() gives both randomized units after srand(seed), each from the
// start.
Draws drawsFor(unsigned seed);

#endif  // MAXPQ_SELFTEST_UNITS_H_
