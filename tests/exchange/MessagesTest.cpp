// The exchange's codec: every message comes back from its bytes as it was
// sent, and no body that is cut short, too long or out of the exchange's
// ranges is read as a message.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "Frames.h"
#include "Messages.h"

namespace {

using exchange::BatchCall;
using exchange::End;
using exchange::Operation;
using exchange::StopRule;

// One message as it goes: its frame, and a decoder of its kind that encodes
// what it read again (empty when it read nothing).
struct Case {
  std::string name;
  std::string frame;
  // Takes a body without its size field but gives back a whole frame, so its result is compared
  // with frame and never with the body passed in.
  std::function<std::optional<std::string>(std::string_view)> decodeAndEncode;
};

void PrintTo(const Case& testCase, std::ostream* out) { *out << testCase.name; }

// Fixes the message type inside the lambda, so that cases of different kinds can share one vector.
// The message is encoded here and need not outlive the call.
template <typename Body>
Case caseOf(std::string name, std::uint32_t session, const Body& message) {
  return {std::move(name), exchange::encode(session, message),
          [](std::string_view body) -> std::optional<std::string> {
            // Filled by decode. The lambda captures nothing, so the session number it encodes
            // again can only have come from the bytes, and a wrong one shows up as a different
            // frame.
            std::uint32_t session = 0;
            const std::optional<Body> read = exchange::decode<Body>(body, session);
            // The optional is spelled out because a plain string and std::nullopt have no common
            // type for the conditional.
            return read ? std::optional<std::string>(exchange::encode(session, *read))
                        : std::nullopt;
          }};
}

// The result is a view into frame, so the frame must outlive it: passing a temporary string would
// leave it dangling.
std::string_view bodyOf(const std::string& frame) {
  return std::string_view(frame).substr(exchange::kSizeField);
}

exchange::Output output(std::string text, std::uint64_t leftOut) {
  return exchange::Output{std::move(text), leftOut};
}

exchange::Batch batchOf(StopRule stop, std::vector<BatchCall> calls) {
  exchange::Batch batch;
  batch.stop = stop;
  batch.calls = std::move(calls);
  return batch;
}

// The output block is never empty here, so bodies cut short within it are tried as well as those
// cut within the answers.
exchange::Answers answersOf(std::vector<std::int32_t> answers) {
  exchange::Answers reply;
  reply.answers = std::move(answers);
  reply.output = output("pushed 3\n", 17);
  return reply;
}

// Fills the remaining fields with values that a narrowed or unsigned field would lose: detail is
// negative, and leaked, at 1234567890123, does not fit in 32 bits.
exchange::Ended endedOf(std::string type, std::string what, std::vector<std::int32_t> answers) {
  exchange::Ended ended;
  ended.end = End::kThrewStd;
  ended.detail = -9;
  ended.leaked = 1234567890123;
  ended.type = std::move(type);
  ended.what = std::move(what);
  ended.answers = std::move(answers);
  ended.inCall = true;
  ended.output = output("before the throw", 2);
  return ended;
}

// Every message, each field with a value of its own, and each of the
// exchange's caps met exactly.
std::vector<Case> everyMessage() {
  // Exactly at the cap, which must still be read; beyondTheExchange() goes one further and must be
  // refused.
  const std::vector<std::int32_t> mostAnswers(exchange::kLongestBatch, -5);
  const std::vector<BatchCall> mostCalls(exchange::kLongestBatch, {Operation::kPop, 0});
  const std::string longestText(exchange::kLongestText, 't');
  return {
      caseOf("Hello", 0, exchange::Hello{}),
      caseOf("Open", 7, exchange::Open{1500, std::uint64_t{5} << 33}),
      caseOf("Batch", 8,
             batchOf(StopRule::kGetSizeIsCount, {{Operation::kPush, -7},
                                                 {Operation::kPop, 0},
                                                 {Operation::kIsEmpty, 0},
                                                 {Operation::kGetSize, 0},
                                                 {Operation::kPush, 2147483647}})),
      caseOf("EmptyBatch", 9, exchange::Batch{}),
      caseOf("LongestBatch", 10, batchOf(StopRule::kPopBelowZero, mostCalls)),
      caseOf("Seeks", 11, exchange::Seeks{}),
      caseOf("Close", 12, exchange::Close{}),
      caseOf("Kill", 13, exchange::Kill{}),
      caseOf("Opened", 14, exchange::Opened{output("made\n", 0)}),
      caseOf("OpenedWithTheMostOutput", 15,
             exchange::Opened{output(std::string(exchange::kOutputKept, 'o'), 99)}),
      caseOf("Answers", 16, answersOf({1, -2, 0, 2147483647})),
      caseOf("MostAnswers", 17, answersOf(mostAnswers)),
      caseOf("SeekTotals", 18, exchange::SeekTotals{11, -22, output("", 3)}),
      caseOf("Ended", 19, endedOf("std::out_of_range", "empty", {4, 5})),
      caseOf("EndedWithTheLongestTexts", 20, endedOf(longestText, longestText, mostAnswers)),
  };
}

class EveryMessage : public ::testing::TestWithParam<Case> {};

// Comparing frames rather than fields covers the session number and the size field too, and needs
// no comparison operator on the message types.
TEST_P(EveryMessage, ComesBackAsItWasEncoded) {
  const Case& message = GetParam();
  EXPECT_EQ(message.decodeAndEncode(bodyOf(message.frame)), message.frame);
}

TEST_P(EveryMessage, IsNotReadFromAnyBodyCutShort) {
  const Case& message = GetParam();
  const std::string_view body = bodyOf(message.frame);
  // Starts at the empty body and stops one byte short of the whole, the only length that may be
  // read.
  for (std::size_t size = 0; size < body.size(); ++size) {
    ASSERT_EQ(message.decodeAndEncode(body.substr(0, size)), std::nullopt) << size << " bytes";
  }
}

TEST_P(EveryMessage, IsNotReadFromABodyWithMoreAfterIt) {
  const Case& message = GetParam();
  // A single zero byte is enough: decoding has to use up the body exactly, not just find a message
  // at its start.
  const std::string longer = std::string(bodyOf(message.frame)) + '\0';
  EXPECT_EQ(message.decodeAndEncode(longer), std::nullopt);
}

TEST_P(EveryMessage, FrameSaysHowLongItsBodyIs) {
  exchange::FrameSplitter frames;
  frames.add(GetParam().frame.data(), GetParam().frame.size());
  const std::optional<std::string_view> body = frames.next();
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(*body, bodyOf(GetParam().frame));
}

// The case names become part of the test names, so within one list they must be unique and hold
// only characters GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(Messages, EveryMessage, ::testing::ValuesIn(everyMessage()),
                         [](const auto& info) { return info.param.name; });

