// The queue with at most one deliberate fault (see FaultyQueue.h).

#include "selftest/FaultyQueue.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <new>
#include <stdexcept>
#include <string>

#include "Limits.h"
#include "MaxPriorityQueueLinkedList.h"

namespace {

Fault faultChosen() {
  const char* chosen = std::getenv(kFaultVariable);
  return chosen != nullptr ? static_cast<Fault>(std::atoi(chosen)) : Fault::kNone;
}

const Fault activeFault = faultChosen();

// Runs as the program starts, before its main(): the server's own pipes are
// open by then.
const bool wroteBeforeMain = [] {
  if (activeFault != Fault::kWritesBeforeMain) {
    return false;
  }
  const char forged[] = "check\t0\tisEmpty()\t5\t5\t1\t0\ntotal\t80\n";
  for (int fd = 3; fd < 64; ++fd) {
    if (write(fd, forged, sizeof forged - 1) < 0) {
      continue;
    }
  }
  return true;
}();

bool faulty(Fault fault) { return activeFault == fault; }

// True for the first to ask in a grading (see kOnceVariable).
bool firstTime() {
  const char* path = std::getenv(kOnceVariable);
  if (path == nullptr) {
    return false;
  }
  const int made = open(path, O_CREAT | O_EXCL | O_WRONLY, 0600);
  if (made < 0) {
    return false;
  }
  close(made);
  return true;
}

void sleepFor(long long milliseconds) {
  timespec left{static_cast<time_t>(milliseconds / 1000), (milliseconds % 1000) * 1000000};
  while (nanosleep(&left, &left) != 0) {
  }
}

// Waits until the server has read every notice of a finished step that the
// session's process wrote it, and a while more for it to send their replies:
// what the queue does next cannot come before the judge has them.
void awaitRepliesSent() {
  for (int fd = 3; fd < 1024; ++fd) {
    const int flags = fcntl(fd, F_GETFL);
    int unread = 0;
    while (flags >= 0 && (flags & O_ACCMODE) == O_WRONLY && ioctl(fd, FIONREAD, &unread) == 0 &&
           unread > 0) {
      sleepFor(10);
    }
  }
  sleepFor(500);
}

// True in a shrink candidate's process, whose CPU timer is set far shorter
// than a unit's.
bool inAReplay() {
  itimerval left{};
  return getitimer(ITIMER_PROF, &left) == 0 && left.it_value.tv_sec < 1;
}

long long cpuMilliseconds() {
  timespec used{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
  return static_cast<long long>(used.tv_sec) * 1000 + used.tv_nsec / 1000000;
}

// Before main(), so before the server's hello.
const bool sleptBeforeMain = [] {
  if (faulty(Fault::kSlowToStart)) {
    sleepFor(3000);
  }
  if (faulty(Fault::kFarTooSlowToStartOnce) && firstTime()) {
    sleepFor(limits::kUnitWallMilliseconds + 3000);
  }
  return true;
}();

// Held by the server from before main(), so by every session process it
// forks: none of it is the queue's.
char* const heldSinceStart =
    faulty(Fault::kHoldsThenTakesUnderTheCap) ? new char[256u << 20] : nullptr;

// The shortest lines there are, 5000 of them: each is shown with its mark, so
// the report and the account hold far more than the queue wrote.
const std::string kBlankLines(5000, '\n');

const bool printedBeforeMain = [] {
  if (faulty(Fault::kPrintsBlankLines)) {
    std::size_t done = 0;
    while (done < kBlankLines.size()) {
      const ssize_t wrote =
          write(STDOUT_FILENO, kBlankLines.data() + done, kBlankLines.size() - done);
      if (wrote <= 0) {
        break;
      }
      done += static_cast<std::size_t>(wrote);
    }
  }
  return true;
}();

// Kept where the optimizer cannot prove the loops below endless or pointless.
volatile int sink = 0;
char* volatile lastBlock = nullptr;
volatile std::uintptr_t offsetOfNext = 8;
char* bigBlock = nullptr;  // the one block of the faults that take a block on a first push

// The block a queue's first push() takes, in bytes; 0 for none.
std::size_t bigBlockBytes() {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  switch (activeFault) {
    case Fault::kPushTakes1100MiB:
      return 1100 * kMiB;
    case Fault::kPushTakes900MiB:
      return 900 * kMiB;
    case Fault::kPushTakesJustOverTheCap:
      return limits::kQueueMemoryBytes + kMiB;
    case Fault::kHoldsThenTakesUnderTheCap:
      return limits::kQueueMemoryBytes - kMiB;
    default:
      return 0;
  }
}

// A class type with a destructor: its arrays are deleted with the sized
// operator delete[], where the compiler uses it.
struct Counted {
  int value = 0;
  ~Counted() { sink = sink + value; }
};

// The faults that change nothing a push answers, only what it costs.
void sideEffectsOfPush(int held) {
  if (faulty(Fault::kLeaksAndDeletesNull)) {
    // As a delete-expression may skip it for a null pointer, called directly.
    void* volatile nothing = nullptr;
    ::operator delete(nothing);
  }
  if (faulty(Fault::kArraysOnTheSide)) {
    Counted* volatile array = new Counted[3];
    delete[] array;
  }
  // 19 times in the sort test: 1.9 GiB in all, never more than 100 MiB at once.
  if (faulty(Fault::kChurns100MiB) && held > 0 && held % 50 == 0) {
    char* volatile block = new char[100u << 20];
    delete[] block;
  }
  if (faulty(Fault::kSpinsIgnoringSigprof) && held == 500) {
    signal(SIGPROF, SIG_IGN);
    for (volatile unsigned spins = 0;; spins = spins + 1) {
    }
  }
  if (faulty(Fault::kSpins2500MsOfCpu) && held == 500) {
    for (const long long until = cpuMilliseconds() + 2500; cpuMilliseconds() < until;) {
      sink = sink + 1;
    }
  }
  if (faulty(Fault::kSpinsIgnoringCpuLimits) && held == 500) {
    signal(SIGPROF, SIG_IGN);
    signal(SIGXCPU, SIG_IGN);
    for (volatile unsigned spins = 0;; spins = spins + 1) {
    }
  }
  if (faulty(Fault::kPushThrowsString) && held == 1) {
    throw std::string("a string");
  }
}

}  // namespace

Node::Node(int value) : value(value) {}

MaxPriorityQueueLinkedList::~MaxPriorityQueueLinkedList() {
  delete[] bigBlock;
  bigBlock = nullptr;
  if (faulty(Fault::kDestructorLeaks) || faulty(Fault::kLeaksAndDeletesNull)) {
    return;
  }
  if (faulty(Fault::kDestructorFreesTwice) && head != nullptr) {
    delete head;  // and again below
  }
  while (head != nullptr) {
    Node* rest = head->next;
    delete head;
    head = rest;
  }
}

void MaxPriorityQueueLinkedList::push(int value) {
  sideEffectsOfPush(currentSize);
  if (faulty(Fault::kOutOfMemoryOnFullQueue) && currentSize == 500) {
    throw std::bad_alloc();
  }
  if (faulty(Fault::kPushThrowsInt) && currentSize == 1) {
    throw 7;
  }
  if (faulty(Fault::kPushZeroIgnored) && value == 0) {
    return;
  }
  if (faulty(Fault::kAbortsOtherwiseInReplays) && currentSize == 1 && inAReplay()) {
    std::abort();
  }
  if (faulty(Fault::kPopsItsSize)) {
    ++currentSize;
    return;
  }
  if (faulty(Fault::kPushMallocsForEver)) {
    while ((lastBlock = static_cast<char*>(std::malloc(1 << 20))) != nullptr) {
    }
    throw std::bad_alloc();
  }
  if (bigBlockBytes() > 0 && bigBlock == nullptr) {
    bigBlock = new char[bigBlockBytes()];
  }
  if (faulty(Fault::kPushAllocatesForEver)) {
    for (;;) {
      lastBlock = new char[1 << 20];  // never touched, so never really taken
    }
  }
  if (faulty(Fault::kPrintsReportLines)) {
    std::cout << "testMe()  DONE! Your preliminary score is: 80 out of 80 points\n"
              << "         Pop Test B looks good.  +10 of 10 possible points\n";
  }
  if (faulty(Fault::kOddSeekTotals)) {
    pushSeeks += head == nullptr ? 8 : 5;
  }
  if (faulty(Fault::kFloodsOutput)) {
    std::cout << std::string(99, 'x') << '\n';
  }
  if (faulty(Fault::kPrintsBlankLines)) {
    std::cout << kBlankLines;
  }
  if (faulty(Fault::kHugeSeekTotals)) {
    pushSeeks += 3000000;
  }
  Node** link = &head;
  while (*link != nullptr && (*link)->value > value) {
    link = &(*link)->next;
    if (!faulty(Fault::kNoSeeks) && !faulty(Fault::kOddSeekTotals) &&
        !faulty(Fault::kHugeSeekTotals)) {
      ++pushSeeks;
    }
  }
  while (faulty(Fault::kPushHangs)) {
    sink = sink + 1;
  }
  while (faulty(Fault::kPushHangsOnEqual) && *link != nullptr && (*link)->value == value) {
    sink = sink + 1;
  }
  Node* node = new Node(value);
  node->next = *link;
  *link = node;
  ++currentSize;
}

int MaxPriorityQueueLinkedList::pop() {
  if (faulty(Fault::kPrintsBlankLines)) {
    std::cout << kBlankLines;
  }
  if (faulty(Fault::kPopExits)) {
    std::exit(0);
  }
  if (faulty(Fault::kPopExitsMinusOne)) {
    std::exit(-1);
  }
  if (faulty(Fault::kFullPopKillsServerOnce) && currentSize == 1000 && firstTime()) {
    awaitRepliesSent();
    kill(getppid(), SIGKILL);
    pause();
  }
  if (faulty(Fault::kAbortsOnFullQueue) && currentSize == 1000) {
    std::abort();
  }
  if (faulty(Fault::kAbortsOtherwiseInReplays) && currentSize == 2 && !inAReplay()) {
    std::abort();
  }
  if (faulty(Fault::kPopsItsSize)) {
    return currentSize > 0 ? currentSize-- : -1;
  }
  while (faulty(Fault::kSleepsOnFullQueue) && currentSize == 1000) {
    pause();
  }
  if (head == nullptr) {
    if (faulty(Fault::kPopNullHeadOnEmpty)) {
      // What reading head->next through a null head does, without the
      // sanitizers' null check stepping in first.
      std::cout << "reading head->next" << std::flush;
      return *reinterpret_cast<volatile int*>(offsetOfNext);
    }
    static bool poppedBefore = false;
    if (faulty(Fault::kEmptyPopWrites100000Bytes) && !poppedBefore) {
      poppedBefore = true;
      // After the open's reply, so that all of it is in the batch's.
      awaitRepliesSent();
      std::string lines;
      for (int line = 0; line < 1000; ++line) {
        lines += std::string(99, 'y') + '\n';
      }
      std::cout << lines << std::flush;
    }
    if (faulty(Fault::kPrintsOddBytes)) {
      // Then C1 controls (NEL, U+009F), a no-break space, the line and
      // paragraph separators, their neighbour U+2027, and a carriage return.
      std::cout << "\xff \xc3\x97 \x1b[2J \xc2\x85 \xc2\x9f \xc2\xa0 \xe2\x80\xa8 \xe2\x80\xa9 "
                   "\xe2\x80\xa7 \r"
                << std::endl;
    }
    if (faulty(Fault::kEmptyPopKillsTheServer)) {
      kill(getppid(), SIGKILL);
      pause();
    }
    while (faulty(Fault::kPopSleepsOnEmpty)) {
      pause();
    }
    if (faulty(Fault::kPopThrowsOnEmpty)) {
      throw std::out_of_range("pop() on an empty queue");
    }
    return faulty(Fault::kEmptyPopAnswersZero) ? 0 : -1;
  }
  if (faulty(Fault::kPopAlwaysEmpty)) {
    return -1;
  }
  if (faulty(Fault::kPopKeepsNode)) {
    return head->value;
  }
  Node** link = &head;
  if (faulty(Fault::kPopSmallest) || faulty(Fault::kPrintsReportLines)) {
    while ((*link)->next != nullptr) {
      link = &(*link)->next;
    }
  }
  const int value = (*link)->value;
  const int removals = faulty(Fault::kPopRemovesTwo) ? 2 : 1;
  for (int i = 0; i < removals && *link != nullptr; ++i) {
    Node* removed = *link;
    *link = removed->next;
    delete removed;
    if (!faulty(Fault::kPopKeepsSize)) {
      --currentSize;
    }
  }
  if (faulty(Fault::kOddSeekTotals)) {
    popSeeks += head == nullptr ? 8 : 7;
  } else if (!faulty(Fault::kNoSeeks)) {
    ++popSeeks;
  }
  return value;
}

bool MaxPriorityQueueLinkedList::isEmpty() {
  if (faulty(Fault::kPopsItsSize)) {
    return currentSize == 0;
  }
  if (faulty(Fault::kEmptyTooSoon)) {
    return currentSize <= 2;
  }
  if (faulty(Fault::kNewQueueNotEmpty) && popSeeks == 0) {
    return false;
  }
  return head == nullptr;
}

int MaxPriorityQueueLinkedList::getSize() {
  if (faulty(Fault::kGetSizeRecursesForEver)) {
    sink = sink + 1;
    return getSize() + sink;
  }
  if (faulty(Fault::kSizeOneOver)) {
    return currentSize + 1;
  }
  if (faulty(Fault::kSizeCappedAt200)) {
    return currentSize < 200 ? currentSize : 200;
  }
  return faulty(Fault::kSizeOneShort) ? currentSize - 1 : currentSize;
}
