// The judge's reader of the queue server's replies, fed whatever bytes the
// fuzzer makes: no reply may crash it or hang it, and none it takes may
// break the exchange's rules, which are checked here again apart from the
// reader's own code.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Messages.h"
#include "Replies.h"

namespace {

using exchange::Message;
using exchange::Operation;
using exchange::StopRule;

Call call(Operation operation, int argument = 0) { return Call{operation, argument, 0, false}; }

// The requests a reply may answer: one of each kind, and batches with each
// stop rule, as the units send them.
std::vector<Request> requests() {
  std::vector<Request> all(4);
  all[0].message = Message::kOpen;
  all[1].message = Message::kSeeks;
  all[2].message = Message::kClose;
  all[3].message = Message::kBatch;
  all[3].calls = {call(Operation::kPush, 1), call(Operation::kPush, 2), call(Operation::kPop)};
  Request pops;
  pops.message = Message::kBatch;
  pops.stop = StopRule::kPopBelowZero;
  pops.calls = {call(Operation::kPush, 5), call(Operation::kPop), call(Operation::kPop),
                call(Operation::kPop)};
  all.push_back(pops);
  Request empties = pops;
  empties.stop = StopRule::kIsEmptyTrue;
  empties.calls = {call(Operation::kIsEmpty), call(Operation::kPop), call(Operation::kIsEmpty),
                   call(Operation::kPop)};
  all.push_back(empties);
  Request sizes = pops;
  sizes.stop = StopRule::kGetSizeIsCount;
  sizes.countBefore = 2;
  sizes.calls = {call(Operation::kPop), call(Operation::kGetSize), call(Operation::kGetSize)};
  all.push_back(sizes);
  return all;
}

// Whether the answer to a call ends its batch, written out apart from the
// exchange's own helper.
bool ends(StopRule rule, Operation operation, std::int32_t answer, std::int64_t count) {
  switch (rule) {
    case StopRule::kNone:
      return false;
    case StopRule::kPopBelowZero:
      return operation == Operation::kPop && answer < 0;
    case StopRule::kIsEmptyTrue:
      return operation == Operation::kIsEmpty && answer == 1;
    case StopRule::kGetSizeIsCount:
      return operation == Operation::kGetSize && answer == count;
  }
  return false;
}

void require(bool holds) {
  if (!holds) {
    std::abort();
  }
}

// What any reply that is taken must be: answers of the kinds their calls give,
// as many as the batch and its stop rule allow, and output within its room.
void checkTaken(const Reply& reply, const Request& request) {
  require(reply.output.text.size() <= exchange::kOutputKept);
  require(reply.type.size() <= exchange::kLongestText &&
          reply.what.size() <= exchange::kLongestText);
  const bool ended = reply.message == Message::kEnded;
  if (request.message != Message::kBatch) {
    require(reply.answers.empty());
    require(ended || reply.message != Message::kAnswers);
    require(!ended || reply.end != exchange::End::kClosed || request.message == Message::kClose);
    return;
  }
  require(ended || reply.message == Message::kAnswers);
  require(!ended || reply.end != exchange::End::kClosed);
  require(reply.answers.size() <= request.calls.size());
  std::int64_t count = request.countBefore;
  for (std::size_t i = 0; i < reply.answers.size(); ++i) {
    const Operation operation = request.calls[i].operation;
    const std::int32_t answer = reply.answers[i];
    require(operation != Operation::kPush || answer == 0);
    require(operation != Operation::kIsEmpty || answer == 0 || answer == 1);
    const bool stops = ends(request.stop, operation, answer, count);
    require(!stops || i + 1 == reply.answers.size());
    require(!stops || !reply.inCall);
    count += operation == Operation::kPush                 ? 1
             : operation == Operation::kPop && answer >= 0 ? -1
                                                           : 0;
    if (!ended && i + 1 == reply.answers.size() && !stops) {
      require(reply.answers.size() == request.calls.size());  // A batch is whole or stopped.
    }
  }
  require(ended || !reply.answers.empty() || request.calls.empty());
  require(!reply.inCall || reply.answers.size() < request.calls.size());
}

// A body that decodes as a message of Body's is the one its encoding gives:
// no two bodies read as one message.
template <typename Body>
void checkEncodesBackAs(std::string_view body) {
  std::uint32_t session = 0;
  if (const std::optional<Body> message = exchange::decode<Body>(body, session)) {
    const std::string frame = exchange::encode(session, *message);
    require(frame.size() == exchange::kSizeField + body.size() &&
            frame.compare(exchange::kSizeField, std::string::npos, body) == 0);
  }
}

// The same, as the kind of reply the body says it is.
void checkEncodesBack(std::string_view body) {
  switch (body.empty() ? Message::kHello : static_cast<Message>(body[0])) {
    case Message::kOpened:
      return checkEncodesBackAs<exchange::Opened>(body);
    case Message::kAnswers:
      return checkEncodesBackAs<exchange::Answers>(body);
    case Message::kSeekTotals:
      return checkEncodesBackAs<exchange::SeekTotals>(body);
    case Message::kEnded:
      return checkEncodesBackAs<exchange::Ended>(body);
    default:
      return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<Request> kRequests = requests();
  if (size == 0) {
    return 0;
  }
  const Request& request = kRequests[data[0] % kRequests.size()];
  exchange::FrameSplitter frames;
  frames.add(reinterpret_cast<const char*>(data + 1), size - 1);
  while (const std::optional<std::string_view> body = frames.next()) {
    checkEncodesBack(*body);
    if (const std::optional<Reply> reply = parseReply(*body)) {
      if (fitsRequest(*reply, request)) {
        checkTaken(*reply, request);
      }
    }
  }
  return 0;
}