// A body of the right kind that holds more than the exchange allows, and so
// is no message.
std::vector<Case> beyondTheExchange() {
  // These cases rely on encode writing what it is given. If it trimmed to the caps, the bodies
  // would be readable and the tests would fail.
  const std::vector<std::int32_t> tooManyAnswers(exchange::kLongestBatch + 1, 0);
  const std::string tooLongText(exchange::kLongestText + 1, 't');
  exchange::Ended pastTheLastEnd = endedOf("", "", {});
  // No enumerator lies past the last one, so the value is made by arithmetic on the underlying
  // number and a cast.
  pastTheLastEnd.end = static_cast<End>(static_cast<std::uint8_t>(exchange::kLastEnd) + 1);
  // The flag after an end's answers is 0 or 1: the last byte before the
  // output block is set to 2 by hand, as no Ended encodes it.
  Case inCallOfTwo = caseOf("InCallOfTwo", 5, endedOf("", "", {}));
  const exchange::Output ends = endedOf("", "", {}).output;
  // Counts back from the end of the frame: the 16 bytes of "before the throw", the 4 and 8 other
  // bytes of the output block, then 1 for the flag itself, which is 29 from the end. A change to
  // the layout of the output block must be followed here.
  inCallOfTwo.frame[inCallOfTwo.frame.size() - ends.text.size() - 4 - 8 - 1] = 2;
  return {
      caseOf("BatchOfTooManyCalls", 1,
             batchOf(StopRule::kNone, std::vector<BatchCall>(exchange::kLongestBatch + 1))),
      caseOf("TooManyAnswers", 2, answersOf(tooManyAnswers)),
      caseOf("EndWithTooManyAnswers", 3, endedOf("", "", tooManyAnswers)),
      caseOf("TooLongAType", 4, endedOf(tooLongText, "", {})),
      caseOf("TooLongAWhat", 4, endedOf("", tooLongText, {})),
      caseOf("EndPastTheLast", 4, pastTheLastEnd),
      inCallOfTwo,
      caseOf("TooMuchOutput", 6,
             exchange::Opened{output(std::string(exchange::kOutputKept + 1, 'o'), 0)}),
  };
}

