// The shrinker alone, against queues simulated in the test process with one
// planted fault each: the case it finds must fail the same way, be 1-minimal,
// and for the common faults be the shortest case there is.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <iterator>
#include <map>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "QueueModel.h"
#include "Shrinker.h"

namespace {

enum class Planted {
  kPopSmallest,            // pop() answers and removes the smallest value
  kPopKeepsSize,           // getSize() does not count pops
  kNewQueueNotEmpty,       // isEmpty() is false until something is pushed and popped
  kEmptyPopAnswersZero,    // pop() on an empty queue answers 0
  kCrashOnEmptyPop,        // pop() on an empty queue dies of SIGSEGV
  kHangOnEqual,            // push() of a value already held never returns
  kLeakPerPush,            // destroying the queue leaves each pushed node
  kDestructorAborts,       // destroying a queue that holds values aborts
  kThrowOnThirdValue,      // push() onto a queue holding two values throws
  kWrongAfterThreeEquals,  // pop() answers one less once three equal values were held
  kPopLargeWrong,          // pop() of a value above 1000 answers it plus one
  kPopWrongFromTwo,        // pop() of a value of 2 or more answers it plus one
  kSmallestAndSizeOfOne,   // once getSize() was asked, pop() answers the smallest; and
                           // getSize() is wrong when one value is held
  kTwoCrashes,             // SIGSEGV on an empty pop(); SIGABRT on a push onto two values
  kTwoThrows,              // std::out_of_range on an empty pop(); int on a push onto two values
  kAbortsTwoWays,          // SIGABRT on an empty pop(), and in destroying a queue that holds values
};

// Runs calls on a simulated queue with fault planted, as a child would: the
// calls made, their answers, and how the run ended.
Outcome plantedRun(Planted fault, const std::vector<Call>& calls) {
  Outcome outcome;
  outcome.phase = Phase::kInUse;
  std::multiset<int> held;
  int pops = 0;
  bool threeEqual = false;
  bool sizeAsked = false;
  for (Call call : calls) {
    call.answered = true;
    call.answer = 0;
    switch (call.operation) {
      case Operation::kPush:
        if (fault == Planted::kTwoCrashes && held.size() == 2) {
          call.answered = false;
          outcome.calls.push_back(call);
          outcome.ending = Ending::kCrashed;
          outcome.signal = SIGABRT;
          return outcome;
        }
        if ((fault == Planted::kHangOnEqual && held.count(call.argument) > 0) ||
            ((fault == Planted::kThrowOnThirdValue || fault == Planted::kTwoThrows) &&
             held.size() == 2)) {
          call.answered = false;
          outcome.calls.push_back(call);
          outcome.ending = fault == Planted::kHangOnEqual ? Ending::kTimedOut : Ending::kThrew;
          outcome.limit = "0.1 s";
          outcome.thrownType = "int";
          return outcome;
        }
        held.insert(call.argument);
        threeEqual = threeEqual || held.count(call.argument) >= 3;
        break;
      case Operation::kPop:
        if (held.empty()) {
          if (fault == Planted::kCrashOnEmptyPop || fault == Planted::kTwoCrashes ||
              fault == Planted::kAbortsTwoWays) {
            call.answered = false;
            outcome.calls.push_back(call);
            outcome.ending = Ending::kCrashed;
            outcome.signal = fault == Planted::kAbortsTwoWays ? SIGABRT : SIGSEGV;
            return outcome;
          }
          if (fault == Planted::kTwoThrows) {
            call.answered = false;
            outcome.calls.push_back(call);
            outcome.ending = Ending::kThrew;
            outcome.thrownType = "std::out_of_range";
            outcome.thrownWhat = "empty";
            outcome.thrownIsStd = true;
            return outcome;
          }
          call.answer = fault == Planted::kEmptyPopAnswersZero ? 0 : -1;
        } else {
          const bool smallest = fault == Planted::kPopSmallest ||
                                (fault == Planted::kSmallestAndSizeOfOne && sizeAsked);
          auto taken = smallest ? held.begin() : std::prev(held.end());
          call.answer = *taken;
          held.erase(taken);
          ++pops;
          if (fault == Planted::kWrongAfterThreeEquals && threeEqual) {
            call.answer -= 1;
          }
          if ((fault == Planted::kPopLargeWrong && call.answer > 1000) ||
              (fault == Planted::kPopWrongFromTwo && call.answer >= 2)) {
            call.answer += 1;
          }
        }
        break;
      case Operation::kGetSize:
        sizeAsked = true;
        call.answer = static_cast<int>(held.size()) + (fault == Planted::kPopKeepsSize ? pops : 0) +
                      (fault == Planted::kSmallestAndSizeOfOne && held.size() == 1 ? 1 : 0);
        break;
      case Operation::kIsEmpty:
        call.answer = held.empty() && !(fault == Planted::kNewQueueNotEmpty && pops == 0) ? 1 : 0;
        break;
    }
    outcome.calls.push_back(call);
  }
  outcome.phase = Phase::kDestroyed;
  if ((fault == Planted::kDestructorAborts || fault == Planted::kAbortsTwoWays) && !held.empty()) {
    outcome.phase = Phase::kDestroying;
    outcome.ending = Ending::kCrashed;
    outcome.signal = SIGABRT;
  } else if (fault == Planted::kLeakPerPush) {
    for (const Call& call : calls) {
      outcome.leaked += call.operation == Operation::kPush ? 1 : 0;
    }
  }
  return outcome;
}

// A unit-like run: random pushes of values up to 5000, pops, and questions.
std::vector<Call> randomCalls(unsigned seed, int count) {
  std::mt19937 random(seed);
  std::vector<Call> calls;
  for (int i = 0; i < count; ++i) {
    Call call{};
    switch (random() % 4) {
      case 0:
      case 1:
        call.operation = Operation::kPush;
        call.argument = static_cast<int>(random() % 5000);
        break;
      case 2:
        call.operation = Operation::kPop;
        break;
      default:
        call.operation = random() % 2 ? Operation::kGetSize : Operation::kIsEmpty;
    }
    calls.push_back(call);
  }
  return calls;
}

bool failsAs(Planted fault, const std::vector<Call>& calls, const Failure& target) {
  const std::optional<Failure> failure = failureOf(plantedRun(fault, calls));
  return failure && failure->sameAs(target);
}

// The calls a case line names, read back from its text.
std::vector<Call> callsOf(const std::string& text) {
  std::vector<Call> calls;
  for (std::size_t at = 0; at < text.size();) {
    Call call{};
    if (text.compare(at, 5, "push(") == 0) {
      call.operation = Operation::kPush;
      call.argument = std::stoi(text.substr(at + 5));
    } else if (text.compare(at, 5, "pop()") == 0) {
      call.operation = Operation::kPop;
    } else if (text.compare(at, 9, "getSize()") == 0) {
      call.operation = Operation::kGetSize;
    } else if (text.compare(at, 9, "isEmpty()") == 0) {
      call.operation = Operation::kIsEmpty;
    } else {
      break;
    }
    calls.push_back(call);
    const std::size_t next = text.find(", ", at);
    const std::size_t close = text.find(')', at);
    if (next == std::string::npos || text.find(' ', close) < next) {
      break;
    }
    at = next + 2;
  }
  return calls;
}

struct ShrinkCase {
  const char* name;
  Planted fault;
  const char* shortest;     // the case written; null where it depends on the run
  bool triedInFull = true;  // every smaller value of each push was tried
};

void PrintTo(const ShrinkCase& c, std::ostream* out) { *out << c.name; }

class Shrinking : public ::testing::TestWithParam<ShrinkCase> {};

TEST_P(Shrinking, FindsAOneMinimalCaseThatFailsTheSameWay) {
  const ShrinkCase& c = GetParam();
  const Replay replay = [&](const std::vector<Call>& calls) { return plantedRun(c.fault, calls); };
  // Five unit-like runs that show the fault.
  for (unsigned seed = 1, shown = 0; shown < 5; ++seed) {
    const Outcome unit = plantedRun(c.fault, randomCalls(seed, 400));
    const std::optional<Failure> target = failureOf(unit);
    if (!target) {
      continue;
    }
    ++shown;
    const std::optional<SmallestCase> found = smallestFailingCase(unit, replay);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->fullyReduced, c.triedInFull) << found->text;
    if (c.shortest != nullptr) {
      EXPECT_EQ(found->text, c.shortest) << "seed " << seed;
    }

    const std::vector<Call> calls = callsOf(found->text);
    ASSERT_FALSE(calls.empty() && target->kind != Failure::Kind::kEnding) << found->text;
    EXPECT_TRUE(failsAs(c.fault, calls, *target)) << found->text;
    for (std::size_t drop = 0; drop < calls.size(); ++drop) {
      std::vector<Call> fewer = calls;
      fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(drop));
      EXPECT_FALSE(failsAs(c.fault, fewer, *target))
          << "still fails without call " << drop << " of " << found->text;
    }
    for (std::size_t i = 0; i < calls.size(); ++i) {
      for (int lower = 0; lower < calls[i].argument; ++lower) {
        std::vector<Call> lowered = calls;
        lowered[i].argument = lower;
        EXPECT_FALSE(failsAs(c.fault, lowered, *target))
            << "still fails with " << lower << " at call " << i << " of " << found->text;
      }
    }
  }
}

