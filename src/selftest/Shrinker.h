#ifndef MAXPQ_SELFTEST_SHRINKER_H_
#define MAXPQ_SELFTEST_SHRINKER_H_

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Limits.h"
#include "Outcome.h"

// Finds the smallest sequence of calls on a new queue that fails the way a
// unit of the self-test failed.
//
// A failure is the first thing that went wrong: the first answer a correct
// queue would not have given (judged by QueueModel), else the way the run
// ended (a signal, a time limit, an exception's type, memory, an exit status,
// during a call or while the queue was destroyed), else allocations left
// unfreed. Two runs fail the same way when their failures are of one kind
// and come from the same operation: a wrong answer of one operation's, or one
// ending in a call of one operation's (or, both, outside every call). A case
// is taken only when it fails the way the unit did, so that a queue that
// behaves otherwise in a replay cannot have the report name a failure no
// unit saw.
//
// The case found is 1-minimal when it is fully reduced: dropping any one call,
// or lowering any one pushed value to any smaller value, loses the failure.

// Runs calls on a new queue, each candidate in a process of its own.
using Replay = std::function<Outcome(const std::vector<Call>& calls)>;

// What a failure is, for comparing two runs.
struct Failure {
  enum class Kind { kWrongAnswer, kEnding, kLeak };
  Kind kind = Kind::kWrongAnswer;
  // The call's operation it went wrong in: whose answer was wrong, or whose
  // call the run ended in; none for an end outside every call, or a leak.
  std::optional<Operation> operation;
  Ending ending = Ending::kFinished;  // kEnding: how the run ended,
  int detail = 0;                     // with its signal or exit status,
  std::string thrownType;             // or the type it threw,
  bool whileDestroying = false;       // and whether the queue was being destroyed.
  std::size_t callsInvolved = 0;      // The calls up to and including the failure.

  bool sameAs(const Failure& other) const;
};

// The first failure of a run; empty when nothing went wrong.
std::optional<Failure> failureOf(const Outcome& outcome);

struct ShrinkBudget {
  long long milliseconds;  // On the clock, for all candidates together.
  int candidates;          // At most this many candidates.
};

struct SmallestCase {
  std::string text;  // "push(0), push(1), pop() returned 0, expected 1"
  bool fullyReduced = false;
  // The operation of the call it goes wrong in; empty when it goes wrong
  // outside every call (a leak, or while the queue is created or destroyed).
  std::optional<Operation> failingOperation;
};

// Shrinks the failure of a unit's outcome by replaying candidates; empty when
// the outcome shows no failure.
std::optional<SmallestCase> smallestFailingCase(const Outcome& unit, const Replay& replay,
                                                const ShrinkBudget& budget = {
                                                    limits::kShrinkMilliseconds,
                                                    limits::kShrinkCandidates});

// Writes the calls of outcome up to its failure, and what went wrong there.
std::string describeFailingCase(const Outcome& outcome, const Failure& failure);

#endif  // MAXPQ_SELFTEST_SHRINKER_H_
