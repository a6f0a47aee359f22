#ifndef MAXPQ_TESTS_SELFTEST_FAULTY_QUEUE_H_
#define MAXPQ_TESTS_SELFTEST_FAULTY_QUEUE_H_

// FaultyQueue.cpp implements MaxPriorityQueueLinkedList, from the real header,
// with at most one deliberate fault, and is built into a queue server of its
// own so that the self-test can be graded on what it makes of each fault.
// Without a fault it is a correct queue that counts its seeks as the real one
// does.

enum class Fault {
  kNone,
  // Wrong answers.
  kPopAlwaysEmpty,       // pop() answers -1 and removes nothing
  kEmptyTooSoon,         // isEmpty() is true while two values are still held
  kNewQueueNotEmpty,     // isEmpty() is false until the queue first removes a value
  kSizeOneOver,          // getSize() answers one more than is held
  kSizeOneShort,         // getSize() answers one less than is held
  kSizeCappedAt200,      // getSize() answers at most 200
  kPopKeepsNode,         // pop() answers the largest value but leaves it held
  kPopKeepsSize,         // pop() removes the largest value but not from the size
  kPopSmallest,          // pop() removes and answers the smallest value
  kPopRemovesTwo,        // pop() removes the two largest values and answers the larger
  kEmptyPopAnswersZero,  // pop() on an empty queue answers 0
  kNoSeeks,              // the seek totals never grow
  kOddSeekTotals,        // see below: totals that are not multiples of 1000
  kHugeSeekTotals,       // every push adds 3,000,000 to pushSeeks
  kPushZeroIgnored,      // push(0) does nothing
  // Ends that are not answers.
  kPopNullHeadOnEmpty,      // pop() on an empty queue reads through a null head
  kDestructorFreesTwice,    // the destructor frees its first node twice
  kPushHangsOnEqual,        // push() loops for ever on a value already held
  kPushHangs,               // push() loops for ever
  kPopThrowsOnEmpty,        // pop() on an empty queue throws std::out_of_range
  kPopSleepsOnEmpty,        // pop() on an empty queue sleeps for ever
  kPushThrowsInt,           // push() onto a queue holding one value throws an int
  kPopExits,                // pop() calls exit(0)
  kPushAllocatesForEver,    // push() allocates until memory runs out
  kPushMallocsForEver,      // push() calls malloc() until it fails, then throws std::bad_alloc
  kPushTakes1100MiB,        // a queue's first push() takes 1100 MiB, freed with the queue
  kPushTakes900MiB,         // the same with 900 MiB
  kGetSizeRecursesForEver,  // getSize() calls itself until the stack runs out
  kDestructorLeaks,         // the destructor frees nothing
  kPrintsReportLines,       // push() writes report-like lines, and pop() is kPopSmallest's
  kAbortsOnFullQueue,       // pop() aborts the process once a queue holds 1000 values
  kSleepsOnFullQueue,       // pop() sleeps for ever once a queue holds 1000 values
  kOutOfMemoryOnFullQueue,  // push() throws std::bad_alloc once a queue holds 500 values
  // What the allocation counter and the limits must see through.
  kLeaksAndDeletesNull,  // the destructor frees nothing; every push() also deletes a null pointer
  kArraysOnTheSide,      // every push() also makes and deletes an array of a class type
  kChurns100MiB,         // every push() allocates 100 MiB and frees it again
  kSpinsIgnoringCpuLimits,  // a push() onto 500 values ignores SIGPROF and SIGXCPU and loops
  kPushThrowsString,        // push() onto a queue holding one value throws a std::string
  kEmptyPopKillsTheServer,  // pop() on an empty queue kills the process that started its own
  kWritesBeforeMain,        // before main(), writes account-like lines to every descriptor above 2
  kPrintsOddBytes,    // pop() on an empty queue prints a byte that is not UTF-8, a ×, an escape,
                      // C1 controls, line and paragraph separators and a carriage return
  kFloodsOutput,      // every push() prints a line of 99 x's: 100 bytes
  kPrintsBlankLines,  // before main() and in every push() and pop(), prints 5000 empty lines
  // The ends of a unit, and the limits as numbers.
  kSpinsIgnoringSigprof,       // a push() onto 500 values ignores SIGPROF alone and loops
  kPopExitsMinusOne,           // pop() calls exit(-1)
  kFullPopKillsServerOnce,     // a pop() from 1000 values kills its server, the first time only
  kSlowToStart,                // the server sleeps 3 s before its main()
  kFarTooSlowToStartOnce,      // the first server sleeps past its patience before its main()
  kSpins2500MsOfCpu,           // a push() onto 500 values spends 2.5 s of CPU time, then goes on
  kPushTakesJustOverTheCap,    // a queue's first push() takes 1 MiB more than the memory cap
  kHoldsThenTakesUnderTheCap,  // holds 256 MiB from before main(); a first push() takes the cap
                               // less 1 MiB
  kEmptyPopWrites100000Bytes,  // a process's first pop(), on an empty queue, writes 1000 lines
                               // of 99 y's at once, once the replies before it are sent
  // Answers no max priority queue gives, and replays unlike the unit.
  kPopsItsSize,               // stores nothing: pop() answers the count of values pushed and not
                              // popped, and lowers it (1000, 999, ... in the sort test)
  kAbortsOtherwiseInReplays,  // pop() from two values aborts in a unit's process; in a shrink
                              // candidate's (under 1 s on its CPU timer), push() onto one
                              // value aborts instead
};

// The faults that act "the first time only" do so where they can create the
// file this variable names, which must not exist yet: once in a grading,
// whichever server or process gets there first.
constexpr const char* kOnceVariable = "MAXPQ_TEST_ONCE";

// kOddSeekTotals counts 5 seeks for every push and 7 for every pop that
// removes a value, plus 3 for a push into an empty queue and 1 for a pop that
// empties it: 1000 pushes and then 1000 pops total 5003 and 7001.

// The server takes the fault in force from this variable, a Fault's number, as
// it starts; tests set it before they run the self-test, which starts the
// server with its own environment.
constexpr const char* kFaultVariable = "MAXPQ_TEST_FAULT";

#endif  // MAXPQ_TESTS_SELFTEST_FAULTY_QUEUE_H_