class BeyondTheExchange : public ::testing::TestWithParam<Case> {};

TEST_P(BeyondTheExchange, IsNotReadAsAMessage) {
  EXPECT_EQ(GetParam().decodeAndEncode(bodyOf(GetParam().frame)), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Messages, BeyondTheExchange, ::testing::ValuesIn(beyondTheExchange()),
                         [](const auto& info) { return info.param.name; });

// The lengths agree under both readings, so only the kind stored in the body can make the second
// decode fail.
TEST(Decoding, TakesOnlyAMessageOfItsOwnKind) {
  // Read as answers, its bytes would be one answer and eight bytes of output.
  const std::string frame = exchange::encode(3, exchange::SeekTotals{1, 8, {}});
  std::uint32_t session = 0;
  EXPECT_TRUE(exchange::decode<exchange::SeekTotals>(bodyOf(frame), session).has_value());
  // Checked before the second decode, which is handed the same variable.
  EXPECT_EQ(session, 3U);
  EXPECT_FALSE(exchange::decode<exchange::Answers>(bodyOf(frame), session).has_value());
}

TEST(FrameReader, ReadsNoArrayPastTheBodysEnd) {
  // Seven bytes of a longer buffer: two fields of four are not all there.
  const std::string buffer(16, '\x01');
  // The bytes past the seventh exist in the buffer, so a reader that ignored the view's end would
  // succeed quietly instead of crashing.
  exchange::FrameReader frame(std::string_view(buffer).substr(0, 7));
  std::int32_t values[2] = {0, 0};
  EXPECT_FALSE(frame.getArray(values, 2));
  EXPECT_FALSE(frame.finished());
  exchange::FrameReader whole(std::string_view(buffer).substr(0, 8));
  EXPECT_TRUE(whole.getArray(values, 2));
  // Four bytes of 0x01 give this value in either byte order.
  EXPECT_EQ(values[1], 0x01010101);
  EXPECT_TRUE(whole.finished());
}

TEST(FrameSplitter, TakesFramesThatArriveAByteAtATime) {
  const std::string first = exchange::encode(1, answersOf({3, 4}));
  const std::string second = exchange::encode(2, exchange::Close{});
  const std::string stream = first + second;
  exchange::FrameSplitter frames;
  std::vector<std::string> bodies;
  for (char byte : stream) {
    frames.add(&byte, 1);
    // Asked after every byte, next() has a body to give only at the last byte of each frame. The
    // bodies are copied, so nothing here depends on how long a returned view stays valid.
    while (const std::optional<std::string_view> body = frames.next()) {
      bodies.emplace_back(*body);
    }
  }
  EXPECT_THAT(bodies, ::testing::ElementsAre(bodyOf(first), bodyOf(second)));
  // Waiting for the rest of a frame must not count as a broken stream.
  EXPECT_FALSE(frames.broken());
}

TEST(FrameSplitter, StopsAtAFrameLongerThanTheExchangeAllows) {
  const std::uint32_t tooLong = exchange::kLongestFrame + 1;
  // The size field is written by hand, as it claims a body that does not follow: the size alone
  // must be enough to refuse the frame.
  std::string stream(reinterpret_cast<const char*>(&tooLong), sizeof tooLong);
  stream += exchange::encode(1, exchange::Close{});
  exchange::FrameSplitter frames;
  frames.add(stream.data(), stream.size());
  EXPECT_EQ(frames.next(), std::nullopt);
  // A splitter merely waiting for more bytes would also return nothing, so this is what tells
  // refusal from waiting.
  EXPECT_TRUE(frames.broken());
  // What comes after it is never read as a frame.
  const std::string more = exchange::encode(2, exchange::Close{});
  frames.add(more.data(), more.size());
  EXPECT_EQ(frames.next(), std::nullopt);
}

TEST(FrameSplitter, TakesTheLongestFrameTheExchangeAllows) {
  // The size counts the body without the size field itself. Together with the test above, this
  // pins the limit from both sides.
  const std::uint32_t longest = exchange::kLongestFrame;
  std::string stream(reinterpret_cast<const char*>(&longest), sizeof longest);
  // The filler is no message, which does not matter: the splitter goes by the size and leaves the
  // contents to decode.
  stream.append(longest, 'b');
  exchange::FrameSplitter frames;
  frames.add(stream.data(), stream.size());
  const std::optional<std::string_view> body = frames.next();
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(body->size(), longest);
}

}  // namespace
