// The queue when memory runs out: a push that throws std::bad_alloc leaves
// the queue as it was. Every allocation of this test program goes through an
// operator new that a test can make fail.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "MaxPriorityQueueLinkedList.h"
#include "support/CoutCapture.h"
#include "support/FailingAllocator.h"

namespace {

struct QueueState {
  std::string listing;
  int size;
  bool empty;
  std::int64_t pushSeeks;
  std::int64_t popSeeks;

  bool operator==(const QueueState& other) const {
    return listing == other.listing && size == other.size && empty == other.empty &&
           pushSeeks == other.pushSeeks && popSeeks == other.popSeeks;
  }
};

void PrintTo(const QueueState& s, std::ostream* out) {
  *out << "size " << s.size << (s.empty ? ", empty" : "") << ", seeks " << s.pushSeeks << "/"
       << s.popSeeks << ", listing " << s.listing;
}

QueueState stateOf(MaxPriorityQueueLinkedList& mpq) {
  CoutCapture capture;
  mpq.print();
  return {capture.take(), mpq.getSize(), mpq.isEmpty(), mpq.pushSeeks, mpq.popSeeks};
}

// Pushes value with the allocation number `failing` of the push made to fail.
void pushFailing(MaxPriorityQueueLinkedList& mpq, int value, long long failing) {
  struct Disarm {
    ~Disarm() { failAllocation(-1); }
  } disarm;
  failAllocation(allocationsMade() + failing);
  mpq.push(value);
}

// The number of allocations a push makes, counted on a copy of the queue.
long long allocationsOfPush(const std::vector<int>& held, int value) {
  MaxPriorityQueueLinkedList mpq;
  for (const int h : held) {
    mpq.push(h);
  }
  const long long before = allocationsMade();
  mpq.push(value);
  return allocationsMade() - before;
}

// The number of nines pushed into a new queue before the first push that has
// to make more room for the listing's text.
int ninesBeforeTheListingGrows() {
  MaxPriorityQueueLinkedList mpq;
  mpq.push(9);  // makes the first room
  for (int held = 1;; ++held) {
    const long long before = allocationsMade();
    mpq.push(9);
    if (allocationsMade() - before > 1) {
      return held;
    }
  }
}

struct FailedPush {
  const char* name;
  std::function<std::vector<int>()> held;
  int value;
};

void PrintTo(const FailedPush& f, std::ostream* out) { *out << f.name; }

class QueueOutOfMemory : public ::testing::TestWithParam<FailedPush> {};

TEST_P(QueueOutOfMemory, AFailedPushLeavesTheQueueAsItWas) {
  const std::vector<int> held = GetParam().held();
  const int value = GetParam().value;
  const long long made = allocationsOfPush(held, value);
  ASSERT_GE(made, 1);
  for (long long failing = 0; failing < made; ++failing) {
    MaxPriorityQueueLinkedList mpq;
    for (const int h : held) {
      mpq.push(h);
    }
    const QueueState before = stateOf(mpq);
    EXPECT_THROW(pushFailing(mpq, value, failing), std::bad_alloc);
    EXPECT_EQ(stateOf(mpq), before) << "allocation " << failing << " of " << made << " failed";

    // And the queue goes on as if the push had never been tried.
    mpq.push(value);
    std::vector<int> expected = held;
    expected.push_back(value);
    std::sort(expected.begin(), expected.end(), std::greater<int>());
    for (const int largest : expected) {
      ASSERT_EQ(mpq.pop(), largest);
    }
    EXPECT_TRUE(mpq.isEmpty());
  }
}

const FailedPush kFailedPushes[] = {
    {"IntoANewQueue", [] { return std::vector<int>(); }, 5},
    {"PastHeldValues",
     [] {
       return std::vector<int>{9, 7};
     },
     3},
    // Past every value, when the listing's text must move to a larger buffer.
    {"WhenTheListingGrows",
     [] { return std::vector<int>(static_cast<std::size_t>(ninesBeforeTheListingGrows()), 9); }, 1},
};

INSTANTIATE_TEST_SUITE_P(Pushes, QueueOutOfMemory, ::testing::ValuesIn(kFailedPushes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
