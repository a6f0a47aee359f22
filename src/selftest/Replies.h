#ifndef MAXPQ_SELFTEST_REPLIES_H_
#define MAXPQ_SELFTEST_REPLIES_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Messages.h"
#include "Outcome.h"

// The judge's reader of the queue server's replies. Everything the server
// sends is read as a claim, and a reply that does not fit the request it
// answers is not taken at all.

// A request of the judge's, as its reply is checked against it.
struct Request {
  exchange::Message message = exchange::Message::kOpen;
  std::vector<Call> calls;  // kBatch: the calls asked.
  exchange::StopRule stop = exchange::StopRule::kNone;
  std::int64_t countBefore = 0;  // kBatch: the session's count for kGetSizeIsCount.
};

// A reply as it was read.
struct Reply {
  exchange::Message message = exchange::Message::kOpened;  // Any reply but kHello.
  std::uint32_t session = 0;
  std::vector<std::int32_t> answers;  // kAnswers; kEnded: those of the batch it cut short.
  std::int64_t pushSeeks = 0;         // kSeekTotals.
  std::int64_t popSeeks = 0;
  exchange::End end = exchange::End::kClosed;  // kEnded, and the rest of its fields.
  std::int32_t detail = 0;
  std::int64_t leaked = 0;
  std::string type;
  std::string what;
  bool inCall = false;
  exchange::Output output;
};

// Reads one frame's body as a reply; empty when it is not one.
std::optional<Reply> parseReply(std::string_view body);

// True when reply may answer request: the reply awaited or kEnded, with as
// many answers as the batch's calls and stop rule allow, each of a kind its
// call can give.
bool fitsRequest(const Reply& reply, const Request& request);

#endif  // MAXPQ_SELFTEST_REPLIES_H_
