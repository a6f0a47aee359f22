#include "Replies.h"

#include <cstring>

namespace {

using exchange::End;
using exchange::FrameReader;
using exchange::Message;
using exchange::StopRule;

bool readEnded(FrameReader& reader, Reply& reply) {
  std::uint8_t end = 0;
  std::uint8_t inCall = 0;
  std::uint32_t count = 0;
  if (!reader.get(end) || end > static_cast<std::uint8_t>(End::kBroken) ||
      !reader.get(reply.detail) || !reader.get(reply.leaked) ||
      !reader.getString(reply.type, exchange::kLongestText) ||
      !reader.getString(reply.what, exchange::kLongestText) || !reader.get(count) ||
      count > exchange::kLongestBatch) {
    return false;
  }
  reply.end = static_cast<End>(end);
  reply.answers.resize(count);
  for (std::int32_t& answer : reply.answers) {
    reader.get(answer);
  }
  if (!reader.get(inCall) || inCall > 1) {
    return false;
  }
  reply.inCall = inCall == 1;
  return true;
}

bool readAnswers(FrameReader& reader, Reply& reply) {
  std::uint32_t count = 0;
  if (!reader.get(count) || count > exchange::kLongestBatch) {
    return false;
  }
  reply.answers.resize(count);
  for (std::int32_t& answer : reply.answers) {
    reader.get(answer);
  }
  return true;
}

bool possibleAnswer(Operation operation, std::int32_t answer) {
  switch (operation) {
    case Operation::kPush:
      return answer == 0;
    case Operation::kIsEmpty:
      return answer == 0 || answer == 1;
    case Operation::kPop:
    case Operation::kGetSize:
      return true;
  }
  return false;
}

// Whether answers may be those of request's batch: all of them when
// complete, else a beginning that the stop rule did not end before its last.
bool answersFit(const std::vector<std::int32_t>& answers, const Request& request, bool complete) {
  if (answers.size() > request.calls.size()) {
    return false;
  }
  std::int64_t count = request.countBefore;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const Operation operation = request.calls[i].operation;
    if (!possibleAnswer(operation, answers[i])) {
      return false;
    }
    if (exchange::stopsAfter(request.stop, operation, answers[i], count)) {
      return i + 1 == answers.size();
    }
    count = exchange::countAfter(count, operation, answers[i]);
  }
  return !complete || answers.size() == request.calls.size();
}

// True when the stop rule ends the batch at one of answers.
bool stopsBefore(const std::vector<std::int32_t>& answers, const Request& request) {
  std::int64_t count = request.countBefore;
  for (std::size_t i = 0; i < answers.size() && i < request.calls.size(); ++i) {
    const Operation operation = request.calls[i].operation;
    if (exchange::stopsAfter(request.stop, operation, answers[i], count)) {
      return true;
    }
    count = exchange::countAfter(count, operation, answers[i]);
  }
  return false;
}

}  // namespace

std::optional<std::string> FrameSplitter::next() {
  std::uint32_t size = 0;
  if (!brokenStream && pending.size() - at >= 4) {
    std::memcpy(&size, &pending[at], 4);
    brokenStream = size > exchange::kLongestFrame;
  }
  if (brokenStream || pending.size() - at < 4 || pending.size() - at - 4 < size) {
    // No whole frame: what was taken goes, so that a long run's replies are
    // not all kept.
    pending.erase(0, at);
    at = 0;
    return std::nullopt;
  }
  std::string body = pending.substr(at + 4, size);
  at += 4 + size;
  return body;
}

std::optional<Reply> parseReply(const std::string& body) {
  FrameReader reader(body.data(), body.size());
  Reply reply;
  std::uint8_t message = 0;
  if (!reader.get(message) || !reader.get(reply.session)) {
    return std::nullopt;
  }
  reply.message = static_cast<Message>(message);
  bool read = false;
  switch (reply.message) {
    case Message::kHello:
      read = reader.get(reply.version);
      return read && reader.finished() ? std::optional<Reply>(reply) : std::nullopt;
    case Message::kOpened:
      read = true;
      break;
    case Message::kAnswers:
      read = readAnswers(reader, reply);
      break;
    case Message::kSeekTotals:
      read = reader.get(reply.pushSeeks) && reader.get(reply.popSeeks);
      break;
    case Message::kEnded:
      read = readEnded(reader, reply);
      break;
    default:
      return std::nullopt;
  }
  if (!read || !reader.getOutput(reply.output) || !reader.finished()) {
    return std::nullopt;
  }
  return reply;
}

bool fitsRequest(const Reply& reply, const Request& request) {
  const bool batch = request.message == Message::kBatch;
  if (reply.message == Message::kEnded) {
    // Only a close ends with the queue destroyed; only a batch has answers.
    if ((reply.end == End::kClosed && request.message != Message::kClose) || reply.leaked < 0) {
      return false;
    }
    if (!batch) {
      return reply.answers.empty() && !reply.inCall;
    }
    // A call begun after the last answer means the stop rule did not end the
    // batch at any of them.
    return answersFit(reply.answers, request, false) &&
           (!reply.inCall ||
            (reply.answers.size() < request.calls.size() && !stopsBefore(reply.answers, request)));
  }
  switch (request.message) {
    case Message::kOpen:
      return reply.message == Message::kOpened;
    case Message::kBatch:
      return reply.message == Message::kAnswers && answersFit(reply.answers, request, true);
    case Message::kSeeks:
      return reply.message == Message::kSeekTotals;
    default:
      return false;
  }
}
