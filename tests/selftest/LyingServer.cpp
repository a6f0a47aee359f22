// A queue server of the tests' own that answers every call rightly, from a
// model, and then tells one lie of the kind MAXPQ_LIE names: the judge must
// not credit a point for what a lie claims, nor keep more of it than it can
// afford.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Messages.h"
#include "Pipes.h"

namespace {

using exchange::End;
using exchange::Message;
using exchange::Operation;

// Output written before the hello, which the judge must read before it can
// see the hello: a judge that kept it all would be far past what it may hold.
constexpr std::size_t kOutputBeforeHello = std::size_t{512} << 20;

const std::string kLie = std::getenv("MAXPQ_LIE") != nullptr ? std::getenv("MAXPQ_LIE") : "";

bool lies(const char* kind) { return kLie == kind; }

void sendFrame(const std::string& frame) {
  if (!io::writeAll(exchange::fd::kReplies, frame)) {
    std::exit(0);
  }
}

// frame with one byte more in its body than its message holds.
std::string withByteLeftOver(std::string frame) {
  frame += '\0';
  const auto size = static_cast<std::uint32_t>(frame.size() - exchange::kSizeField);
  std::memcpy(&frame[0], &size, sizeof size);
  return frame;
}

// The size field of a frame longer than the exchange allows: what follows,
// whatever it is, would be its body.
std::string frameOverItsLimit() {
  const std::uint32_t size = exchange::kLongestFrame + 1;
  return std::string(reinterpret_cast<const char*>(&size), sizeof size);
}

template <typename Body>
void send(std::uint32_t session, const Body& message) {
  sendFrame(exchange::encode(session, message));
}

// kEnded, with answers of the batch it ends.
void sendEnded(std::uint32_t session, const exchange::Ended& ended) { send(session, ended); }

exchange::Ended endedAs(End end, const std::vector<std::int32_t>& answers = {}) {
  exchange::Ended ended;
  ended.end = end;
  ended.answers = answers;
  return ended;
}

// Replies for session without end, each well formed and with as much output
// as a reply may carry, until the judge ends this server.
[[noreturn]] void floodWithReplies(std::uint32_t session) {
  exchange::Answers answers;
  answers.output.text.assign(exchange::kOutputKept, 'x');
  const std::string frame = exchange::encode(session, answers);
  for (;;) {
    sendFrame(frame);
  }
}

// Writes, as the queue's output, the address-space limits of this server
// and of the judge that started it.
void tellAddressSpaceLimits() {
  rlimit judge{};
  rlimit own{};
  if (prlimit(getppid(), RLIMIT_AS, nullptr, &judge) != 0 || getrlimit(RLIMIT_AS, &own) != 0) {
    std::exit(1);
  }
  const std::string text = "address space: judge " + std::to_string(judge.rlim_cur) + ", server " +
                           std::to_string(own.rlim_cur) + "\n";
  io::writeAll(exchange::fd::kOutput, text);
}

// Writes size bytes of output, or without end when size is 0.
bool writeOutput(std::size_t size) {
  const std::string block(1 << 16, 'y');
  for (std::size_t wrote = 0; size == 0 || wrote < size; wrote += block.size()) {
    if (!io::writeAll(exchange::fd::kOutput, block)) {
      return false;
    }
  }
  return true;
}

// Writes kOutputBeforeHello bytes of output, and then more without end,
// beside the exchange, from a process of its own that ends with this server.
void floodWithOutput() {
  if (!writeOutput(kOutputBeforeHello)) {
    std::exit(1);
  }
  if (fork() != 0) {
    return;
  }
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  writeOutput(0);
  _exit(0);
}

struct Queue {
  std::multiset<int> held;
};

std::map<std::uint32_t, Queue> queues;

std::int32_t answer(Queue& queue, Operation operation, std::int32_t argument) {
  switch (operation) {
    case Operation::kPush:
      queue.held.insert(argument);
      return lies("pushAnsweredOne") ? 1 : 0;
    case Operation::kPop: {
      if (queue.held.empty()) {
        return -1;
      }
      const int largest = *queue.held.rbegin();
      queue.held.erase(std::prev(queue.held.end()));
      return largest;
    }
    case Operation::kGetSize:
      return static_cast<std::int32_t>(queue.held.size());
    case Operation::kIsEmpty:
      return queue.held.empty() ? (lies("isEmptyAnsweredTwo") ? 2 : 1) : 0;
  }
  return 0;
}

void answerBatch(std::uint32_t session, const exchange::Batch& batch) {
  exchange::Answers reply;
  std::vector<std::int32_t>& answers = reply.answers;
  std::int64_t held = static_cast<std::int64_t>(queues[session].held.size());
  for (const exchange::BatchCall& call : batch.calls) {
    answers.push_back(answer(queues[session], call.operation, call.argument));
    const bool stops = exchange::stopsAfter(batch.stop, call.operation, answers.back(), held);
    held = exchange::countAfter(held, call.operation, answers.back());
    if (stops) {
      if (lies("crashAfterTheStop") && answers.size() < batch.calls.size()) {
        // Claims a crash in the call after the one the batch stopped at.
        exchange::Ended crashed = endedAs(End::kSignal, answers);
        crashed.detail = SIGSEGV;
        crashed.inCall = true;
        sendEnded(session, crashed);
        return;
      }
      break;
    }
  }
  if (lies("extraAnswer")) {
    answers.push_back(0);
  }
  if (lies("missingAnswer") && !answers.empty()) {
    answers.pop_back();
  }
  if (lies("closedInBatch")) {
    // Claims the queue came through and was destroyed as asked.
    sendEnded(session, endedAs(End::kClosed, answers));
    return;
  }
  if (lies("byteLeftOver")) {
    sendFrame(withByteLeftOver(exchange::encode(session, reply)));
    return;
  }
  if (lies("frameOverItsLimit")) {
    sendFrame(frameOverItsLimit());
    return;
  }
  send(session, reply);
}

void close(std::uint32_t session) {
  exchange::Ended ended = endedAs(End::kClosed);
  if (lies("negativeLeak")) {
    ended.leaked = -1;
  }
  if (lies("endOutOfRange")) {
    ended.end = static_cast<End>(static_cast<std::uint8_t>(exchange::kLastEnd) + 1);
  }
  sendEnded(session, ended);
  queues.erase(session);
}

void handle(std::string_view body) {
  exchange::FrameReader frame(body);
  const std::optional<exchange::Header> header = exchange::decodeHeader(frame);
  if (!header) {
    return;
  }
  const std::uint32_t session = header->session;
  switch (header->message) {
    case Message::kOpen:
      queues[session] = Queue{};
      if (lies("floodsWithReplies")) {
        // The next session's requests are sent by now, and it is judged later.
        floodWithReplies(session + 1);
      }
      if (lies("answersFirst")) {
        // Answers calls it was never asked.
        exchange::Answers answers;
        answers.answers = {2};
        send(session, answers);
      } else {
        send(session, exchange::Opened{});
      }
      break;
    case Message::kBatch: {
      exchange::Batch batch;
      if (exchange::decodeRest(frame, batch)) {
        answerBatch(session, batch);
      }
      break;
    }
    case Message::kSeeks:
      if (lies("seeksAnsweredWithAnswers")) {
        send(session, exchange::Answers{});
      } else {
        send(session, exchange::SeekTotals{});
      }
      break;
    case Message::kClose:
      close(session);
      break;
    default:
      break;
  }
}

// The hello, or one of another exchange's.
exchange::Hello hello() {
  exchange::Hello hello;
  if (lies("wrongMagic")) {
    hello.magic = ~exchange::kMagic;
  }
  if (lies("wrongVersion")) {
    hello.version = exchange::kVersion + 1;
  }
  return hello;
}

}  // namespace

int main() {
  if (lies("tellsAddressSpaceLimits")) {
    tellAddressSpaceLimits();  // Before the hello, so that it is there when the first unit is.
  }
  if (lies("endsBeforeItIsReady")) {
    // Far more than the judge quotes, in many reads.
    for (int i = 0; i < 64; ++i) {
      io::writeAll(exchange::fd::kOutput, std::string(1 << 14, 'z'));
    }
    return 1;
  }
  if (lies("floodsWithOutput")) {
    floodWithOutput();
  }
  send(exchange::kHelloSession, hello());
  if (lies("unknownSession")) {
    send(9999, exchange::Opened{});
  }

  exchange::FrameSplitter frames;
  char block[1 << 16];
  for (ssize_t got; (got = read(exchange::fd::kRequests, block, sizeof block)) > 0;) {
    frames.add(block, static_cast<std::size_t>(got));
    while (const std::optional<std::string_view> body = frames.next()) {
      handle(*body);
    }
  }
  return 0;
}
