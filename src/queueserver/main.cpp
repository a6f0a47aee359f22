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
constexpr Message kNothingPending = Message::kHello;

// One session: its process, the pipes to it and what it owes the judge.
struct Session {
  pid_t pid = -1;
  int pidfd = -1;   // Readable once the process has ended.
  int wake = -1;    // The server's end of the process's wake pipe,
  int done = -1;    // of its done pipe,
  int output = -1;  // and of its standard output and error.
  SessionRecord* record = nullptr;
  Message pending = kNothingPending;  // The request awaiting its reply.
  bool killRequested = false;
  bool broken = false;  // It said it was done when nothing was asked of it.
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

void reply(FrameWriter& frame) { writeAll(kReplies, frame.frame()); }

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
  kill(-session.pid, SIGKILL);
  kill(session.pid, SIGKILL);
}

void open(std::uint32_t id, const SessionLimits& limits) {
  if (sessions.count(id) != 0) {
    return;  // Not the judge's to ask twice.
  }
  Session session;
  void* shared = mmap(nullptr, sizeof(SessionRecord), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  int wake[2] = {-1, -1};
  int done[2] = {-1, -1};
  int output[2] = {-1, -1};
  const bool ready = shared != MAP_FAILED && pipe2(wake, O_CLOEXEC) == 0 &&
                     pipe2(done, O_CLOEXEC) == 0 && pipe2(output, O_CLOEXEC) == 0;
  const pid_t pid = ready ? fork() : -1;
  if (pid == 0) {
    runSession(*static_cast<SessionRecord*>(shared), limits, wake[0], done[1], output[1]);
  }
  for (int fd : {wake[0], done[1], output[1]}) {
    if (fd >= 0) {
      close(fd);
    }
  }
  if (pid < 0) {
    // No process to be had: the session ends before it began.
    for (int fd : {wake[1], done[0], output[0]}) {
      if (fd >= 0) {
        close(fd);
      }
    }
    if (shared != MAP_FAILED) {
      munmap(shared, sizeof(SessionRecord));
    }
    FrameWriter frame(Message::kEnded, id);
    frame.put(static_cast<std::uint8_t>(End::kOutOfMemory));
    frame.put(std::int32_t{0});
    frame.put(std::int64_t{0});
    frame.putString("");
    frame.putString("");
    frame.put(std::uint32_t{0});
    frame.put(std::uint8_t{0});
    frame.putOutput(exchange::Output{});
    reply(frame);
    return;
  }
  session.pid = pid;
  session.pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  session.wake = wake[1];
  session.done = done[0];
  session.output = output[0];
  fcntl(session.output, F_SETFL, O_NONBLOCK);
  session.record = static_cast<SessionRecord*>(shared);
  session.pending = Message::kOpen;
  sessions[id] = session;
}

void wakeWith(Session& session, Message request) {
  session.record->request = request;
  session.pending = request;
  const char byte = 'w';
  if (write(session.wake, &byte, 1) != 1) {
    endProcess(session);  // Its end is reported as it comes.
  }
}

// Carries out one request of the judge's.
void handleRequest(const char* body, std::size_t size) {
  FrameReader reader(body, size);
  std::uint8_t message = 0;
  std::uint32_t id = 0;
  if (!reader.get(message) || !reader.get(id)) {
    return;
  }
  if (static_cast<Message>(message) == Message::kOpen) {
    SessionLimits limits{};
    if (reader.get(limits.cpuMilliseconds) && reader.get(limits.memoryBytes) &&
        reader.finished()) {
      open(id, limits);
    }
    return;
  }
  const auto found = sessions.find(id);
  if (found == sessions.end()) {
    return;  // Its process has ended, and its kEnded is sent.
  }
  Session& session = found->second;
  const auto request = static_cast<Message>(message);
  if (request == Message::kKill) {
    session.killRequested = true;
    endProcess(session);
    return;
  }
  if (session.pending != kNothingPending) {
    return;  // One request at a time.
  }
  if (request == Message::kBatch) {
    SessionRecord& record = *session.record;
    std::uint8_t stop = 0;
    std::uint32_t count = 0;
    if (!reader.get(stop) || !reader.get(count) || count > exchange::kLongestBatch) {
      return;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint8_t operation = 0;
      reader.get(operation);
      reader.get(record.arguments[i]);
      record.operations[i] = static_cast<exchange::Operation>(operation);
    }
    if (!reader.finished()) {
      return;
    }
    record.stop = static_cast<exchange::StopRule>(stop);
    record.count = count;
    wakeWith(session, request);
  } else if (request == Message::kSeeks || request == Message::kClose) {
    wakeWith(session, request);
  }
}

// The session's process says it carried out its request.
void handleDone(std::uint32_t id, Session& session) {
  char bytes[2];
  const ssize_t got = read(session.done, bytes, sizeof bytes);
  if (got <= 0) {
    closeIfOpen(session.done);  // Its end is reported once the process has gone.
    return;
  }
  if (got != 1 || session.pending == kNothingPending || session.pending == Message::kClose) {
    endProcess(session);  // Not an answer of ours: the process broke the protocol.
    session.broken = true;
    return;
  }
  const SessionRecord& record = *session.record;
  const Message pending = session.pending;
  session.pending = kNothingPending;
  if (pending == Message::kOpen) {
    FrameWriter frame(Message::kOpened, id);
    putOutput(frame, session);
    reply(frame);
  } else if (pending == Message::kBatch) {
    FrameWriter frame(Message::kAnswers, id);
    const std::uint32_t count = std::min(record.answered, record.count);
    frame.put(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      frame.put(record.answers[i]);
    }
    putOutput(frame, session);
    reply(frame);
  } else if (pending == Message::kSeeks) {
    FrameWriter frame(Message::kSeekTotals, id);
    frame.put(record.pushSeeks);
    frame.put(record.popSeeks);
    putOutput(frame, session);
    reply(frame);
  }
}

// The session's process has ended: says how, and forgets the session.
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
  const bool inBatch = session.pending == Message::kBatch;
  const std::uint32_t count = inBatch ? std::min(record.answered, record.count) : 0;
  frame.put(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    frame.put(record.answers[i]);
  }
  frame.put(static_cast<std::uint8_t>(inBatch && record.begun > count ? 1 : 0));
  // What the process wrote before it ended is all in its pipe by now.
  putOutput(frame, session);
  reply(frame);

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
  serve();
  for (auto& entry : sessions) {
    endProcess(entry.second);
  }
  return 0;
}
