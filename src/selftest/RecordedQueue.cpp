/*
 * Each call to the queue runs between begin(), which claims the next log entry, and end(), which
 * fills in the answer; make() goes through the same methods, so its calls are logged too.
 */
#include "RecordedQueue.h"

#include <exception>

// The body runs after the queue member is built, so a crash while building it leaves the earlier
// phase.
RecordedQueue::RecordedQueue(CallLog& log) : log(log) { log.phase = Phase::kInUse; }

RecordedQueue::~RecordedQueue() {
  // While an exception unwinds, the queue's end belongs to the call that threw.
  if (std::uncaught_exceptions() == 0) {
    log.phase = Phase::kDestroying;
  }
}

Call* RecordedQueue::begin(Operation operation, int argument) {
  // A full log drops the entry, not the call: end() accepts the null and still returns the answer.
  if (log.count == CallLog::kCapacity) {
    log.overflowed = true;
    return nullptr;
  }
  Call* call = &log.calls[log.count++];
  *call = Call{operation, argument, 0, false};
  return call;
}

int RecordedQueue::end(Call* call, int answer) {
  if (call != nullptr) {
    call->answer = answer;
    call->answered = true;
  }
  return answer;
}

void RecordedQueue::push(int value) {
  Call* call = begin(Operation::kPush, value);
  queue.push(value);
  // A push returns nothing, so 0 marks it done.
  end(call, 0);
}

int RecordedQueue::pop() {
  Call* call = begin(Operation::kPop, 0);
  // If pop() throws, end() is skipped and the entry stays unanswered.
  return end(call, queue.pop());
}

int RecordedQueue::getSize() {
  Call* call = begin(Operation::kGetSize, 0);
  return end(call, queue.getSize());
}

bool RecordedQueue::isEmpty() {
  Call* call = begin(Operation::kIsEmpty, 0);
  const bool empty = queue.isEmpty();
  end(call, empty ? 1 : 0);
  return empty;
}

void RecordedQueue::make(const Call& call) {
  switch (call.operation) {
    case Operation::kPush:
      push(call.argument);
      break;
    case Operation::kPop:
      pop();
      break;
    case Operation::kGetSize:
      getSize();
      break;
    case Operation::kIsEmpty:
      isEmpty();
      break;
  }
}
