#include "Shrinker.h"

#include <algorithm>
#include <map>

#include "QueueModel.h"

namespace {

// Pushed values up to this one are lowered by trying every smaller value;
// larger ones by halving, which cannot show that no smaller value fails.
constexpr int kLowestTriedInFull = 64;

// Replays candidates within the budget and keeps those that fail as the
// target does, cut off at their failure.
class Search {
 public:
  Search(const Failure& target, const Replay& replay, const ShrinkBudget& budget)
      : target(target),
        replay(replay),
        budget(budget),
        deadline(nowMilliseconds() + budget.milliseconds) {}

  // The candidate's run, cut off at its failure, when it fails the same way.
  std::optional<Outcome> fails(const std::vector<Call>& calls) {
    if (exhausted || ++tried > budget.candidates || nowMilliseconds() > deadline) {
      exhausted = true;
      return std::nullopt;
    }
    Outcome outcome = replay(calls);
    const std::optional<Failure> failure = failureOf(outcome);
    if (!failure || !failure->sameAs(target)) {
      return std::nullopt;
    }
    outcome.calls.resize(failure->callsInvolved);
    return outcome;
  }

  bool exhausted = false;

 private:
  const Failure& target;
  const Replay& replay;
  const ShrinkBudget& budget;
  long long deadline;
  int tried = 0;
};

// Takes candidate as the best case when it fails the same way.
bool keepIfFails(Outcome& best, const std::vector<Call>& candidate, Search& search) {
  if (std::optional<Outcome> kept = search.fails(candidate)) {
    best = std::move(*kept);
    return true;
  }
  return false;
}

// Drops every getSize() and isEmpty() before the last call: questions change
// nothing in a correct queue, and long runs of them are common in a unit.
bool dropQuestions(Outcome& best, Search& search) {
  std::vector<Call> candidate;
  for (std::size_t i = 0; i < best.calls.size(); ++i) {
    const Operation operation = best.calls[i].operation;
    if (i + 1 == best.calls.size() ||
        (operation != Operation::kGetSize && operation != Operation::kIsEmpty)) {
      candidate.push_back(best.calls[i]);
    }
  }
  return candidate.size() != best.calls.size() && keepIfFails(best, candidate, search);
}

// Drops chunks of calls, halving the chunk down to single calls.
bool dropCalls(Outcome& best, Search& search) {
  bool dropped = false;
  for (std::size_t chunk = std::max<std::size_t>(1, best.calls.size() / 2);; chunk /= 2) {
    for (std::size_t at = 0; at < best.calls.size() && !search.exhausted;) {
      std::vector<Call> candidate(best.calls.begin(), best.calls.begin() + at);
      const std::size_t resume = std::min(at + chunk, best.calls.size());
      candidate.insert(candidate.end(), best.calls.begin() + resume, best.calls.end());
      if (keepIfFails(best, candidate, search)) {
        dropped = true;
      } else {
        at += chunk;
      }
    }
    if (chunk == 1 || search.exhausted) {
      return dropped;
    }
  }
}

bool tryValue(Outcome& best, std::size_t index, int value, Search& search) {
  std::vector<Call> candidate = best.calls;
  candidate[index].argument = value;
  return keepIfFails(best, candidate, search);
}

// Each pushed value replaced by its rank among the values pushed, which keeps
// their order and their equalities: one candidate that often lowers them all.
bool rankValues(Outcome& best, Search& search) {
  std::map<int, int> ranks;
  for (const Call& call : best.calls) {
    if (call.operation == Operation::kPush) {
      ranks.emplace(call.argument, 0);
    }
  }
  int rank = 0;
  for (auto& entry : ranks) {
    entry.second = rank++;
  }
  std::vector<Call> candidate = best.calls;
  bool changed = false;
  for (Call& call : candidate) {
    if (call.operation == Operation::kPush && call.argument != ranks[call.argument]) {
      call.argument = ranks[call.argument];
      changed = true;
    }
  }
  return changed && keepIfFails(best, candidate, search);
}

// Every pushed value made 0 at once.
bool zeroValues(Outcome& best, Search& search) {
  std::vector<Call> candidate = best.calls;
  bool changed = false;
  for (Call& call : candidate) {
    if (call.operation == Operation::kPush && call.argument != 0) {
      call.argument = 0;
      changed = true;
    }
  }
  return changed && keepIfFails(best, candidate, search);
}

// Swaps neighbouring pushes that have the larger value first, so that of the
// cases that are equally short, the one written is the same whatever order
// the unit happened to push its values in.
bool orderValues(Outcome& best, Search& search) {
  bool swapped = false;
  for (std::size_t i = 0; i + 1 < best.calls.size() && !search.exhausted; ++i) {
    Call& first = best.calls[i];
    Call& second = best.calls[i + 1];
    if (first.operation != Operation::kPush || second.operation != Operation::kPush ||
        first.argument <= second.argument) {
      continue;
    }
    std::vector<Call> candidate = best.calls;
    std::swap(candidate[i].argument, candidate[i + 1].argument);
    swapped = keepIfFails(best, candidate, search) || swapped;
  }
  return swapped;
}

bool lowerValues(Outcome& best, Search& search) {
  bool lowered = zeroValues(best, search) || rankValues(best, search);
  for (std::size_t i = 0; i < best.calls.size() && !search.exhausted; ++i) {
    if (best.calls[i].operation != Operation::kPush || best.calls[i].argument == 0) {
      continue;
    }
    const int value = best.calls[i].argument;
    if (value <= kLowestTriedInFull) {
      for (int smaller = 0; smaller < value && !search.exhausted; ++smaller) {
        if (tryValue(best, i, smaller, search)) {
          lowered = true;
          break;
        }
      }
      continue;
    }
    // Halving: lowest is known not to fail, highest to fail.
    if (tryValue(best, i, 0, search)) {
      lowered = true;
      continue;
    }
    int lowest = 0;
    int highest = value;
    while (highest - lowest > 1 && !search.exhausted && i < best.calls.size()) {
      const int middle = lowest + (highest - lowest) / 2;
      if (tryValue(best, i, middle, search)) {
        highest = middle;
        lowered = true;
      } else {
        lowest = middle;
      }
    }
  }
  return lowered;
}

// Runs of one call shorter than this are written out in full.
constexpr std::size_t kShortestRunWritten = 4;

bool sameCall(const Call& a, const Call& b) {
  return a.operation == b.operation &&
         (a.operation != Operation::kPush || a.argument == b.argument);
}

// The first count calls, a run of one call written once with its count:
// "push(0) ×1000, pop()". With lastAlone, the last call, which the failure is
// told of, is written on its own.
std::string joined(const std::vector<Call>& calls, std::size_t count, bool lastAlone) {
  std::string text;
  const std::size_t runsEnd = lastAlone && count > 0 ? count - 1 : count;
  for (std::size_t i = 0; i < count;) {
    std::size_t run = 1;
    while (i + run < runsEnd && sameCall(calls[i], calls[i + run])) {
      ++run;
    }
    text += (i == 0 ? "" : ", ") + describeCall(calls[i]);
    if (run >= kShortestRunWritten) {
      text += " \u00d7" + std::to_string(run);
    } else {
      run = 1;
    }
    i += run;
  }
  return text;
}

// The operation of the call a run ended in; none when it ended outside
// every call: as its queue was made or destroyed, or between two calls.
std::optional<Operation> operationEndedIn(const Outcome& outcome) {
  if (endedWhileDestroying(outcome) || outcome.calls.empty() || outcome.calls.back().answered) {
    return std::nullopt;
  }
  return outcome.calls.back().operation;
}

}  // namespace

