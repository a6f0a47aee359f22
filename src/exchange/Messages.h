#ifndef MAXPQ_EXCHANGE_MESSAGES_H_
#define MAXPQ_EXCHANGE_MESSAGES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Exchange.h"
#include "Frames.h"

// One struct per message of the exchange, each with its encodeTo() and
// decodeFrom() side by side: the fields go in the order they are declared,
// and each struct's comment gives its layout after the body's header.
//
// Invariants:
//   - decodeFrom() takes what encodeTo() wrote, and only that: a count or a
//     string longer than the exchange allows, an End or a flag out of its
//     range, a field cut short or bytes left over all fail it.
//   - Nothing here judges a message: decoding tells a reply that fits the
//     exchange's layout from one that does not, and no more.

namespace exchange {

// The output block: string text, u64 leftOut.
inline void encodeOutput(FrameWriter& frame, const Output& output) {
  frame.putString(output.text);
  frame.put(output.leftOut);
}

inline bool decodeOutput(FrameReader& frame, Output& output) {
  return frame.getString(output.text, kOutputKept) && frame.get(output.leftOut);
}

// Up to kLongestBatch i32 answers: u32 count, count × i32.
inline void encodeAnswers(FrameWriter& frame, const std::vector<std::int32_t>& answers) {
  frame.put(static_cast<std::uint32_t>(answers.size()));
  frame.putArray(answers.data(), answers.size());
}

inline bool decodeAnswers(FrameReader& frame, std::vector<std::int32_t>& answers) {
  std::uint32_t count = 0;
  if (!frame.get(count) || count > kLongestBatch) {
    return false;
  }
  answers.resize(count);
  return frame.getArray(answers.data(), answers.size());
}

// Marks a hello as this exchange's, whatever else a server's start writes.
constexpr std::uint32_t kMagic = 0x7178616d;
// The exchange's layout: a judge takes no server of another.
constexpr std::uint32_t kVersion = 2;

// The session a hello is for: no session's.
constexpr std::uint32_t kHelloSession = 0;

// The server's first frame, for kHelloSession: u32 magic, u32 version.
struct Hello {
  static constexpr Message kMessage = Message::kHello;
  std::uint32_t magic = kMagic;
  std::uint32_t version = kVersion;

  void encodeTo(FrameWriter& frame) const {
    frame.put(magic);
    frame.put(version);
  }
  bool decodeFrom(FrameReader& frame) { return frame.get(magic) && frame.get(version); }
};

// Opens a session: u32 CPU milliseconds, u64 memory bytes.
struct Open {
  static constexpr Message kMessage = Message::kOpen;
  std::uint32_t cpuMilliseconds = 0;
  std::uint64_t memoryBytes = 0;

  void encodeTo(FrameWriter& frame) const {
    frame.put(cpuMilliseconds);
    frame.put(memoryBytes);
  }
  bool decodeFrom(FrameReader& frame) {
    return frame.get(cpuMilliseconds) && frame.get(memoryBytes);
  }
};

// One call of a batch.
struct BatchCall {
  Operation operation = Operation::kPush;
  std::int32_t argument = 0;  // push()'s; 0 for the others.
};

// Calls to make in order: u8 StopRule, u32 count, count × (u8 Operation, i32
// argument). At most kLongestBatch calls; the values of the two enums are
// taken as they come, for the server's process to make of them what it can.
struct Batch {
  static constexpr Message kMessage = Message::kBatch;
  StopRule stop = StopRule::kNone;
  std::vector<BatchCall> calls;

  void encodeTo(FrameWriter& frame) const {
    frame.reserve(sizeof stop + sizeof(std::uint32_t) +
                  calls.size() * (sizeof(Operation) + sizeof(std::int32_t)));
    frame.put(stop);
    frame.put(static_cast<std::uint32_t>(calls.size()));
    for (const BatchCall& call : calls) {
      frame.put(call.operation);
      frame.put(call.argument);
    }
  }
  bool decodeFrom(FrameReader& frame) {
    std::uint32_t count = 0;
    if (!frame.get(stop) || !frame.get(count) || count > kLongestBatch) {
      return false;
    }
    calls.resize(count);
    for (BatchCall& call : calls) {
      if (!frame.get(call.operation) || !frame.get(call.argument)) {
        return false;
      }
    }
    return true;
  }
};

// A request with nothing but its header.
template <Message kWhich>
struct Bare {
  static constexpr Message kMessage = kWhich;

