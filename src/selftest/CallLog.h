#ifndef MAXPQ_SELFTEST_CALL_LOG_H_
#define MAXPQ_SELFTEST_CALL_LOG_H_

#include <cstddef>
#include <cstdint>

// What a queue under test was asked and answered, as plain data: the self-test
// keeps it in memory shared with the process that grades, where it outlives a
// crash. Nothing here depends on the queue's own header, so the parts of the
// self-test that only read logs are built once for any queue.

enum class Operation : std::uint8_t { kPush, kPop, kGetSize, kIsEmpty };

// One call of the queue's interface. Plain data with no initializers of its
// own, so that a log's room for calls costs nothing until calls fill it.
struct Call {
  Operation operation;
  int argument;   // The value pushed; unused otherwise.
  int answer;     // What pop() or getSize() returned; isEmpty() as 0 or 1.
  bool answered;  // False while the call has not returned.
};

// Where a queue's life had got to.
enum class Phase : std::uint8_t { kCreating, kInUse, kDestroying, kDestroyed };

struct CallLog {
  static constexpr std::size_t kCapacity = 8192;

  Phase phase = Phase::kCreating;
  std::size_t count = 0;    // Calls logged; later calls are made but not logged.
  bool overflowed = false;  // True once a call found the log full.
  Call calls[kCapacity];
};

#endif  // MAXPQ_SELFTEST_CALL_LOG_H_
