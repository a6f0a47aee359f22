// The queue server: answers the self-test's calls on fresh queues of the
// graded implementation, each in a process of its own (see Exchange.h). It
// decides nothing: what the queue answered, and how its process ended, is
// all it says.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "Exchange.h"
#include "SessionProcess.h"

namespace {

using exchange::End;
using exchange::FrameReader;
using exchange::FrameWriter;
using exchange::Message;

constexpr int kRequests = 0;
constexpr int kReplies = 3;

// A request of the judge's, waiting to be handed to its session's process.
struct Queued {
  Message request = Message::kOpen;
  exchange::StopRule stop = exchange::StopRule::kNone;
  std::vector<exchange::Operation> operations;
  std::vector<std::int32_t> arguments;
};

// One session: its process, the pipes to it and what it owes the judge.
struct Session {
  pid_t pid = -1;   // -1 until its process is forked.
  int pidfd = -1;   // Readable once the process has ended.
  int wake = -1;    // The server's end of the process's wake pipe,
  int done = -1;    // of its done pipe,
  int output = -1;  // and of its standard output and error.
  SessionRecord* record = nullptr;
  SessionLimits limits{};
  std::deque<Queued> queued;  // Not yet handed over.
  bool busy = false;          // Steps are handed over and not all answered,
  std::uint32_t replied = 0;  // this many of them are,
  std::uint32_t notices = 0;  // and this many said to be finished.
  bool closing = false;       // A kClose is handed over: the process ends next.
  bool killRequested = false;
  bool broken = false;       // It said it was done when nothing was asked of it.
  bool ended = false;        // Its kEnded is sent: its end is only to be reaped.
  exchange::Output written;  // What it wrote since the last reply.
};

std::map<std::uint32_t, Session> sessions;

void writeAll(int fd, const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) {
      continue;
    }
    if (wrote <= 0) {
      _exit(0);  // The judge is gone.
    }
    done += static_cast<std::size_t>(wrote);
  }
}

// Replies wait here until the loop has done what it can: those that come
// together go in one write.
std::string unsentReplies;

void reply(FrameWriter& frame) { unsentReplies += frame.frame(); }

void sendReplies() {
  writeAll(kReplies, unsentReplies);
  unsentReplies.clear();
}

void closeIfOpen(int& fd) {
  if (fd >= 0) {
    close(fd);
    fd = -1;
  }
}

// Takes what the session's process has written so far, keeping the first
// kOutputKept bytes and counting the rest.
void drainOutput(Session& session) {
  char block[1 << 16];
  while (session.output >= 0) {
    const ssize_t got = read(session.output, block, sizeof block);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0 && errno == EAGAIN) {
      return;
    }
    if (got <= 0) {
      closeIfOpen(session.output);
      return;
    }
    std::string& text = session.written.text;
    const std::size_t room = exchange::kOutputKept - text.size();
    const std::size_t kept = std::min(room, static_cast<std::size_t>(got));
    text.append(block, kept);
    session.written.leftOut += static_cast<std::uint64_t>(got) - kept;
  }
}

// Adds the output block to frame, which the session then owes nothing of.
void putOutput(FrameWriter& frame, Session& session) {
  drainOutput(session);
  frame.putOutput(session.written);
  session.written = exchange::Output{};
}

void endProcess(Session& session) {
  if (session.pid > 0) {
    kill(-session.pid, SIGKILL);
    kill(session.pid, SIGKILL);
  }
}

// Moves queued requests into the record as steps, as many as fit; false
// when none was waiting.
bool handOver(Session& session) {
  SessionRecord& record = *session.record;
  record.steps = 0;
  std::uint32_t calls = 0;
  while (!session.queued.empty() && record.steps < exchange::kStepsAtOnce && !session.closing) {
    const Queued& next = session.queued.front();
    const auto count = static_cast<std::uint32_t>(next.operations.size());
    if (record.steps > 0 && calls + count > exchange::kLongestBatch) {
      break;
    }
    Step& step = record.step[record.steps++];
    step = Step{};
    step.request = next.request;
    step.stop = next.stop;
    step.first = calls;
    step.count = count;
    std::copy(next.operations.begin(), next.operations.end(), record.operations + calls);
    std::copy(next.arguments.begin(), next.arguments.end(), record.arguments + calls);
    calls += count;
    session.closing = next.request == Message::kClose;
    session.queued.pop_front();
  }
  session.busy = record.steps > 0;
  session.replied = session.notices = 0;
  return session.busy;
}

