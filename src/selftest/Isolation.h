#ifndef MAXPQ_SELFTEST_ISOLATION_H_
#define MAXPQ_SELFTEST_ISOLATION_H_

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "CallLog.h"

// Runs a piece of work on a queue in a child process of its own, under limits
// of time and memory, so that whatever the queue does (crash, hang, throw,
// exhaust memory, end the process) ends only that child. The grading process
// runs no queue code itself.
//
// What the child writes reaches the grading process as frames on a pipe, in
// the order it was written: the report's own lines, and any text the queue
// writes to std::cout. What the queue was asked and answered is kept in a
// CallLog in memory shared with the grading process, which outlives the child.

// Limits for one child.
struct Limits {
  int cpuMilliseconds;      // CPU time before the child is stopped.
  int wallMilliseconds;     // Time on the clock before it is killed.
  std::size_t memoryBytes;  // Allocations beyond those of the grading process.
};

// A child's report writer, which sends each line to the grading process.
class ReportChannel {
 public:
  explicit ReportChannel(int fd) : fd(fd) {}

  // A line of the report, written by the grading process with its line end.
  void line(const std::string& text);

  // A line that settles check: the check earned points (0 for a failure).
  void verdict(int check, int points, const std::string& text);

  // Text the queue wrote to std::cout, unchanged.
  void queueText(const char* text, std::size_t size);

 private:
  void send(char kind, int check, int points, const char* text, std::size_t size);

  int fd;
};

// A frame as the grading process receives it.
struct Frame {
  enum class Kind { kLine, kVerdict, kQueueText };
  Kind kind = Kind::kLine;
  int check = -1;
  int points = 0;
  std::string text;
};

// How a child ended.
enum class Ending {
  kFinished,     // the work was done
  kCrashed,      // a signal ended it
  kTimedOut,     // it ran out of CPU time or wall-clock time
  kThrew,        // an exception escaped the queue
  kOutOfMemory,  // std::bad_alloc escaped the queue
  kExited,       // the queue ended the process itself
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
  bool callsOverflowed = false;
};

// What a child does: its work on a queue that logs to log, writing its
// report lines to report.
using ChildWork = std::function<void(CallLog& log, ReportChannel& report)>;

// Receives each frame as it arrives.
using FrameSink = std::function<void(const Frame&)>;

struct SharedRecord;

// Children may run side by side: each is given one of these slots for its
// shared record, and runIsolated() keeps the last for itself.
constexpr int kSharedSlots = 8;

// One child, started when this is made. Its frames wait in the pipe until
// finish() reads them.
class IsolatedRun {
 public:
  // Starts work in a child under limits, with the shared record of slot,
  // which no other child still running may have.
  IsolatedRun(const ChildWork& work, const Limits& limits, int slot);
  ~IsolatedRun();  // Kills the child if it was never finished.

  IsolatedRun(const IsolatedRun&) = delete;
  IsolatedRun& operator=(const IsolatedRun&) = delete;

  // Passes each frame to sink as it arrives, waits for the child to end
  // (killing it once its time on the clock is up), and returns how it ended.
  Outcome finish(const FrameSink& sink);

 private:
  Limits limits;
  SharedRecord* record;
  long long started = 0;  // On the monotonic clock, in milliseconds.
  int pid = -1;
  int fromChild = -1;
};

// Runs work in a child process under limits and returns how it ended.
Outcome runIsolated(const ChildWork& work, const Limits& limits, const FrameSink& sink);

// True when the child ended while its queue was being destroyed, or after.
bool endedWhileDestroying(const Outcome& outcome);

// The monotonic clock, in milliseconds.
long long nowMilliseconds();

// How an ending is worded in a report: "crashed (Segmentation fault)", "did not
// finish within 2 s", "threw std::out_of_range (bad index)", "threw int", "ran
// out of memory", "ended the program (exit status 0)". Empty for kFinished.
std::string describeEnding(const Outcome& outcome);

#endif  // MAXPQ_SELFTEST_ISOLATION_H_
