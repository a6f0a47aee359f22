#ifndef MAXPQ_QUEUESERVER_SERVER_H_
#define MAXPQ_QUEUESERVER_SERVER_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Exchange.h"
#include "Messages.h"
#include "Pipes.h"
#include "SessionProcess.h"

// The queue server: it answers the judge's requests on fresh queues of the
// graded implementation, each in a process of its own (Exchange.h), and
// decides nothing: what the queue answered, and how its process ended, is
// all it says. Its loop is Server.cpp's; the judge's requests are taken in
// Requests.cpp, and the sessions' processes started, fed and answered for in
// Sessions.cpp.
//
// Invariants:
//   - A session is in sessions from its kOpen until its kEnded is sent and
//     its process is reaped: any other request for a number that is not there
//     is one for a session that has ended, and is dropped.
//   - A session's requests are carried out in the order they came: they wait
//     in queued, and are handed to its process only when it is not busy.
//   - Every reply goes through reply(): the loop sends the replies of one
//     turn together, once every session has had its say.
//   - A system call that fails for one session ends that session as
//     kBroken; one that fails for the loop ends the server, with a message on
//     its standard error.

namespace queueserver {

// A request of the judge's, waiting to be handed to its session's process.
struct Queued {
  exchange::Message request = exchange::Message::kOpen;  // kOpen, kBatch, kSeeks or kClose.
  exchange::Batch batch;                                 // A kBatch's stop rule and calls.
};

// A session's record, mapped shared so that its process writes into it, and
// unmapped once, when the session is forgotten. A class of its own, not a
// unique_ptr: <memory> is a good part of the server's compile.
class MappedRecord {
 public:
  MappedRecord() = default;
  ~MappedRecord() { reset(); }

  MappedRecord(const MappedRecord&) = delete;
  MappedRecord& operator=(const MappedRecord&) = delete;
  MappedRecord(MappedRecord&& other) noexcept : mapped(other.mapped) { other.mapped = nullptr; }
  MappedRecord& operator=(MappedRecord&& other) noexcept {
    if (this != &other) {
      reset(other.mapped);
      other.mapped = nullptr;
    }
    return *this;
  }

  // Unmaps the record held, if any, and holds record instead.
  void reset(SessionRecord* record = nullptr);

  SessionRecord* get() const { return mapped; }
  SessionRecord& operator*() const { return *mapped; }
  SessionRecord* operator->() const { return mapped; }
  explicit operator bool() const { return mapped != nullptr; }

 private:
  SessionRecord* mapped = nullptr;
};

// One session: its process, the pipes to it and what it owes the judge.
struct Session {
  pid_t pid = -1;              // -1 until its process is forked.
  io::Descriptor pidfd;        // Readable once the process has ended.
  io::Descriptor wake;         // The server's end of the process's wake pipe,
  io::Descriptor done;         // of its done pipe,
  io::Descriptor output;       // and of its standard output and error.
  MappedRecord record;         // Shared with its process, from start() on.
  SessionLimits limits{};      // As its kOpen gave them.
  std::deque<Queued> queued;   // Not yet handed over.
  bool busy = false;           // Steps are handed over and not all answered,
  std::uint32_t replied = 0;   // this many of them are,
  std::uint32_t notices = 0;   // and this many said to be finished.
  std::uint32_t stale = 0;     // Notices of steps handed over before, still to come.
  bool closing = false;        // A kClose is handed over: the process ends next.
  bool killRequested = false;  // The judge sent kKill.
  bool broken = false;         // It broke the protocol, or a call the server made for it failed.
  bool ended = false;          // Its kEnded is sent: its end is only to be reaped.
  exchange::Output written;    // What it wrote since the last reply.
};

class Server {
 public:
  Server() = default;
  ~Server();  // Ends every session's process.

  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Says hello, then serves the judge until it closes its requests; the
  // server's exit status.
  int run();

 private:
  // The loop's (Server.cpp).
  // Takes the requests that came; the server's exit status once the judge
  // has closed its end or its requests cannot be read.
  std::optional<int> readRequests();
  // Starts new sessions' processes and hands idle ones what waits.
  void ready();
  // Adds a reply to those that go out together at the end of the turn.
  void reply(std::string frame);
  // Sends the turn's replies; false when they cannot be.
  bool sendReplies();
  // Ends the loop with a message on standard error; the exit status.
  int fail(const char* what);

  // The judge's requests (Requests.cpp).
  // Queues the request in one body for its session; one that does not fit
  // the exchange, or whose session has ended, is dropped.
  void take(std::string_view body);

  // The sessions' (Sessions.cpp).
  // Forks the session's process; when it cannot, replies kEnded and forgets
  // the session.
  void start(std::uint32_t id, Session& session);
  // Hands the session's process queued requests, as many as fit; false when
  // none waited.
  bool handOver(Session& session);
  // Keeps what the session's process has written so far, up to kOutputKept bytes.
  void drainOutput(Session& session);
  // Ends the session's process, if it has one; its end is reported as it comes.
  void endProcess(Session& session);
  // Ends the session's process as broken: a call made for it failed.
  void breakSession(Session& session);
  // Replies to the steps its process says on its done pipe it has finished;
  // a process that says more than it did is ended as broken.
  void handleDone(std::uint32_t id, Session& session);
  // Once the process has ended: replies to what it finished and how it
  // ended, and forgets the session.
  void handleEnd(std::uint32_t id, Session& session);
  // The same, given how waitpid() found the process.
  void finish(std::uint32_t id, Session& session, int status);
  // Replies to the steps the process has finished since the last reply.
  void replyToFinished(std::uint32_t id, Session& session);
  // Replies to a step the process has carried out.
  void replyFinished(std::uint32_t id, Session& session, const Step& step);
  // Sends kEnded, with the answers of the batch it cut short, if any.
  void replyEnded(std::uint32_t id, Session& session, exchange::End end, std::int32_t detail,
                  const Step* cutShort);
  // Sends message for the session, with what it wrote since its last reply.
  template <typename Body>
  void replyWithOutput(std::uint32_t id, Session& session, Body message);

  std::map<std::uint32_t, Session> sessions;  // Every one not yet forgotten, by the judge's number.
  std::string unsentReplies;                  // Those of this turn.
  exchange::FrameSplitter requests;           // What came of the judge's requests.
};

}  // namespace queueserver

#endif  // MAXPQ_QUEUESERVER_SERVER_H_