bool Failure::sameAs(const Failure& other) const {
  if (kind != other.kind || operation != other.operation) {
    return false;
  }
  if (kind != Kind::kEnding) {
    return true;
  }
  if (ending != other.ending || whileDestroying != other.whileDestroying) {
    return false;
  }
  switch (ending) {
    case Ending::kCrashed:
    case Ending::kExited:
      return detail == other.detail;
    case Ending::kThrew:
      return thrownType == other.thrownType;
    default:
      return true;  // Every time limit is one failure; so is memory.
  }
}

std::optional<Failure> failureOf(const Outcome& outcome) {
  Failure failure;
  if (const std::optional<std::size_t> wrong = firstWrongAnswer(outcome.calls)) {
    failure.kind = Failure::Kind::kWrongAnswer;
    failure.operation = outcome.calls[*wrong].operation;
    failure.callsInvolved = *wrong + 1;
    return failure;
  }
  failure.callsInvolved = outcome.calls.size();
  if (outcome.ending != Ending::kFinished) {
    failure.kind = Failure::Kind::kEnding;
    failure.operation = operationEndedIn(outcome);
    failure.ending = outcome.ending;
    failure.detail = outcome.ending == Ending::kCrashed ? outcome.signal : outcome.exitStatus;
    failure.thrownType = outcome.thrownType;
    failure.whileDestroying = endedWhileDestroying(outcome);
    return failure;
  }
  if (outcome.leaked > 0) {
    failure.kind = Failure::Kind::kLeak;
    return failure;
  }
  return std::nullopt;
}

