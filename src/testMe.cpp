/*
 * Puts a MaxPriorityQueueLinkedList through seven checks in a fixed order and prints a running
 * report that ends in a score out of 80. A check makes its calls, compares the answers with what a
 * max priority queue must give, writes its findings and hands its points back to testMe(), which
 * adds them up. Apart from std::cout, the checks share only the rand() generator, which the two
 * randomized ones reseed before drawing. A wrong answer costs points but does not stop the checks
 * that follow.
 */
#include "testMe.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <limits>

#include "MaxPriorityQueueLinkedList.h"

// Every check uses a queue of its own, so one fault cannot spill into the
// checks after it, and returns the points it earned.

namespace {

// std::endl flushes each line, so what was reported before a crash or hang inside a queue call is
// already out.
void writeLine(const char* text) { std::cout << text << std::endl; }

// Returns the points it prints, so a check can end with it and the report and the score cannot
// disagree.
int passed(const char* check, int points) {
  std::cout << "         " << check << " looks good.  +" << points << " of " << points
            << " possible points" << std::endl;
  return points;
}

// Here points is only the maximum shown in the line; what is earned is always 0.
int failed(const char* check, int points) {
  std::cout << "         " << check << " failed.  0 of " << points << " possible points"
            << std::endl;
  return 0;
}

// Two calls that read the same time start the same rand() sequence, so the stress and sort tests
// may draw from the same numbers.
void reseedFromClock() { std::srand(static_cast<unsigned>(std::time(nullptr))); }

// 5 points for isEmpty() and 10 for getSize(), each withheld by any of its
// findings; every finding is reported, none stops the section.
int checkIsEmptyAndGetSize() {
  // The two flags are separate because the calls are interleaved: a wrong size must not cost the
  // isEmpty() points, nor the reverse.
  bool isEmptyOk = true;
  bool getSizeOk = true;
  MaxPriorityQueueLinkedList mpq;

  if (!mpq.isEmpty()) {
    writeLine(
        "testMe() ERROR: isEmpty() returned false on a new Priority Queue, when it should have "
        "returned true.");
    isEmptyOk = false;
  }
  mpq.push(1);
  if (mpq.isEmpty()) {
    writeLine(
        "testMe() ERROR: isEmpty() returned true on a Priority Queue with one pushed item, when "
        "it should have returned false.");
    isEmptyOk = false;
  }
  mpq.push(2);
  if (mpq.getSize() != 2) {
    writeLine(
        "testMe() ERROR: getSize() did not return a value of 2 for a Priority Queue with two "
        "pushed items.");
    getSizeOk = false;
  }
  mpq.pop();
  if (mpq.getSize() != 1) {
    writeLine(
        "testMe() ERROR: getSize() did not return a value of 1 for a Priority Queue with one item "
        "after a pop.");
    getSizeOk = false;
  }
  mpq.pop();
  if (mpq.getSize() != 0) {
    writeLine(
        "testMe() ERROR: getSize() did not return a value of 0 for a Priority Queue with zero "
        "items after a pop.");
    getSizeOk = false;
  }
  if (!mpq.isEmpty()) {
    writeLine(
        "testMe() ERROR: isEmpty() did not return a value of true for a Priority Queue with zero "
        "items after a pop.");
    isEmptyOk = false;
  }

  // A check that failed adds no line here, as its findings are already printed. With a wrong size
  // but a right isEmpty(), the result is 5.
  int points = 0;
  if (isEmptyOk) {
    writeLine("testMe() isEmpty() looks good.  +5 points");
    points += 5;
  }
  if (getSizeOk) {
    writeLine("testMe() getSize() looks good.  +10 points");
    points += 10;
  }
  return points;
}

int popTestA() {
  writeLine("testMe() Pop Test A: Testing push(1), pop() with new queue...");
  MaxPriorityQueueLinkedList mpq;
  mpq.push(1);
  const int num = mpq.pop();
  if (num != 1) {
    // The error line is this check's whole failure report.
    writeLine("testMe() testMe() ERROR: pop() did not return a value of 1 after a push(1).");
    return 0;
  }
  return passed("Pop Test A", 5);
}

int popTestB() {
  writeLine("testMe() Pop Test B: Testing push(1), push(2),pop() with new queue...");
  MaxPriorityQueueLinkedList mpq;
  mpq.push(1);
  mpq.push(2);
  // The larger value went in last, so an answer of 1 would mean arrival order was used instead of
  // priority.
  const int num = mpq.pop();
  if (num != 2) {
    writeLine("testMe() ERROR: pop() did not return a value of 2 after a push(1), push(2), pop().");
    return failed("Pop Test B", 10);
  }
  return passed("Pop Test B", 10);
}

int popTestC() {
  writeLine("testMe() Pop Test C: Testing pop() on empty queue == -1...");
  MaxPriorityQueueLinkedList mpq;
  // The stress and sort tests rely on this -1 too: they push no negative value, so they read a
  // negative pop as an empty queue.
  const int num = mpq.pop();
  if (num != -1) {
    writeLine("testMe() ERROR: pop() did not return a value of -1 on an empty queue");
    return failed("Pop Test C", 5);
  }
  return passed("Pop Test C", 5);
}

int pushNPopN() {
  writeLine("testMe() Push N/Pop N: Testing N pushes and N pops with new queue...");
  MaxPriorityQueueLinkedList mpq;
  bool finishedOk = true;
  const int maxCount = 10;
  for (int value = 0; value < maxCount; ++value) {
    mpq.push(value);
  }
  for (int i = 0; i < maxCount; ++i) {
    // Asked before each pop, when 10 - i values should remain: at i = 9 one is left, so true is
    // still too soon.
    if (mpq.isEmpty()) {
      writeLine("         ERROR: isEmpty() returned true too soon. ");
      finishedOk = false;
      break;
    }
    mpq.pop();
  }
  return finishedOk ? passed("Push N/Pop N", 10) : failed("Push N/Pop N", 10);
}

// Random pushes and pops, keeping a count of our own to hold getSize() to.
int stressTest() {
  const int maxCount = 1000;
  std::cout << "testMe() Stress test: Pushing and Popping randomly " << maxCount << "  times..."
            << std::endl;
  MaxPriorityQueueLinkedList mpq;
  reseedFromClock();
  int myCount = 0;
  for (int i = 0; i < maxCount; ++i) {
    // Gives even values from -1000 to 998. A remainder of 500 gives 0, a push; 499 gives -2, a
    // pop. Pushes and pops are thus about equally frequent, and the queue often runs empty.
    const int rnum = 2 * (std::rand() % 1000) - 1000;
    if (rnum >= 0) {
      mpq.push(rnum);
      ++myCount;
    } else if (mpq.pop() >= 0) {
      --myCount;  // The -1 of an empty queue removed nothing.
    }
  }
  // Draws of 4, -2, -6 on an empty queue count 1, 0, 0, since the last pop answers -1.
  if (myCount != mpq.getSize()) {
    std::cout << "         ERROR: test count " << myCount << " does not match mpq getSize() of "
              << mpq.getSize() << std::endl;
    return failed("Stress Test", 10);
  }
  return passed("Stress Test", 10);
}

// Pushes random values and expects the pops to come back in descending order,
// reporting the average seeks per operation beside N*log2(N).
int sortTest() {
  const int maxCount = 1000;
  std::cout << "testMe() Sort test: Pushing " << maxCount << "  times, then popping " << maxCount
            << " times.. should produce a descending sorted list... " << std::endl;
  MaxPriorityQueueLinkedList mpq;
  bool isDescending = true;
  reseedFromClock();

  for (int myCount = 1; myCount <= maxCount; ++myCount) {
    // rand() is never negative, so no pushed value can be mistaken for the -1 of an empty queue.
    mpq.push(std::rand());
    if (mpq.getSize() != myCount) {
      isDescending = false;  // A queue that miscounts cannot pass, though nothing is said.
    }
  }
  // Dividing by log(2) turns the natural logarithm into base 2: 1000 * 6.9078 / 0.6931 is about
  // 9965.8. The seek figures are only printed and do not affect the score.
  const double nLog2N = maxCount * std::log(maxCount) / std::log(2.0);
  std::cout << "           pushSeek Average = " << mpq.pushSeeks / maxCount
            << " vs Nlog2(N) = " << nLog2N << std::endl;

  // Starting at the largest int lets the first pop pass whatever its value.
  int lastValue = std::numeric_limits<int>::max();
  writeLine("         checking descending... ");
  for (int i = 0; i < maxCount; ++i) {
    const int popValue = mpq.pop();
    if (popValue < 0) {
      writeLine("         Error: sort test failed... ran out of values to pop");
      isDescending = false;
      break;
    }
    // Equal neighbours are allowed, since rand() may repeat: 7, 7, 3 passes, while 3 then 7 fails.
    // The loop goes on after a misordering so that the emptiness check below still follows a full
    // set of pops.
    if (popValue > lastValue) {
      isDescending = false;
    }
    lastValue = popValue;
  }
  std::cout << "           popSeek Average = " << mpq.popSeeks / maxCount
            << " vs Nlog2(N) = " << nLog2N << std::endl;

  // As many pops as pushes must leave nothing behind.
  if (!mpq.isEmpty()) {
    writeLine(
        "         Error: sort test failed... Your pop() does not appear to be removing values  ");
    isDescending = false;
  }
  // passed() and failed() print as well as return, so the points are taken before the closing line
  // to keep the verdict above it.
  const int points = isDescending ? passed("Sort Test", 25) : failed("Sort Test", 25);
  writeLine("         Done with sort test");
  return points;
}

}  // namespace

void testMe() {
  const char* const banner = "------------------------------";
  const char* const footer = "-----------------------------------------------------------";

  writeLine(banner);
  writeLine("        TESTING HW");
  writeLine(banner);

  int totalScore = 0;
  // Separate statements fix the order of the report; in one long sum the compiler could call the
  // checks in any order. The maxima are 15, 5, 10, 5, 10, 10 and 25, which make the 80 printed
  // below, so a changed maximum needs that text changed too.
  totalScore += checkIsEmptyAndGetSize();
  totalScore += popTestA();
  totalScore += popTestB();
  totalScore += popTestC();
  totalScore += pushNPopN();
  totalScore += stressTest();
  totalScore += sortTest();

  writeLine(footer);
  std::cout << "testMe()  DONE! Your preliminary score is: " << totalScore << " out of 80 points"
            << std::endl;
  writeLine(footer);
}
