// A queue server of the tests' own that answers every call rightly, from a
// model, and then tells one lie of the kind MAXPQ_LIE names: the judge must
// not credit a point for what a lie claims.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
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

using exchange::Message;
using exchange::Operation;

const std::string kLie = std::getenv("MAXPQ_LIE") != nullptr ? std::getenv("MAXPQ_LIE") : "";

bool lies(const char* kind) { return kLie == kind; }

template <typename Body>
void send(std::uint32_t session, const Body& message) {
  if (!io::writeAll(exchange::fd::kReplies, exchange::encode(session, message))) {
    std::exit(0);
  }
}

// kEnded, with answers of the batch it ends.
void sendEnded(std::uint32_t session, exchange::End end, const std::vector<std::int32_t>& answers) {
  exchange::Ended ended;
  ended.end = end;
  ended.answers = answers;
  send(session, ended);
}

struct Queue {
  std::multiset<int> held;
};

std::map<std::uint32_t, Queue> queues;

std::int32_t answer(Queue& queue, Operation operation, std::int32_t argument) {
  switch (operation) {
    case Operation::kPush:
      queue.held.insert(argument);
      return 0;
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
      return queue.held.empty() ? 1 : 0;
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
    sendEnded(session, exchange::End::kClosed, answers);
    return;
  }
  send(session, reply);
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
      send(session, exchange::SeekTotals{});
      break;
    case Message::kClose:
      sendEnded(session, exchange::End::kClosed, {});
      queues.erase(session);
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