const ShrinkCase kShrinkCases[] = {
    {"PopSmallest", Planted::kPopSmallest, "push(0), push(1), pop() returned 0, expected 1"},
    {"PopKeepsSize", Planted::kPopKeepsSize, "push(0), pop(), getSize() returned 1, expected 0"},
    {"NewQueueNotEmpty", Planted::kNewQueueNotEmpty, "isEmpty() returned false, expected true"},
    {"EmptyPopAnswersZero", Planted::kEmptyPopAnswersZero, "pop() returned 0, expected -1"},
    {"CrashOnEmptyPop", Planted::kCrashOnEmptyPop, "pop() crashed (Segmentation fault)"},
    {"HangOnEqual", Planted::kHangOnEqual, "push(0), push(0) did not finish within 0.1 s"},
    {"LeakPerPush", Planted::kLeakPerPush,
     "push(0), then destroying the queue left 1 allocation unfreed"},
    {"DestructorAborts", Planted::kDestructorAborts,
     "push(0), then destroying the queue crashed (Aborted)"},
    {"ThrowOnThirdValue", Planted::kThrowOnThirdValue, "push(0), push(0), push(0) threw int"},
    {"WrongAfterThreeEquals", Planted::kWrongAfterThreeEquals,
     "push(0), push(0), push(0), pop() returned -1, expected 0"},
    // Lowered one by one, from the rank a value was given.
    {"PopWrongFromTwo", Planted::kPopWrongFromTwo, "push(2), pop() returned 3, expected 2"},
    // Only values above 1000 show it: halving finds the lowest, 1001, but
    // cannot show that no smaller value fails (this test does).
    {"PopLargeWrong", Planted::kPopLargeWrong, "push(1001), pop() returned 1002, expected 1001",
     false},
};

