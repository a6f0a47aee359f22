#ifndef MAXPQ_SELFTEST_QUEUE_SERVER_H_
#define MAXPQ_SELFTEST_QUEUE_SERVER_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Messages.h"
#include "Outcome.h"
#include "Replies.h"

// The judge's side of the queue server: it starts the server, sends it
// requests and hands each session the replies meant for it. A session is
// RemoteQueue's (RemoteQueue.h), which holds it through open(), send(),
// await(), breakDown() and forget().
//
// Trust: the server runs the graded code, so what it says is a claim. Its
// answers are judged; what it says of how a session's process ended can end
// the session, cost it its points or add a warning, and never earn a point.
// A reply that does not fit the request it answers, or that comes too late,
// ends the session as broken off. A reply that answers no request still
// unanswered (beyond one kEnded, which may come at any time) breaks the
// server at once, so that what the judge holds for sessions it has not come
// to yet is at most a reply per request it sent. A server that breaks the
// stream of frames, or ends, breaks off every session it holds, and the next
// session starts a new server. A server whose hello is not this exchange's (another magic or
// version) has broken it at its start.
//
// Invariants:
//   - Every session belongs to one start of the server, and only replies
//     from that start reach it.
//   - Whenever the judge waits for a reply, it reads every reply that comes
//     and writes every request still waiting: neither side can block the
//     other for good.
//   - Everything kept of a server is capped: its replies by the requests
//     unanswered, a frame by kLongestFrame, its output by kOutputKept, what
//     it wrote before its hello by kLongestPreamble and kStartFailureKept.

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

  // Empty once the first server said it is ready; else, for a message of the
  // judge's own, what it wrote before it ended, or what was wrong with its
  // hello. Throws std::runtime_error when its program could not be started
  // at all.
  std::optional<std::string> failedToStart();

  // Holds this program's own address space to at most bytes, never raising
  // it; the servers it starts later begin under the limit it had before.
  // False when the limit cannot be set.
  static bool limitOwnMemory(std::size_t bytes);

  // A session's way to the server: RemoteQueue's, one per session.
  enum class Wait {
    kReply,    // A reply came.
    kBroken,   // Its server ended, or could not be written to.
    kRefused,  // Its server sent what the exchange does not allow, and was ended for it.
    kLate,     // The deadline came first.
  };

  // A new session's number, starting a new server first when the last one
  // broke; 0 when there is no server to be had.
  std::uint32_t open();
  // Queues request for session; false when its server has broken.
  template <typename Body>
  bool send(std::uint32_t session, const Body& request) {
    return sendFrame(session, Body::kMessage, exchange::encode(session, request));
  }
  // The next reply for session, waiting no later than deadline.
  Wait await(std::uint32_t session, long long deadline, Reply& reply);
  // Ends the server that session belongs to: it cannot be trusted to answer.
  void breakDown(std::uint32_t session);
  // Forgets session; later replies for it are dropped.
  void forget(std::uint32_t session);

 private:
  struct Process;

  bool sendFrame(std::uint32_t session, exchange::Message message, std::string frame);
  std::unique_ptr<Process> start();
  void checkStarted();  // Throws when the first server's exec failed.
  // Reads and writes what can be, waiting no later than deadline for
  // something to happen.
  void pump(long long deadline);
  void readReplies(Process& process);
  void readStray(Process& process);
  void readPreamble(Process& process, const char* bytes, std::size_t size);
  void takeHello(Process& process, std::string_view body);
  void markBroken(Process& process);
  void refuse(Process& process);  // Breaks it for what it sent.
  // True when reply answers a request of its session's still unanswered;
  // counts it answered.
  bool takeDue(const Reply& reply);

  std::vector<std::string> command;
  std::vector<std::unique_ptr<Process>> processes;  // The last one is current.
  std::map<std::uint32_t, Process*> owners;         // Every session's server.
  std::map<std::uint32_t, std::deque<Reply>> mailboxes;
  std::set<std::uint32_t> forgotten;  // Sessions over, whose replies are dropped.
  // Every session until its kEnded: the replies it is owed, for requests
  // sent and not yet answered.
  std::map<std::uint32_t, std::uint32_t> due;
  std::uint32_t lastSession = 0;
  exchange::Output stray;
};

#endif  // MAXPQ_SELFTEST_QUEUE_SERVER_H_
