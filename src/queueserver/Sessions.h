#ifndef MAXPQ_QUEUESERVER_SESSIONS_H_
#define MAXPQ_QUEUESERVER_SESSIONS_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "Exchange.h"
#include "SessionProcess.h"

// The server's sessions, as main.cpp, Requests.cpp and Sessions.cpp share
// them: main.cpp is the loop that waits on the judge and on every session's
// pipes, Requests.cpp queues the judge's requests for their sessions, and
// Sessions.cpp starts and feeds the sessions' processes and replies for them.
// They are three files so that none of them takes long to compile.
//
// Invariants:
//   - A session is in sessions from its kOpen until its kEnded is sent and
//     its process is reaped: any other request for a number that is not there
//     is one for a session that has ended, and is dropped.
//   - A session's requests are carried out in the order they came: they wait
//     in queued, and are handed to its process only when it is not busy.
//   - Every reply goes through reply(): the loop sends the replies of one
//     turn together, once every session has had its say.

namespace queueserver {

// A request of the judge's, waiting to be handed to its session's process.
struct Queued {
  exchange::Message request = exchange::Message::kOpen;  // kOpen, kBatch, kSeeks or kClose.
  exchange::StopRule stop = exchange::StopRule::kNone;   // Where a batch stops early.
  std::vector<exchange::Operation> operations;           // A batch's calls,
  std::vector<std::int32_t> arguments;                   // with an argument for each.
};

// One session: its process, the pipes to it and what it owes the judge.
struct Session {
  Session() = default;
  // Its descriptors, its record and its process are let go of by hand, once,
  // when it is forgotten: a copy would let go of them twice.
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  pid_t pid = -1;                   // -1 until its process is forked.
  int pidfd = -1;                   // Readable once the process has ended.
  int wake = -1;                    // The server's end of the process's wake pipe,
  int done = -1;                    // of its done pipe,
  int output = -1;                  // and of its standard output and error.
  SessionRecord* record = nullptr;  // Shared with its process, from start() on.
  SessionLimits limits{};           // As its kOpen gave them.
  std::deque<Queued> queued;        // Not yet handed over.
  bool busy = false;                // Steps are handed over and not all answered,
  std::uint32_t replied = 0;        // this many of them are,
  std::uint32_t notices = 0;        // and this many said to be finished.
  bool closing = false;             // A kClose is handed over: the process ends next.
  bool killRequested = false;       // The judge sent kKill.
  bool broken = false;              // It said it was done when nothing was asked of it.
  bool ended = false;               // Its kEnded is sent: its end is only to be reaped.
  exchange::Output written;         // What it wrote since the last reply.
};

// Every session not yet forgotten, by the judge's number for it.
extern std::map<std::uint32_t, Session> sessions;

// Adds frame to the replies that go out together at the end of the loop's turn.
void reply(exchange::FrameWriter& frame);

// Queues the request in one frame's body for its session; one that does not
// fit the exchange, or whose session has ended, is dropped.
void handleRequest(const char* body, std::size_t size);

// Keeps what the session's process has written so far, up to kOutputKept bytes.
void drainOutput(Session& session);

// Ends the session's process, if it has one; its end is reported as it comes.
void endProcess(Session& session);

// Hands the session's process queued requests, as many as fit; false when none waited.
bool handOver(Session& session);

// Forks the session's process; when it cannot, replies kEnded and forgets the session.
void start(std::uint32_t id, Session& session);

// Replies to the steps its process says on its done pipe it has finished; a
// process that says more than it did is ended as broken.
void handleDone(std::uint32_t id, Session& session);

// Once the process has ended: replies to what it finished and how it ended,
// and forgets the session.
void handleEnd(std::uint32_t id, Session& session);

}  // namespace queueserver

#endif  // MAXPQ_QUEUESERVER_SESSIONS_H_