  void encodeTo(FrameWriter&) const {}
  bool decodeFrom(FrameReader&) { return true; }
};

using Seeks = Bare<Message::kSeeks>;  // Asks for the seek totals.
using Close = Bare<Message::kClose>;  // Asks for the queue to be destroyed.
using Kill = Bare<Message::kKill>;    // Asks for the session's process to be ended.

// kOpen carried out: output.
struct Opened {
  static constexpr Message kMessage = Message::kOpened;
  Output output;

  void encodeTo(FrameWriter& frame) const { encodeOutput(frame, output); }
  bool decodeFrom(FrameReader& frame) { return decodeOutput(frame, output); }
};

// kBatch carried out: answers (as above), output.
struct Answers {
  static constexpr Message kMessage = Message::kAnswers;
  std::vector<std::int32_t> answers;
  Output output;

  void encodeTo(FrameWriter& frame) const {
    encodeAnswers(frame, answers);
    encodeOutput(frame, output);
  }
  bool decodeFrom(FrameReader& frame) {
    return decodeAnswers(frame, answers) && decodeOutput(frame, output);
  }
};

// kSeeks carried out: i64 pushSeeks, i64 popSeeks, output.
struct SeekTotals {
  static constexpr Message kMessage = Message::kSeekTotals;
  std::int64_t pushSeeks = 0;
  std::int64_t popSeeks = 0;
  Output output;

  void encodeTo(FrameWriter& frame) const {
    frame.put(pushSeeks);
    frame.put(popSeeks);
    encodeOutput(frame, output);
  }
  bool decodeFrom(FrameReader& frame) {
    return frame.get(pushSeeks) && frame.get(popSeeks) && decodeOutput(frame, output);
  }
};

// The session's end: u8 End, i32 detail, i64 leaked, string type, string
// what (each at most kLongestText bytes), the answers of the batch it cut
// short (as above), u8 1 when it ended inside the call after those else 0,
// output.
struct Ended {
  static constexpr Message kMessage = Message::kEnded;
  End end = End::kClosed;
  std::int32_t detail = 0;
  std::int64_t leaked = 0;
  std::string type;
  std::string what;
  std::vector<std::int32_t> answers;
  bool inCall = false;
  Output output;

  void encodeTo(FrameWriter& frame) const {
    frame.put(end);
    frame.put(detail);
    frame.put(leaked);
    frame.putString(type);
    frame.putString(what);
    encodeAnswers(frame, answers);
    frame.put(static_cast<std::uint8_t>(inCall ? 1 : 0));
    encodeOutput(frame, output);
  }
  bool decodeFrom(FrameReader& frame) {
    std::uint8_t inCallByte = 0;
    if (!frame.get(end) || end > kLastEnd || !frame.get(detail) || !frame.get(leaked) ||
        !frame.getString(type, kLongestText) || !frame.getString(what, kLongestText) ||
        !decodeAnswers(frame, answers) || !frame.get(inCallByte) || inCallByte > 1) {
      return false;
    }
    inCall = inCallByte == 1;
    return decodeOutput(frame, output);
  }
};

// A whole frame holding message, for session.
template <typename Body>
std::string encode(std::uint32_t session, const Body& message) {
  FrameWriter frame(Body::kMessage, session);
  message.encodeTo(frame);
  return std::move(frame).finish();
}

// What begins every body.
struct Header {
  Message message = Message::kHello;
  std::uint32_t session = 0;
};

// Reads a body's header, leaving frame at the message's fields.
inline std::optional<Header> decodeHeader(FrameReader& frame) {
  Header header;
  if (!frame.get(header.message) || !frame.get(header.session)) {
    return std::nullopt;
  }
  return header;
}

// Reads the rest of a body as message, which must be all of it.
template <typename Body>
bool decodeRest(FrameReader& frame, Body& message) {
  return message.decodeFrom(frame) && frame.finished();
}

// A whole body as message of session; empty when it is not one of Body's.
template <typename Body>
std::optional<Body> decode(std::string_view body, std::uint32_t& session) {
  FrameReader frame(body);
  const std::optional<Header> header = decodeHeader(frame);
  Body message;
  if (!header || header->message != Body::kMessage || !decodeRest(frame, message)) {
    return std::nullopt;
  }
  session = header->session;
  return message;
}

}  // namespace exchange

#endif  // MAXPQ_EXCHANGE_MESSAGES_H_
