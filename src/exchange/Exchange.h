#ifndef MAXPQ_EXCHANGE_EXCHANGE_H_
#define MAXPQ_EXCHANGE_EXCHANGE_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "Limits.h"

// The exchange between the self-test (the judge) and the queue server, which
// runs the graded queue. The judge asks; the server answers; the judge alone
// decides what the answers are worth. Frames.h says how a message is framed,
// Messages.h what each one holds.
//
// Who sends what, and when:
//   - The server first sends kHello, once.
//   - A session is one fresh queue in a process of its own. The judge opens
//     it with kOpen, then sends any number of kBatch and kSeeks, and finally
//     kClose. It need not wait for a reply before it sends the next request:
//     the server carries a session's requests out in order, and hands its
//     process as many as it has at once, so that a whole unit of the
//     self-test costs one round trip.
//   - The server replies to each request in order: kOpen with kOpened, kBatch
//     with kAnswers, kSeeks with kSeekTotals and kClose with kEnded. When the
//     session's process ends otherwise, the request it was carrying out gets
//     kEnded instead, and the session gets nothing more.
//   - kKill may come at any time; the server then ends the process, and the
//     request it was carrying out gets kEnded.
//   - The judge may close its end of the requests at any time: the server
//     then ends every session's process, and itself.
// Every reply but kHello carries the output the queue wrote since the last
// reply for that session.

namespace exchange {

using limits::kLongestBatch;
using limits::kLongestFrame;
using limits::kLongestText;
using limits::kOutputKept;
using limits::kStepsAtOnce;

// The server's descriptors, as the judge places them before the server's
// program runs.
namespace fd {
constexpr int kRequests = 0;  // The judge's requests, for the server to read.
constexpr int kOutput = 1;    // The server's standard output and error: one pipe,
constexpr int kErrors = 2;    // which the exchange never uses.
constexpr int kReplies = 3;   // The server's replies, for the judge to read.
// The judge's own, until the server's program runs: where an exec that
// failed writes its errno. The exec closes it.
constexpr int kExecFailure = 4;
constexpr int kFirstUnused = 5;  // Nothing of the judge's is left from here on.
}  // namespace fd

enum class Message : std::uint8_t {
  // The judge's.
  kOpen = 1,
  kBatch = 2,
  kSeeks = 3,
  kClose = 4,
  kKill = 5,
  // The server's.
  kHello = 101,
  kOpened = 102,
  kAnswers = 103,
  kSeekTotals = 104,
  kEnded = 105,
};

// The queue's interface, as a call names it.
enum class Operation : std::uint8_t { kPush, kPop, kGetSize, kIsEmpty };

// Where a batch stops early, after the call that meets the rule.
enum class StopRule : std::uint8_t {
  kNone,
  kPopBelowZero,    // a pop() that answered below 0
  kIsEmptyTrue,     // an isEmpty() that answered true
  kGetSizeIsCount,  // a getSize() that answered the session's count: its pushes,
                    // less its pops that answered 0 or more
};

// The count kGetSizeIsCount compares with, after one more call and answer.
inline std::int64_t countAfter(std::int64_t count, Operation operation, std::int32_t answer) {
  if (operation == Operation::kPush) {
    return count + 1;
  }
  return operation == Operation::kPop && answer >= 0 ? count - 1 : count;
}

// True when a call that answered answer ends its batch under rule, count
// being the session's count before the call.
inline bool stopsAfter(StopRule rule, Operation operation, std::int32_t answer,
                       std::int64_t count) {
  switch (rule) {
    case StopRule::kNone:
      return false;
    case StopRule::kPopBelowZero:
      return operation == Operation::kPop && answer < 0;
    case StopRule::kIsEmptyTrue:
      return operation == Operation::kIsEmpty && answer != 0;
    case StopRule::kGetSizeIsCount:
      return operation == Operation::kGetSize && answer == count;
  }
  return false;
}

// How a session's process ended, as the server saw it.
enum class End : std::uint8_t {
  kClosed,       // the queue was destroyed on kClose; leaked is meaningful
  kSignal,       // detail: the signal
  kExit,         // the queue ended the process; detail: the exit status
  kThrew,        // type and what (empty for a type that is not a std::exception)
  kThrewStd,     // the same, for a std::exception
  kOutOfMemory,  // std::bad_alloc escaped the queue
  kKilled,       // ended on kKill
  kBroken,       // the process broke the server's own protocol with it
};
constexpr End kLastEnd = End::kBroken;

// The output block that ends every reply but kHello.
struct Output {
  std::string text;           // At most kOutputKept bytes.
  std::uint64_t leftOut = 0;  // Bytes written beyond those.

  // Adds size bytes, keeping text to at most most bytes: what does not fit
  // is counted, so that a reader learns how much it was not shown.
  void append(const char* bytes, std::size_t size, std::size_t most) {
    const std::size_t kept = std::min(size, most - std::min(most, text.size()));
    text.append(bytes, kept);
    leftOut += size - kept;
  }

  // Adds more, within most bytes as above; what more left out stays counted.
  void append(const Output& more, std::size_t most) {
    append(more.text.data(), more.text.size(), most);
    leftOut += more.leftOut;
  }
};

}  // namespace exchange

#endif  // MAXPQ_EXCHANGE_EXCHANGE_H_
