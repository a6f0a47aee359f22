#ifndef MAXPQ_SELFTEST_OUTCOME_H_
#define MAXPQ_SELFTEST_OUTCOME_H_

#include <cstddef>
#include <string>
#include <vector>

#include "Exchange.h"

// What a queue was asked and answered in one session, and how its process
// ended, as the self-test judges it.

using exchange::Operation;

// One call of the queue's interface.
struct Call {
  Operation operation;
  int argument;   // The value pushed; unused otherwise.
  int answer;     // What pop() or getSize() returned; isEmpty() as 0 or 1.
  bool answered;  // False for the call its process ended in.
};

// Where a queue's life had got to.
enum class Phase { kCreating, kInUse, kDestroying, kDestroyed };

// How a session ended.
enum class Ending {
  kFinished,     // the queue was destroyed when asked
  kCrashed,      // a signal ended its process
  kTimedOut,     // it ran out of CPU time or wall-clock time
  kThrew,        // an exception escaped the queue
  kOutOfMemory,  // std::bad_alloc escaped the queue
  kExited,       // the queue ended its process itself
  kBrokeOff,     // the queue's process broke off the exchange
};

struct Outcome {
  Ending ending = Ending::kFinished;
  int signal = 0;          // kCrashed: the signal.
  int exitStatus = 0;      // kExited: the status it exited with.
  std::string limit;       // kTimedOut: the limit it ran into, as "2 s".
  std::string thrownType;  // kThrew: the exception's type, readably.
  std::string thrownWhat;  // kThrew: what() of a std::exception.
  bool thrownIsStd = false;
  Phase phase = Phase::kCreating;  // How far the queue's life had got.
  long long leaked = 0;            // kFinished: allocations made and still live at the end.
  std::vector<Call> calls;
};

// Limits for one session.
struct Limits {
  int cpuMilliseconds;      // CPU time before its process is stopped.
  int wallMilliseconds;     // Time on the clock before it is killed.
  std::size_t memoryBytes;  // What the queue may hold with operator new.
};

// True when the session ended while its queue was being destroyed, or after.
bool endedWhileDestroying(const Outcome& outcome);

// How an ending is worded after "the queue" in a report: "crashed
// (Segmentation fault)", "did not finish within 2 s", "threw
// std::out_of_range (bad index)", "threw int", "ran out of memory", "ended the
// program (exit status 0)", "'s process broke off the exchange". Empty for
// kFinished.
std::string describeEnding(const Outcome& outcome);

// "2 s", "0.1 s": a limit in milliseconds, as a report writes it.
std::string secondsText(int milliseconds);

// Text of the graded code's as a report line holds it: control characters
// (C0, DEL and C1), which could start a line or rewrite one on a terminal,
// the line and paragraph separators U+2028 and U+2029, and bytes that are
// not UTF-8 become '?', one for each character.
std::string printableText(const std::string& text);

// The monotonic clock, in milliseconds.
long long nowMilliseconds();

#endif  // MAXPQ_SELFTEST_OUTCOME_H_
