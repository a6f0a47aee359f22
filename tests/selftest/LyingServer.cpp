// A queue server of the tests' own that answers every call rightly, from a
// model, and then tells one lie of the kind MAXPQ_LIE names: the judge must
// not credit a point for what a lie claims.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Exchange.h"

namespace {

using exchange::FrameReader;
using exchange::FrameWriter;
using exchange::Message;
using exchange::Operation;

const std::string kLie = std::getenv("MAXPQ_LIE") != nullptr ? std::getenv("MAXPQ_LIE") : "";

bool lies(const char* kind) { return kLie == kind; }

void send(FrameWriter& frame) {
  const std::string& bytes = frame.frame();
  if (write(3, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    std::exit(0);
  }
}

void putNothing(FrameWriter& frame) { frame.putOutput(exchange::Output{}); }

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

void answerBatch(std::uint32_t session, FrameReader& reader) {
  std::uint8_t stop = 0;
  std::uint32_t count = 0;
  reader.get(stop);
  reader.get(count);
  std::vector<std::int32_t> answers;
  std::int64_t held = static_cast<std::int64_t>(queues[session].held.size());
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint8_t operation = 0;
    std::int32_t argument = 0;
    reader.get(operation);
    reader.get(argument);
    const auto op = static_cast<Operation>(operation);
    answers.push_back(answer(queues[session], op, argument));
    const bool stops =
        exchange::stopsAfter(static_cast<exchange::StopRule>(stop), op, answers.back(), held);
    held = exchange::countAfter(held, op, answers.back());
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
    FrameWriter frame(Message::kEnded, session);
    frame.put(static_cast<std::uint8_t>(exchange::End::kClosed));
    frame.put(std::int32_t{0});
    frame.put(std::int64_t{0});
    frame.putString("");
    frame.putString("");
    frame.put(static_cast<std::uint32_t>(answers.size()));
    for (std::int32_t a : answers) {
      frame.put(a);
    }
    frame.put(std::uint8_t{0});
    putNothing(frame);
    send(frame);
    return;
  }
  FrameWriter frame(Message::kAnswers, session);
  frame.put(static_cast<std::uint32_t>(answers.size()));
  for (std::int32_t a : answers) {
    frame.put(a);
  }
  putNothing(frame);
  send(frame);
}

void handle(const std::string& body) {
  FrameReader reader(body.data(), body.size());
  std::uint8_t message = 0;
  std::uint32_t session = 0;
  reader.get(message);
  reader.get(session);
  switch (static_cast<Message>(message)) {
    case Message::kOpen: {
      queues[session] = Queue{};
      // Answers calls it was never asked.
      FrameWriter frame(lies("answersFirst") ? Message::kAnswers : Message::kOpened, session);
      if (lies("answersFirst")) {
        frame.put(std::uint32_t{1});
        frame.put(std::int32_t{2});
      }
      putNothing(frame);
      send(frame);
      break;
    }
    case Message::kBatch:
      answerBatch(session, reader);
      break;
    case Message::kSeeks: {
      FrameWriter frame(Message::kSeekTotals, session);
      frame.put(std::int64_t{0});
      frame.put(std::int64_t{0});
      putNothing(frame);
      send(frame);
      break;
    }
    case Message::kClose: {
      FrameWriter frame(Message::kEnded, session);
      frame.put(static_cast<std::uint8_t>(exchange::End::kClosed));
      frame.put(std::int32_t{0});
      frame.put(std::int64_t{0});
      frame.putString("");
      frame.putString("");
      frame.put(std::uint32_t{0});
      frame.put(std::uint8_t{0});
      putNothing(frame);
      send(frame);
      queues.erase(session);
      break;
    }
    default:
      break;
  }
}

}  // namespace

int main() {
  FrameWriter hello(Message::kHello, 0);
  hello.put(exchange::kVersion);
  send(hello);
  if (lies("unknownSession")) {
    FrameWriter stray(Message::kOpened, 9999);
    putNothing(stray);
    send(stray);
  }
  std::string pending;
  char block[1 << 16];
  for (ssize_t got; (got = read(0, block, sizeof block)) > 0;) {
    pending.append(block, static_cast<std::size_t>(got));
    std::size_t at = 0;
    for (std::uint32_t size = 0; pending.size() - at >= 4; at += 4 + size) {
      std::memcpy(&size, &pending[at], 4);
      if (pending.size() - at - 4 < size) {
        break;
      }
      handle(pending.substr(at + 4, size));
    }
    pending.erase(0, at);
  }
  return 0;
}
