#ifndef MAXPQ_EXCHANGE_EXCHANGE_H_
#define MAXPQ_EXCHANGE_EXCHANGE_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "Limits.h"

// The exchange between the self-test (the judge) and the queue server, which
// runs the graded queue. The judge asks; the server answers; the judge alone
// decides what the answers are worth.
//
// The server is started with four pipes: requests on descriptor 0, replies on
// descriptor 3, and descriptors 1 and 2 for whatever the server itself writes
// (which is the graded code's business, not the exchange's).
//
// Every message is a frame: a 32-bit size of what follows, a 1-byte Message,
// a 32-bit session number, then the message's fields in the order listed
// below. Integers are the machine's own; both ends run on one machine. A
// string is a 32-bit size and its bytes.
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

constexpr std::uint32_t kVersion = 1;
constexpr std::uint32_t kLongestFrame = 1 << 20;  // Bytes after the size field.
constexpr std::uint32_t kLongestBatch = 8192;     // Calls in one kBatch.
constexpr std::uint32_t kStepsAtOnce = 16;        // Requests a process is handed at once.
using limits::kLongestText;
using limits::kOutputKept;

enum class Message : std::uint8_t {
  // The judge's.
  kOpen = 1,   // u32 CPU milliseconds, u64 memory bytes
  kBatch = 2,  // u8 StopRule, u32 count, count × (u8 Operation, i32 argument)
  kSeeks = 3,  // nothing
  kClose = 4,  // nothing
  kKill = 5,   // nothing
  // The server's.
  kHello = 101,       // u32 version (session 0)
  kOpened = 102,      // output
  kAnswers = 103,     // u32 count, count × i32, output
  kSeekTotals = 104,  // i64 pushSeeks, i64 popSeeks, output
  kEnded = 105,       // u8 End, i32 detail, i64 leaked, string type, string what,
                      // u32 count, count × i32 (answers of the batch it cut short),
                      // u8 1 when it ended inside the call after those, output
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

// Builds a frame field by field.
class FrameWriter {
 public:
  FrameWriter(Message message, std::uint32_t session) : bytes(4, '\0') {
    put(static_cast<std::uint8_t>(message));
    put(session);
  }

  template <typename T>
  void put(T value) {
    static_assert(std::is_trivially_copyable<T>::value, "fields are plain values");
    const std::size_t at = bytes.size();
    bytes.resize(at + sizeof value);
    std::memcpy(&bytes[at], &value, sizeof value);
  }

  void putString(const std::string& text) {
    put(static_cast<std::uint32_t>(text.size()));
    bytes += text;
  }

  void putOutput(const Output& output) {
    putString(output.text);
    put(output.leftOut);
  }

  // Takes a finished frame's bytes, to send it again.
  void replaceWith(const std::string& frame) { bytes = frame; }

  // The finished frame, its size field filled in.
  const std::string& frame() {
    const auto size = static_cast<std::uint32_t>(bytes.size() - 4);
    std::memcpy(&bytes[0], &size, sizeof size);
    return bytes;
  }

 private:
  std::string bytes;
};

// Reads the fields of one frame's body, never past its end: a field that is
// not all there fails the read, and every later one.
class FrameReader {
 public:
  FrameReader(const char* body, std::size_t size) : at(body), left(size) {}

  template <typename T>
  bool get(T& value) {
    if (!ok || left < sizeof value) {
      ok = false;
      return false;
    }
    std::memcpy(&value, at, sizeof value);
    at += sizeof value;
    left -= sizeof value;
    return true;
  }

  bool getString(std::string& text, std::uint32_t longest) {
    std::uint32_t size = 0;
    if (!get(size) || size > longest || size > left) {
      ok = false;
      return false;
    }
    text.assign(at, size);
    at += size;
    left -= size;
    return true;
  }

  bool getOutput(Output& output) {
    return getString(output.text, kOutputKept) && get(output.leftOut);
  }

  // True when every field was there and nothing is left over.
  bool finished() const { return ok && left == 0; }

 private:
  const char* at;
  std::size_t left;
  bool ok = true;
};

}  // namespace exchange

#endif  // MAXPQ_EXCHANGE_EXCHANGE_H_
