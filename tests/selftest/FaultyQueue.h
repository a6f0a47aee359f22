#ifndef MAXPQ_TESTS_SELFTEST_FAULTY_QUEUE_H_
#define MAXPQ_TESTS_SELFTEST_FAULTY_QUEUE_H_

#include <vector>

// FaultyQueue.cpp implements MaxPriorityQueueLinkedList, from the real header,
// with at most one deliberate fault, and is linked in place of the real queue
// so that testMe() can be graded on what it makes of each fault. Without a
// fault it is a correct queue that counts its seeks as the real one does.

enum class Fault {
  kNone,
  kPopAlwaysEmpty,          // pop() answers -1 and removes nothing
  kEmptyTooSoon,            // isEmpty() is true while two values are still held
  kNewQueueNotEmpty,        // isEmpty() is false until the queue first removes a value
  kSizeOneOver,             // getSize() answers one more than is held
  kSizeOneShort,            // getSize() answers one less than is held
  kPopKeepsNode,            // pop() answers the largest value but leaves it held
  kPopSmallest,             // pop() removes and answers the smallest value
  kPopRemovesTwo,           // pop() removes the two largest values and answers the larger
  kEmptyPopAnswersZero,     // pop() on an empty queue answers 0
  kNoSeeks,                 // the seek totals never grow
  kOddSeekTotals,           // see below: totals that are not multiples of 1000
  kAbortsOnFullQueue,       // pop() aborts the process once a queue holds 1000 values
  kOutOfMemoryOnFullQueue,  // push() throws std::bad_alloc once a queue holds 500 values
};

// kOddSeekTotals counts 5 seeks for every push and 7 for every pop that
// removes a value, plus 3 for a push into an empty queue and 1 for a pop that
// empties it: 1000 pushes and then 1000 pops total 5003 and 7001.

// The fault in force; tests set it before they run testMe().
extern Fault activeFault;

// What one queue was asked to do, from its construction to its destruction.
struct QueueCalls {
  std::vector<int> pushed;  // every value pushed, in order
  int pops = 0;             // calls of pop(), the empty ones included
};

// One record per queue, in the order the queues were destroyed; the last one
// is the queue still alive, if any. Tests clear it before they run testMe().
extern std::vector<QueueCalls> queueCalls;

#endif  // MAXPQ_TESTS_SELFTEST_FAULTY_QUEUE_H_