INSTANTIATE_TEST_SUITE_P(PlantedFaults, Shrinking, ::testing::ValuesIn(kShrinkCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Shrinking, SaysSoWhenTheBudgetRunsOut) {
  const Replay replay = [](const std::vector<Call>& calls) {
    return plantedRun(Planted::kPopSmallest, calls);
  };
  const Outcome unit = plantedRun(Planted::kPopSmallest, randomCalls(3, 400));
  const ShrinkBudget budget{10000, 5};
  const std::optional<SmallestCase> found = smallestFailingCase(unit, replay, budget);
  ASSERT_TRUE(found);
  EXPECT_FALSE(found->fullyReduced);
  // What it has is still a case that fails the same way.
  EXPECT_TRUE(failsAs(Planted::kPopSmallest, callsOf(found->text), *failureOf(unit)))
      << found->text;
}

// A candidate that goes wrong first in another operation, or ends by another
// signal, fails another way: it is not taken, though it is shorter.
TEST(Shrinking, KeepsToTheOperationThatAnsweredWrongly) {
  const Outcome unit =
      plantedRun(Planted::kSmallestAndSizeOfOne, callsOf("push(5), push(9), getSize(), pop()"));
  ASSERT_EQ(failureOf(unit)->operation, Operation::kPop);
  const Replay replay = [](const std::vector<Call>& calls) {
    return plantedRun(Planted::kSmallestAndSizeOfOne, calls);
  };
  const std::optional<SmallestCase> found = smallestFailingCase(unit, replay);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->text, "push(0), push(1), getSize(), pop() returned 0, expected 1");
}