// Sends kEnded, with the answers of the batch it cut short, if any.
void replyEnded(std::uint32_t id, Session& session, End end, std::int32_t detail,
                const Step* cutShort) {
  const SessionRecord& record = *session.record;
  FrameWriter frame(Message::kEnded, id);
  frame.put(static_cast<std::uint8_t>(end));
  frame.put(detail);
  frame.put(end == End::kClosed ? record.leaked : std::int64_t{0});
  const auto text = [](const char* field) {
    return std::string(field, strnlen(field, exchange::kLongestText));
  };
  const bool threw = end == End::kThrew || end == End::kThrewStd;
  frame.putString(threw ? text(record.type) : "");
  frame.putString(threw ? text(record.what) : "");
  const bool inBatch = cutShort != nullptr && cutShort->request == Message::kBatch;
  const std::uint32_t count = inBatch ? std::min(cutShort->answered, cutShort->count) : 0;
  frame.put(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    frame.put(record.answers[(cutShort->first + i) % exchange::kLongestBatch]);
  }
  frame.put(static_cast<std::uint8_t>(inBatch && cutShort->begun > count ? 1 : 0));
  putOutput(frame, session);
  reply(frame);
}

// Replies to a step the process has carried out.
void replyFinished(std::uint32_t id, Session& session, const Step& step) {
  const SessionRecord& record = *session.record;
  if (step.request == Message::kOpen) {
    FrameWriter frame(Message::kOpened, id);
    putOutput(frame, session);
    reply(frame);
  } else if (step.request == Message::kBatch) {
    FrameWriter frame(Message::kAnswers, id);
    const std::uint32_t count = std::min(step.answered, step.count);
    frame.put(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      frame.put(record.answers[(step.first + i) % exchange::kLongestBatch]);
    }
    putOutput(frame, session);
    reply(frame);
  } else if (step.request == Message::kSeeks) {
    FrameWriter frame(Message::kSeekTotals, id);
    frame.put(step.pushSeeks);
    frame.put(step.popSeeks);
    putOutput(frame, session);
    reply(frame);
  }
}

// Forks the session's process, with the steps waiting for it.
void start(std::uint32_t id, Session& session) {
  void* shared = mmap(nullptr, sizeof(SessionRecord), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  int wake[2] = {-1, -1};
  int done[2] = {-1, -1};
  int output[2] = {-1, -1};
  const bool ready = shared != MAP_FAILED && pipe2(wake, O_CLOEXEC) == 0 &&
                     pipe2(done, O_CLOEXEC) == 0 && pipe2(output, O_CLOEXEC) == 0;
  pid_t pid = -1;
  if (ready) {
    session.record = static_cast<SessionRecord*>(shared);
    handOver(session);
    pid = fork();
  }
  if (pid == 0) {
    runSession(*session.record, session.limits, wake[0], done[1], output[1]);
  }
  for (int fd : {wake[0], done[1], output[1]}) {
    if (fd >= 0) {
      close(fd);
    }
  }
  session.wake = wake[1];
  session.done = done[0];
  session.output = output[0];
  if (pid < 0) {
    // No process to be had: the session ends before it began.
    static SessionRecord empty{};
    if (session.record == nullptr) {
      session.record = &empty;
    }
    replyEnded(id, session, End::kOutOfMemory, 0, nullptr);
    closeIfOpen(session.wake);
    closeIfOpen(session.done);
    closeIfOpen(session.output);
    if (shared != MAP_FAILED) {
      munmap(shared, sizeof(SessionRecord));
    }
    sessions.erase(id);
    return;
  }
  session.pid = pid;
  session.pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  fcntl(session.output, F_SETFL, O_NONBLOCK);
  // Later sessions' processes need no copy of it.
  madvise(shared, sizeof(SessionRecord), MADV_DONTFORK);
}

// Takes one request of the judge's; it is carried out in ready().
void handleRequest(const char* body, std::size_t size) {
  FrameReader reader(body, size);
  std::uint8_t message = 0;
  std::uint32_t id = 0;
  if (!reader.get(message) || !reader.get(id)) {
    return;
  }
  Queued queued;
  queued.request = static_cast<Message>(message);
  if (queued.request == Message::kOpen) {
    SessionLimits limits{};
    if (sessions.count(id) == 0 && reader.get(limits.cpuMilliseconds) &&
        reader.get(limits.memoryBytes) && reader.finished()) {
      Session& session = sessions[id];
      session.limits = limits;
      session.queued.push_back(queued);
    }
    return;
  }
  const auto found = sessions.find(id);
  if (found == sessions.end()) {
    return;  // Its process has ended, and its kEnded is sent.
  }
  Session& session = found->second;
  if (queued.request == Message::kKill) {
    session.killRequested = true;
    endProcess(session);
    return;
  }
  if (queued.request == Message::kBatch) {
    std::uint8_t stop = 0;
    std::uint32_t count = 0;
    if (!reader.get(stop) || !reader.get(count) || count > exchange::kLongestBatch) {
      return;
    }
    queued.stop = static_cast<exchange::StopRule>(stop);
    queued.operations.resize(count);
    queued.arguments.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint8_t operation = 0;
      reader.get(operation);
      reader.get(queued.arguments[i]);
      queued.operations[i] = static_cast<exchange::Operation>(operation);
    }
  }
  if (reader.finished() &&
      (queued.request == Message::kBatch || queued.request == Message::kSeeks ||
       queued.request == Message::kClose)) {
    session.queued.push_back(std::move(queued));
  }
}

