#ifndef MAXPQ_SELFTEST_QUEUE_SERVER_H_
#define MAXPQ_SELFTEST_QUEUE_SERVER_H_

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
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
//   - Replies are read by one thread of this class's own, from the moment a
//     server starts until it has ended.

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

  // Empty while the server said it is ready; else what it wrote before it
  // could not be, for a message of the judge's own.
  std::optional<std::string> failedToStart();

 private:
  friend class RemoteQueue;
  struct Process;

  enum class Wait { kReply, kBroken, kLate };

  // Opens a session, starting a new server first when the last one broke;
  // the session's number, which is 0 when there is no server to be had.
  std::uint32_t open(const exchange::FrameWriter& request);
  // Sends a request for session; false when its server has broken.
  bool send(std::uint32_t session, exchange::FrameWriter& request);
  // The next reply for session, waiting no later than deadline.
  Wait await(std::uint32_t session, long long deadline, Reply& reply);
  // Ends the server that session belongs to: it cannot be trusted to answer.
  void breakDown(std::uint32_t session);
  // Forgets session; later replies for it are dropped.
  void forget(std::uint32_t session);

  std::unique_ptr<Process> start();
  void readReplies(Process& process);
  void markBroken(Process& process);

  std::vector<std::string> command;
  std::mutex mutex;
  std::condition_variable arrived;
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
// was asked and what it answered.
class RemoteQueue {
 public:
  // Opens the session. Its limits hold from now: the clock's from here.
  RemoteQueue(QueueServer& server, const Limits& limits);
  ~RemoteQueue();  // Ends a session that is still open.

  RemoteQueue(const RemoteQueue&) = delete;
  RemoteQueue& operator=(const RemoteQueue&) = delete;

  // Makes calls in order, stopping after one that meets stop; their answers.
  // Throws QueueEnded when the process ended first.
  std::vector<int> ask(const std::vector<Call>& calls,
                       exchange::StopRule stop = exchange::StopRule::kNone);

  // The queue's two seek totals; throws QueueEnded as ask() does.
  std::pair<std::int64_t, std::int64_t> seekTotals();

  // Destroys the queue; throws QueueEnded when that ended the process
  // otherwise than as asked.
  void close();

  // Everything the session was asked and answered, and how it ended.
  const Outcome& outcome() const { return result; }

  // What the queue wrote since the last time this was asked.
  exchange::Output takeOutput();

 private:
  // Sends request and returns its reply; throws QueueEnded for an end.
  Reply exchange(const Request& request, exchange::FrameWriter& frame);
  [[noreturn]] void endWith(Ending ending, Phase phase);
  void endFrom(const Reply& ended, const Request& request);

  QueueServer& server;
  Limits limits;
  long long deadline;
  std::uint32_t session = 0;
  bool open = false;
  Outcome result;
  exchange::Output written;
};

#endif  // MAXPQ_SELFTEST_QUEUE_SERVER_H_
