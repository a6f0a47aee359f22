#ifndef MAXPQ_SELFTEST_RECORDED_QUEUE_H_
#define MAXPQ_SELFTEST_RECORDED_QUEUE_H_

#include <cstddef>
#include <cstdint>

#include "CallLog.h"
#include "MaxPriorityQueueLinkedList.h"

// The queue under test, with every call it is asked and every answer it gives
// written to a CallLog as it happens.
//
// Invariants:
//   - A call is logged before the queue is asked, and its answer after the
//     queue answered, so a log read after a crash shows the call that never
//     returned as the last one, unanswered.
//   - The log is plain data at a fixed place: the self-test puts it in memory
//     shared with the process that grades, where it outlives a crash.
//   - Logging allocates nothing, so it cannot blur the queue's own count of
//     allocations.

class RecordedQueue {
 public:
  explicit RecordedQueue(CallLog& log);  // A new queue, logging to log.
  ~RecordedQueue();                      // Logs that the queue is being destroyed.

  RecordedQueue(const RecordedQueue&) = delete;
  RecordedQueue& operator=(const RecordedQueue&) = delete;

  void push(int value);
  int pop();
  int getSize();
  bool isEmpty();

  // The queue's seek totals, which are read, not logged.
  std::int64_t pushSeeks() const { return queue.pushSeeks; }
  std::int64_t popSeeks() const { return queue.popSeeks; }

  // Makes call on this queue, as a unit or a replay asks it.
  void make(const Call& call);

 private:
  Call* begin(Operation operation, int argument);  // Null once the log is full.
  static int end(Call* call, int answer);          // Logs answer; returns it.

  CallLog& log;
  MaxPriorityQueueLinkedList queue;
};

#endif  // MAXPQ_SELFTEST_RECORDED_QUEUE_H_
