#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <iterator>
#include <memory>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "MaxPriorityQueueLinkedList.h"
#include "support/ConsoleText.h"
#include "support/CoutCapture.h"

namespace {

using ::testing::ElementsAreArray;

constexpr int kPop = INT_MIN;  // In an operation list: pop instead of push.

struct ContractCase {
  const char* name;
  std::vector<int> operations;  // values to push, or kPop
  std::vector<int> popped;      // what the pops return, in order
  int size;                     // getSize() at the end
  const char* listing;          // what print() writes at the end
};

void PrintTo(const ContractCase& c, std::ostream* out) { *out << c.name; }

class QueueContract : public ::testing::TestWithParam<ContractCase> {};

TEST_P(QueueContract, PopsLargestFirstAndKeepsCount) {
  const ContractCase& c = GetParam();
  MaxPriorityQueueLinkedList mpq;
  std::vector<int> popped;
  for (const int operation : c.operations) {
    if (operation == kPop) {
      popped.push_back(mpq.pop());
    } else {
      mpq.push(operation);
    }
    ASSERT_GE(mpq.getSize(), 0);
  }
  EXPECT_THAT(popped, ElementsAreArray(c.popped));
  EXPECT_EQ(mpq.getSize(), c.size);
  EXPECT_EQ(mpq.isEmpty(), c.size == 0);

  CoutCapture capture;
  mpq.print();
  EXPECT_EQ(capture.take(), c.listing);
}

const ContractCase kContractCases[] = {
    {"NewQueue", {}, {}, 0, "printQueue(): Max Prirority Queue is empty\n"},
    {"PopOnNewQueueAnswersMinusOne",
     {kPop, kPop},
     {-1, -1},
     0,
     "printQueue(): Max Prirority Queue is empty\n"},
    {"PushOneThenPop", {1, kPop}, {1}, 0, "printQueue(): Max Prirority Queue is empty\n"},
    {"PushOneTwoThenPop", {1, 2, kPop}, {2}, 1, "print(Current Size: 1): 1, \n"},
    {"EqualValuesAreHeldSeparately",
     {5, 5, kPop, kPop, kPop},
     {5, 5, -1},
     0,
     "printQueue(): Max Prirority Queue is empty\n"},
    {"ZeroIsAValue", {0, kPop}, {0}, 0, "printQueue(): Max Prirority Queue is empty\n"},
    {"ListingIsLargestFirst", {2, 9, 5}, {}, 3, "print(Current Size: 3): 9, 5, 2, \n"},
    {"ListingKeepsDuplicates", {4, 7, 4, 0, 7}, {}, 5, "print(Current Size: 5): 7, 7, 4, 4, 0, \n"},
    {"PopsInterleavedWithPushes",
     {3, 8, kPop, 6, 1, kPop, 9, kPop},
     {8, 6, 9},
     2,
     "print(Current Size: 2): 3, 1, \n"},
    {"ExtremeValuesAreStoredUnchanged",
     {0, INT_MAX, -1, INT_MIN + 1},
     {},
     4,
     "print(Current Size: 4): 2147483647, 0, -1, -2147483647, \n"},
    {"EmptiedQueueStartsAfresh",
     {10, kPop, kPop, 20},
     {10, -1},
     1,
     "print(Current Size: 1): 20, \n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, QueueContract, ::testing::ValuesIn(kContractCases),
                         [](const auto& info) { return std::string(info.param.name); });

// push() counts the nodes it steps past; pop() the one node it removes.
TEST(QueueSeeks, PushCountsNodesSteppedPastAndPopCountsNodesRemoved) {
  MaxPriorityQueueLinkedList mpq;
  struct Step {
    int push;
    long long pushSeeks;  // running total after this push
  };
  const Step steps[] = {
      {5, 0},  // into an empty queue
      {3, 1},  // past 5
      {4, 2},  // past 5
      {9, 2},  // becomes the head
      {1, 6},  // past 9, 5, 4, 3
      {5, 7},  // past 9, ahead of the 5 already held
  };
  for (const Step& step : steps) {
    mpq.push(step.push);
    EXPECT_EQ(mpq.pushSeeks, step.pushSeeks) << "after push(" << step.push << ")";
  }
  EXPECT_EQ(mpq.popSeeks, 0);

  for (int popped = 1; popped <= 6; ++popped) {
    mpq.pop();
    EXPECT_EQ(mpq.popSeeks, popped);
  }
  mpq.pop();  // empty: nothing is visited
  EXPECT_EQ(mpq.popSeeks, 6);
  EXPECT_EQ(mpq.pushSeeks, 7) << "pops leave the push total alone";
}

// A long random run against std::multiset, in two value ranges: a narrow one
// full of duplicates, and the whole int range for entries of every length.
TEST(QueueAgainstMultiset, RandomOperationsAgree) {
  std::mt19937 random(20261220);
  const std::uniform_int_distribution<int> ranges[] = {
      std::uniform_int_distribution<int>(0, 20),
      std::uniform_int_distribution<int>(INT_MIN, INT_MAX),
  };
  for (auto range : ranges) {
    MaxPriorityQueueLinkedList mpq;
    std::multiset<int> model;
    CoutCapture capture;
    for (int step = 0; step < 4000; ++step) {
      if (random() % 100 < 55) {
        const int value = range(random);
        mpq.push(value);
        model.insert(value);
      } else if (model.empty()) {
        ASSERT_EQ(mpq.pop(), -1);
      } else {
        ASSERT_EQ(mpq.pop(), *model.rbegin()) << "at step " << step;
        model.erase(std::prev(model.end()));
      }
      ASSERT_EQ(mpq.getSize(), static_cast<int>(model.size()));
      ASSERT_EQ(mpq.isEmpty(), model.empty());
      mpq.print();
      ASSERT_EQ(capture.take(), console::listingOf(model)) << "at step " << step;
    }
  }
}

// The queue frees its nodes in a loop: a million of them must neither
// overflow the stack nor leak (the sanitizer and valgrind runs check that).
TEST(QueueOwnership, HoldsAndReleasesAMillionValues) {
  constexpr int kCount = 1000000;
  auto mpq = std::make_unique<MaxPriorityQueueLinkedList>();
  for (int value = 0; value < kCount; ++value) {
    mpq->push(value);  // each new value is the largest, so no walk
  }
  EXPECT_EQ(mpq->getSize(), kCount);
  EXPECT_EQ(mpq->pop(), kCount - 1);
  EXPECT_EQ(mpq->getSize(), kCount - 1);
  mpq.reset();
}

}  // namespace