std::string describeFailingCase(const Outcome& outcome, const Failure& failure) {
  const std::vector<Call>& calls = outcome.calls;
  const std::size_t count = std::min(failure.callsInvolved, calls.size());
  if (failure.kind == Failure::Kind::kWrongAnswer && count > 0) {
    return joined(calls, count, true) + " " + describeWrongAnswer(calls, count - 1);
  }
  const std::string what = failure.kind == Failure::Kind::kLeak
                               ? "left " + std::to_string(outcome.leaked) + " allocation" +
                                     (outcome.leaked == 1 ? "" : "s") + " unfreed"
                               : describeEnding(outcome);
  if (failure.kind == Failure::Kind::kLeak || failure.whileDestroying) {
    return count == 0 ? "destroying a new queue " + what
                      : joined(calls, count, false) + ", then destroying the queue " + what;
  }
  if (count > 0 && !calls[count - 1].answered) {
    return joined(calls, count, true) + " " + what;
  }
  if (count == 0) {
    return (outcome.phase == Phase::kCreating ? "creating a queue " : "the queue ") + what;
  }
  return joined(calls, count, false) + ", then the queue " + what;
}

std::optional<SmallestCase> smallestFailingCase(const Outcome& unit, const Replay& replay,
                                                const ShrinkBudget& budget) {
  const std::optional<Failure> target = failureOf(unit);
  if (!target) {
    return std::nullopt;
  }
  Search search(*target, replay, budget);
  const std::vector<Call> calls(unit.calls.begin(), unit.calls.begin() + target->callsInvolved);
  std::optional<Outcome> best = search.fails(calls);
  if (!best) {
    // It does not recur on a new queue: the unit's own calls are the case.
    return SmallestCase{describeFailingCase(unit, *target), false, target->operation};
  }
  // The cheap steps first, so that even a case the budget cuts short reads
  // well.
  dropQuestions(*best, search);
  if (!zeroValues(*best, search)) {
    rankValues(*best, search);
  }
  for (bool progress = true; progress && !search.exhausted;) {
    progress = dropCalls(*best, search);
    progress = lowerValues(*best, search) || progress;
    progress = orderValues(*best, search) || progress;
  }
  const bool valuesTriedInFull =
      std::none_of(best->calls.begin(), best->calls.end(), [](const Call& call) {
        return call.operation == Operation::kPush && call.argument > kLowestTriedInFull;
      });
  const Failure found = *failureOf(*best);
  return SmallestCase{describeFailingCase(*best, found), !search.exhausted && valuesTriedInFull,
                      found.operation};
}