std::size_t callsQueued(const Session& session) {
  std::size_t calls = 0;
  for (const Queued& queued : session.queued) {
    calls += queued.operations.size();
  }
  return calls;
}

// Starts the processes of new sessions, those with the most calls to make
// first, so that the longest work starts soonest; and hands idle ones what
// waits.
void ready() {
  std::vector<std::uint32_t> unstarted;
  for (const auto& [id, session] : sessions) {
    if (session.pid < 0) {
      unstarted.push_back(id);
    }
  }
  std::stable_sort(unstarted.begin(), unstarted.end(), [](std::uint32_t a, std::uint32_t b) {
    return callsQueued(sessions[a]) > callsQueued(sessions[b]);
  });
  for (std::uint32_t id : unstarted) {
    start(id, sessions[id]);
  }
  for (auto it = sessions.begin(); it != sessions.end();) {
    Session& session = (it++)->second;
    if (session.pid > 0 && !session.busy && handOver(session)) {
      const char byte = 'w';
      if (write(session.wake, &byte, 1) != 1) {
        endProcess(session);  // Its end is reported as it comes.
      }
    }
  }
}

// Replies to the steps the process has finished since the last reply; the
// number of them.
std::uint32_t replyToFinished(std::uint32_t id, Session& session) {
  const SessionRecord& record = *session.record;
  const std::uint32_t steps = std::min(record.steps, exchange::kStepsAtOnce);
  std::uint32_t newly = 0;
  for (; session.replied < steps && record.step[session.replied].finished; ++session.replied) {
    const Step& step = record.step[session.replied];
    if (step.request == Message::kClose) {
      // The queue is destroyed: the process ends next, with nothing to say.
      replyEnded(id, session, End::kClosed, 0, nullptr);
      session.ended = true;
    } else {
      replyFinished(id, session, step);
    }
    ++newly;
  }
  session.busy = session.replied < steps;
  return newly;
}

// The session's process says it finished a step, or more.
void handleDone(std::uint32_t id, Session& session) {
  char bytes[exchange::kStepsAtOnce + 1];
  const ssize_t got = read(session.done, bytes, sizeof bytes);
  if (got <= 0) {
    closeIfOpen(session.done);  // Its end is reported once the process has gone.
    return;
  }
  // A notice may come after its step was answered, with an earlier one; but
  // never one for a step that is not finished.
  session.notices += static_cast<std::uint32_t>(got);
  if (session.busy && !session.ended) {
    replyToFinished(id, session);
  }
  if (session.notices > session.replied) {
    endProcess(session);  // Not an answer of ours: the process broke the protocol.
    session.broken = true;
  }
}

