#ifndef MAXPQ_SELFTEST_QUEUE_SERVER_H_
#define MAXPQ_SELFTEST_QUEUE_SERVER_H_

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Exchange.h"
#include "Outcome.h"
#include "Replies.h"

// The judge's side of the queue server: it starts the server, sends it
// requests and hands each session the replies meant for it.
//
// Trust: the server runs the graded code, so what it says is a claim. Its
// answers are judged; what it says of how a session's process ended can end
// the session, cost it its points or add a warning, and never earn a point.
// A reply that does not fit the request it answers, or that comes too late,
// ends the session as broken off. A server that breaks the stream of frames,
// or ends, breaks off every session it holds, and the next session starts a
// new server.
//
// Invariants:
//   - Every session belongs to one start of the server, and only replies
//     from that start reach it.
//   - Whenever the judge waits for a reply, it reads every reply that comes
//     and writes every request still waiting: neither side can block the
//     other for good.

class QueueServer {
 public:
  // Starts command: the server's program and its arguments, or when empty,
  // maxpq-queue-server beside this program. Throws std::runtime_error when
  // the command cannot be started at all.
  explicit QueueServer(std::vector<std::string> command);
  ~QueueServer();  // Ends the server, and waits for it.

  QueueServer(const QueueServer&) = delete;
  QueueServer& operator=(const QueueServer&) = delete;

  // What the server wrote on its standard output and error so far, outside
  // every session.
  exchange::Output takeStrayOutput();

  // Empty once the first server said it is ready; else what it wrote before
  // it ended, for a message of the judge's own. Throws std::runtime_error
  // when its program could not be started at all.
  std::optional<std::string> failedToStart();

 private:
  friend class RemoteQueue;
  struct Process;

  enum class Wait { kReply, kBroken, kLate };

  // A new session's number, starting a new server first when the last one
  // broke; 0 when there is no server to be had.
  std::uint32_t open();
  // Queues a request for session; false when its server has broken.
  bool send(std::uint32_t session, exchange::FrameWriter& request);
  // The next reply for session, waiting no later than deadline.
  Wait await(std::uint32_t session, long long deadline, Reply& reply);
  // Ends the server that session belongs to: it cannot be trusted to answer.
  void breakDown(std::uint32_t session);
  // Forgets session; later replies for it are dropped.
  void forget(std::uint32_t session);

  std::unique_ptr<Process> start();
  void checkStarted();  // Throws when the first server's exec failed.
  // Reads and writes what can be, waiting no later than deadline for
  // something to happen.
  void pump(long long deadline);
  void readReplies(Process& process);
  void readStray(Process& process);
  void readPreamble(Process& process, const char* bytes, std::size_t size);
  void markBroken(Process& process);

  std::vector<std::string> command;
  std::vector<std::unique_ptr<Process>> processes;  // The last one is current.
  std::map<std::uint32_t, Process*> owners;         // Every session's server.
  std::map<std::uint32_t, std::deque<Reply>> mailboxes;
  std::set<std::uint32_t> forgotten;  // Sessions over, whose replies are dropped.
  std::uint32_t lastSession = 0;
  exchange::Output stray;
};

// Thrown when a session's process has ended: the session's outcome says how.
struct QueueEnded {};

// One fresh queue in the server, in a process of its own, with the calls it
// was asked and what it answered. Requests are sent at once and their replies
// taken later, in the same order.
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
  void request(Request request, exchange::FrameWriter& frame);
  // Opens a new session on the server and sends it every request again;
  // false when there is no server to be had.
  bool startAgain();
  // The reply to the oldest request, which is message; throws QueueEnded for
  // an end.
  Reply next(exchange::Message message);
  Reply take();  // The reply to the oldest request.
  [[noreturn]] void endWith(Ending ending, Phase phase);
  void endFrom(const Reply& ended, const Request& request);
  void record(const Request& request, const std::vector<std::int32_t>& answers);

  QueueServer& server;
  Limits limits;
  long long deadline;
  std::uint32_t session = 0;
  bool open = false;                    // Its process may still be running.
  bool ended = false;                   // Its outcome is settled.
  bool outOfTime = false;               // Killed for its time on the clock; its end is that.
  bool answered = false;                // A reply with answers was taken.
  bool startedAgain = false;            // It ran again on a new server.
  std::vector<Request> sent;            // Every request, in order,
  std::vector<std::string> sentFrames;  // as it was sent;
  std::size_t nextReply = 0;            // the replies taken are those before this one.
  std::int64_t count = 0;               // The session's count, for kGetSizeIsCount.
  Outcome result;
  exchange::Output written;
};

#endif  // MAXPQ_SELFTEST_QUEUE_SERVER_H_
