#include "Replies.h"

#include <type_traits>
#include <utility>

namespace {

using exchange::End;
using exchange::Message;
using exchange::StopRule;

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

// The fields of a reply of Body's kind, added to reply; false when the rest
// of the body is not one.
template <typename Body>
bool readInto(exchange::FrameReader& frame, Reply& reply) {
  Body body;
  if (!exchange::decodeRest(frame, body)) {
    return false;
  }
  reply.output = std::move(body.output);
  if constexpr (std::is_same_v<Body, exchange::Answers>) {
    reply.answers = std::move(body.answers);
  } else if constexpr (std::is_same_v<Body, exchange::SeekTotals>) {
    reply.pushSeeks = body.pushSeeks;
    reply.popSeeks = body.popSeeks;
  } else if constexpr (std::is_same_v<Body, exchange::Ended>) {
    reply.end = body.end;
    reply.detail = body.detail;
    reply.leaked = body.leaked;
    reply.type = std::move(body.type);
    reply.what = std::move(body.what);
    reply.answers = std::move(body.answers);
    reply.inCall = body.inCall;
  }
  return true;
}

}  // namespace

std::optional<Reply> parseReply(std::string_view body) {
  exchange::FrameReader frame(body);
  const std::optional<exchange::Header> header = exchange::decodeHeader(frame);
  if (!header) {
    return std::nullopt;
  }
  Reply reply;
  reply.message = header->message;
  reply.session = header->session;
  bool read = false;
  switch (header->message) {
    case Message::kOpened:
      read = readInto<exchange::Opened>(frame, reply);
      break;
    case Message::kAnswers:
      read = readInto<exchange::Answers>(frame, reply);
      break;
    case Message::kSeekTotals:
      read = readInto<exchange::SeekTotals>(frame, reply);
      break;
    case Message::kEnded:
      read = readInto<exchange::Ended>(frame, reply);
      break;
    default:
      break;  // A hello comes once, before any reply; the rest are not the server's.
  }
  return read ? std::optional<Reply>(std::move(reply)) : std::nullopt;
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
