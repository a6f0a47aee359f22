#ifndef MAXPQ_SELFTEST_REMOTE_QUEUE_H_
#define MAXPQ_SELFTEST_REMOTE_QUEUE_H_

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "Exchange.h"
#include "Outcome.h"
#include "QueueServer.h"
#include "Replies.h"

// Thrown when a session's process has ended: the session's outcome says how.
struct QueueEnded {};

// One fresh queue in the server, in a process of its own, with the calls it
// was asked and what it answered. Requests are sent at once and their replies
// taken later, in the same order.
//
// Invariants:
//   - Every request is kept as it was asked, so that the session can be
//     asked it all again on a new server.
//   - The session is in one State, which changes only in advance(): once it
//     is kEnded its outcome is settled, and nothing more is taken.
//   - The answers before the close are handed out only once the close is
//     answered: a server that lies about the session's end is caught before
//     any verdict rests on the session, and is credited none of them.
class RemoteQueue {
 public:
  // Opens the session. Its limits hold from now: the clock's from here.
  RemoteQueue(QueueServer& server, const Limits& limits);
  ~RemoteQueue();  // Ends a session that is still open.

  RemoteQueue(const RemoteQueue&) = delete;
  RemoteQueue& operator=(const RemoteQueue&) = delete;

  // Asks for calls to be made in order, stopping after one that meets stop.
  void requestBatch(const std::vector<Call>& calls,
                    exchange::StopRule stop = exchange::StopRule::kNone);
  void requestSeekTotals();  // Asks for the two seek totals.
  void requestClose();       // Asks for the queue to be destroyed.

  // The replies, in the order of the requests. Each throws QueueEnded when
  // the process ended before it carried its request out (or, for close(),
  // otherwise than as asked); the outcome says how.
  std::vector<int> answers();  // Those of the calls made, fewer when the batch stopped early.
  std::pair<std::int64_t, std::int64_t> seekTotals();
  void close();

  // Everything the session was asked and answered, and how it ended.
  const Outcome& outcome() const { return result; }

  // What the queue wrote since the last time this was asked.
  exchange::Output takeOutput();

 private:
  // Where the session stands.
  enum class State {
    kNoServer,      // There was no server to be had: every reply is broken off.
    kUnanswered,    // Open, nothing answered yet: a server that breaks now is
                    // replaced once, and the session asked everything again.
    kStartedAgain,  // The same, on its second server, which is its last.
    kAnswered,      // Open, and something answered: a server that breaks now
                    // breaks the session off.
    kOutOfTime,     // Told to end for its time on the clock: its end is that.
    kEnded,         // Its outcome is settled; its process is gone or told to go.
  };
  // What moves the session from one State to another.
  enum class Event {
    kOpened,    // It got a session on a server, or none (a session of 0).
    kAnswered,  // A reply with answers was taken.
    kLate,      // Its time on the clock is up, and its process is told to end.
    kEnded,     // Its outcome is settled.
  };

  // The one place the state changes.
  void advance(Event event);
  bool isOpen() const;  // Its process may still be running.

  void request(Request request);
  void send(const Request& request);
  // Opens a new session on the server and sends it every request again;
  // false when there is no server to be had.
  bool startAgain();
  // The reply to the oldest request, which is message; throws QueueEnded for
  // an end.
  Reply next(exchange::Message message);
  Reply take();  // The reply to the oldest request.
  // Takes the close's reply now when it is the only one left, keeping how
  // the session ended, and what it wrote, for close().
  void takeCloseAhead();
  [[noreturn]] void endWith(Ending ending, Phase phase);
  void endFrom(const Reply& ended, const Request& request);
  void record(const Request& request, const std::vector<std::int32_t>& answers);

  QueueServer& server;
  Limits limits;
  long long deadline;
  std::uint32_t session = 0;
  State state = State::kNoServer;
  std::vector<Request> sent;  // Every request, in order;
  std::size_t nextReply = 0;  // the replies taken are those before this one.
  std::int64_t count = 0;     // The session's count, for kGetSizeIsCount.
  Outcome result;
  exchange::Output written;
  bool refused = false;          // A reply of the session's was not taken: its server lied.
  bool closeTaken = false;       // The close's reply is taken,
  bool closeEnded = false;       // and the session ended otherwise than as asked.
  exchange::Output closeOutput;  // What came with the close's reply, until close().
};

#endif  // MAXPQ_SELFTEST_REMOTE_QUEUE_H_
