#include "Sessions.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "Exchange.h"
#include "SessionProcess.h"

namespace queueserver {

std::map<std::uint32_t, Session> sessions;

namespace {

using exchange::End;
using exchange::FrameWriter;
using exchange::Message;

void closeIfOpen(int& fd) {
  if (fd >= 0) {
    close(fd);
    fd = -1;
  }
}

// Adds the output block to frame, which the session then owes nothing of.
void putOutput(FrameWriter& frame, Session& session) {
  drainOutput(session);
  frame.putOutput(session.written);
  session.written = exchange::Output{};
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

}  // namespace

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
    session.written.append(block, static_cast<std::size_t>(got), exchange::kOutputKept);
  }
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

}  // namespace queueserver