TEST(Shrinking, KeepsToTheSignalThatEndedTheRun) {
  const Outcome unit = plantedRun(
      Planted::kTwoCrashes, callsOf("push(1), push(2), pop(), pop(), push(3), push(4), push(5)"));
  ASSERT_EQ(unit.signal, SIGABRT);
  const Replay replay = [](const std::vector<Call>& calls) {
    return plantedRun(Planted::kTwoCrashes, calls);
  };
  const std::optional<SmallestCase> found = smallestFailingCase(unit, replay);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->text, "push(0), push(0), push(0) crashed (Aborted)");
}

TEST(Shrinking, KeepsToTheTypeThatWasThrown) {
  const Outcome unit = plantedRun(
      Planted::kTwoThrows, callsOf("push(1), push(2), pop(), pop(), push(3), push(4), push(5)"));
  ASSERT_EQ(unit.thrownType, "int");
  const Replay replay = [](const std::vector<Call>& calls) {
    return plantedRun(Planted::kTwoThrows, calls);
  };
  const std::optional<SmallestCase> found = smallestFailingCase(unit, replay);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->text, "push(0), push(0), push(0) threw int");
}

// An abort in a call is not one in destroying the queue, though both are
// SIGABRT.
TEST(Shrinking, KeepsToWhetherTheQueueWasBeingDestroyed) {
  const Outcome unit =
      plantedRun(Planted::kAbortsTwoWays, callsOf("push(1), push(2), pop(), pop(), push(3)"));
  ASSERT_TRUE(endedWhileDestroying(unit));
  const Replay replay = [](const std::vector<Call>& calls) {
    return plantedRun(Planted::kAbortsTwoWays, calls);
  };
  const std::optional<SmallestCase> found = smallestFailingCase(unit, replay);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->text, "push(0), then destroying the queue crashed (Aborted)");
}

// A replay that ends the same way in another operation's call fails another
// way: the unit's own calls are the case, as no replay went wrong as it did.
TEST(Shrinking, KeepsToTheCallTheRunEndedIn) {
  const Outcome unit = plantedRun(Planted::kCrashOnEmptyPop, callsOf("push(4), pop(), pop()"));
  ASSERT_EQ(failureOf(unit)->operation, Operation::kPop);
  // Every replay dies of the unit's signal, but in a push() it adds.
  Outcome crashedInPush = plantedRun(Planted::kCrashOnEmptyPop, callsOf("push(4), pop()"));
  crashedInPush.calls.push_back(Call{Operation::kPush, 0, 0, false});
  crashedInPush.ending = Ending::kCrashed;
  crashedInPush.signal = SIGSEGV;
  crashedInPush.phase = Phase::kInUse;
  EXPECT_FALSE(failureOf(crashedInPush)->sameAs(*failureOf(unit)));
  const Replay crashesInPush = [&](const std::vector<Call>&) { return crashedInPush; };
  const std::optional<SmallestCase> found = smallestFailingCase(unit, crashesInPush);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->text, "push(4), pop(), pop() crashed (Segmentation fault)");
  EXPECT_FALSE(found->fullyReduced);
}

// Every smaller value is tried, the one just below included.
TEST(Shrinking, LowersAValueToTheOneJustBelow) {
  const Outcome unit = plantedRun(Planted::kPopWrongFromTwo, callsOf("push(3), pop()"));
  const Replay replay = [](const std::vector<Call>& calls) {
    return plantedRun(Planted::kPopWrongFromTwo, calls);
  };
  const std::optional<SmallestCase> found = smallestFailingCase(unit, replay);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->text, "push(2), pop() returned 3, expected 2");
}