// The session's process has ended: replies to what it finished, says how it
// ended, and forgets the session.
void handleEnd(std::uint32_t id, Session& session) {
  int status = 0;
  if (waitpid(session.pid, &status, WNOHANG) == 0) {
    return;
  }
  kill(-session.pid, SIGKILL);  // Whatever it started goes with it.
  const SessionRecord& record = *session.record;
  End end = End::kExit;
  std::int32_t detail = 0;
  if (session.killRequested) {
    end = End::kKilled;
  } else if (session.broken) {
    end = End::kBroken;
  } else if (WIFSIGNALED(status)) {
    end = End::kSignal;
    detail = WTERMSIG(status);
  } else if (record.ended) {
    end = record.end;
    detail = record.detail;
  } else {
    detail = WEXITSTATUS(status);
  }
  const Step* cutShort = nullptr;
  if (session.busy && !session.broken && !session.ended) {
    replyToFinished(id, session);
    const std::uint32_t steps = std::min(record.steps, exchange::kStepsAtOnce);
    cutShort = session.replied < steps ? &record.step[session.replied] : nullptr;
  }
  // What the process wrote before it ended is all in its pipe by now.
  if (!session.ended) {
    replyEnded(id, session, end, detail, cutShort);
  }

  closeIfOpen(session.pidfd);
  closeIfOpen(session.wake);
  closeIfOpen(session.done);
  closeIfOpen(session.output);
  munmap(session.record, sizeof(SessionRecord));
  sessions.erase(id);
}

// Reads requests as they come, keeping a partial frame for the next read;
// false once the judge has closed its end.
bool readRequests(std::string& pending) {
  char block[1 << 16];
  const ssize_t got = read(kRequests, block, sizeof block);
  if (got < 0 && errno == EINTR) {
    return true;
  }
  if (got <= 0) {
    return false;
  }
  pending.append(block, static_cast<std::size_t>(got));
  std::size_t at = 0;
  while (pending.size() - at >= 4) {
    std::uint32_t size = 0;
    std::memcpy(&size, &pending[at], 4);
    if (size > exchange::kLongestFrame) {
      return false;  // Not the judge.
    }
    if (pending.size() - at - 4 < size) {
      break;
    }
    handleRequest(&pending[at + 4], size);
    at += 4 + size;
  }
  pending.erase(0, at);
  return true;
}

void serve() {
  std::string pending;
  for (;;) {
    std::vector<pollfd> watched{{kRequests, POLLIN, 0}};
    std::vector<std::pair<std::uint32_t, int>> owners{{0, 0}};  // Session, and which fd.
    for (auto& [id, session] : sessions) {
      const int fds[] = {session.done, session.output, session.pidfd};
      for (int which = 0; which < 3; ++which) {
        if (fds[which] >= 0) {
          watched.push_back({fds[which], POLLIN, 0});
          owners.emplace_back(id, which);
        }
      }
    }
    if (poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    if (watched[0].revents != 0 && !readRequests(pending)) {
      return;
    }
    for (std::size_t i = 1; i < watched.size(); ++i) {
      const auto found = sessions.find(owners[i].first);
      if (watched[i].revents == 0 || found == sessions.end()) {
        continue;
      }
      Session& session = found->second;
      switch (owners[i].second) {
        case 0:
          handleDone(found->first, session);
          break;
        case 1:
          drainOutput(session);
          break;
        case 2:
          handleEnd(found->first, session);
          break;
      }
    }
    // New sessions, and requests that came while their process was busy.
    ready();
    sendReplies();
  }
}

}  // namespace

int main() {
  if (fcntl(kReplies, F_GETFD) < 0) {
    std::fputs("maxpq-queue-server: run by maxpq-selftest, which grades the queue\n", stderr);
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  // The pipes to the judge, and standard output and error: nothing else.
  close_range(kReplies + 1, ~0U, 0);
  FrameWriter hello(Message::kHello, 0);
  hello.put(exchange::kVersion);
  reply(hello);
  sendReplies();
  serve();
  for (auto& entry : sessions) {
    endProcess(entry.second);
  }
  return 0;
}