// A failure that does not come back on a new queue: the unit's own calls, up
// to its failure, are the case.
TEST(Shrinking, WritesTheUnitsOwnCallsWhenTheFailureDoesNotRecur) {
  const Outcome unit = plantedRun(Planted::kPopSmallest, callsOf("push(5), push(9), pop(), pop()"));
  const Replay correct = [](const std::vector<Call>& calls) {
    return plantedRun(Planted::kPopKeepsSize, calls);  // pops answer rightly
  };
  const std::optional<SmallestCase> found = smallestFailingCase(unit, correct);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->text, "push(5), push(9), pop() returned 5, expected 9");
  EXPECT_FALSE(found->fullyReduced);
}

TEST(Shrinking, FindsNothingInARunWithoutAFailure) {
  const Outcome unit = plantedRun(Planted::kPopSmallest, callsOf("push(5), pop(), isEmpty()"));
  const Replay replay = [](const std::vector<Call>& calls) {
    return plantedRun(Planted::kPopSmallest, calls);
  };
  EXPECT_FALSE(smallestFailingCase(unit, replay));
}

// The first wrong answer is what counts, even where a crash came later.
TEST(Shrinking, TakesTheFirstWrongAnswerBeforeALaterCrash) {
  Outcome unit = plantedRun(Planted::kEmptyPopAnswersZero, callsOf("pop(), push(3), pop()"));
  unit.calls.back().answered = false;
  unit.ending = Ending::kCrashed;
  unit.signal = SIGSEGV;
  const std::optional<Failure> failure = failureOf(unit);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, Failure::Kind::kWrongAnswer);
  EXPECT_EQ(failure->operation, Operation::kPop);
  EXPECT_EQ(failure->callsInvolved, 1u);
}

// A run of 4 or more of the same call is written once with its count; a
// shorter one, or calls that differ in a value, are written out; and the
// call the failure is told of is written on its own, never counted into the
// run before it.
struct WrittenCase {
  const char* name;
  Planted fault;
  const char* calls;
  const char* text;
};

void PrintTo(const WrittenCase& c, std::ostream* out) { *out << c.name; }

class WritingACase : public ::testing::TestWithParam<WrittenCase> {};

TEST_P(WritingACase, CountsRunsOfFourOrMoreButNeverTheFailingCall) {
  const WrittenCase& c = GetParam();
  const Outcome run = plantedRun(c.fault, callsOf(c.calls));
  const std::optional<Failure> failure = failureOf(run);
  ASSERT_TRUE(failure);
  EXPECT_EQ(describeFailingCase(run, *failure), c.text);
}

const WrittenCase kWrittenCases[] = {
    {"ExactlyFourAreARun", Planted::kCrashOnEmptyPop,
     "push(0), push(0), push(0), push(0), pop(), pop(), pop(), pop(), pop()",
     "push(0) \u00d74, pop() \u00d74, pop() crashed (Segmentation fault)"},
    {"ThreeAreWrittenOut", Planted::kCrashOnEmptyPop,
     "push(0), push(0), push(0), pop(), pop(), pop(), pop()",
     "push(0), push(0), push(0), pop(), pop(), pop(), pop() crashed (Segmentation fault)"},
    {"FourDifferentValuesAreNoRun", Planted::kCrashOnEmptyPop,
     "push(0), push(1), push(2), push(3), pop(), pop(), pop(), pop(), pop()",
     "push(0), push(1), push(2), push(3), pop() \u00d74, pop() crashed (Segmentation fault)"},
    {"AWrongAnswerIsNotCounted", Planted::kEmptyPopAnswersZero,
     "push(0), push(0), push(0), push(0), pop(), pop(), pop(), pop(), pop()",
     "push(0) \u00d74, pop() \u00d74, pop() returned 0, expected -1"},
    {"ARunEndsTheCaseBeforeTheQueueIsDestroyed", Planted::kLeakPerPush,
     "push(0), push(0), push(0), push(0)",
     "push(0) \u00d74, then destroying the queue left 4 allocations unfreed"},
};

INSTANTIATE_TEST_SUITE_P(Edges, WritingACase, ::testing::ValuesIn(kWrittenCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
