// The sessions' processes: started, handed the judge's requests, drained of
// their output, replied for and reaped.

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
#include <optional>
#include <string>

#include "Messages.h"
#include "Server.h"
#include "SessionProcess.h"

namespace queueserver {

namespace {

using exchange::End;
using exchange::Message;

// The answers of the first count calls of step.
std::vector<std::int32_t> answersOf(const SessionRecord& record, const Step& step,
                                    std::uint32_t count) {
  std::vector<std::int32_t> answers(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    answers[i] = record.answers[(step.first + i) % exchange::kLongestBatch];
  }
  return answers;
}

std::string text(const char* field) {
  return std::string(field, strnlen(field, exchange::kLongestText));
}

// A record shared with a process yet to be forked; null when there is no
// memory for it.
SessionRecord* mapRecord() {
  void* shared = mmap(nullptr, sizeof(SessionRecord), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  return shared == MAP_FAILED ? nullptr : static_cast<SessionRecord*>(shared);
}

}  // namespace

void MappedRecord::reset(SessionRecord* record) {
  if (mapped != nullptr) {
    munmap(mapped, sizeof(SessionRecord));
  }
  mapped = record;
}

template <typename Body>
void Server::replyWithOutput(std::uint32_t id, Session& session, Body message) {
  drainOutput(session);
  message.output = std::move(session.written);
  session.written = exchange::Output{};
  reply(exchange::encode(id, message));
}

void Server::replyEnded(std::uint32_t id, Session& session, End end, std::int32_t detail,
                        const Step* cutShort) {
  exchange::Ended ended;
  ended.end = end;
  ended.detail = detail;
  ended.leaked = end == End::kClosed ? session.record->leaked : std::int64_t{0};
  if (end == End::kThrew || end == End::kThrewStd) {
    ended.type = text(session.record->type);
    ended.what = text(session.record->what);
  }
  if (cutShort != nullptr && cutShort->request == Message::kBatch) {
    ended.answers =
        answersOf(*session.record, *cutShort, std::min(cutShort->answered, cutShort->count));
    ended.inCall = cutShort->begun > ended.answers.size();
  }
  replyWithOutput(id, session, std::move(ended));
}

void Server::replyFinished(std::uint32_t id, Session& session, const Step& step) {
  if (step.request == Message::kOpen) {
    replyWithOutput(id, session, exchange::Opened{});
  } else if (step.request == Message::kBatch) {
    exchange::Answers answers;
    answers.answers = answersOf(*session.record, step, std::min(step.answered, step.count));
    replyWithOutput(id, session, std::move(answers));
  } else if (step.request == Message::kSeeks) {
    exchange::SeekTotals totals;
    totals.pushSeeks = step.pushSeeks;
    totals.popSeeks = step.popSeeks;
    replyWithOutput(id, session, std::move(totals));
  }
}

void Server::replyToFinished(std::uint32_t id, Session& session) {
  const SessionRecord& record = *session.record;
  const std::uint32_t steps = std::min(record.steps, exchange::kStepsAtOnce);
  for (; session.replied < steps && record.step[session.replied].finished; ++session.replied) {
    const Step& step = record.step[session.replied];
    if (step.request == Message::kClose) {
      // The queue is destroyed: the process ends next, with nothing to say.
      replyEnded(id, session, End::kClosed, 0, nullptr);
      session.ended = true;
    } else {
      replyFinished(id, session, step);
    }
  }
  session.busy = session.replied < steps;
}

// Takes what the session's process has written so far, keeping the first
// kOutputKept bytes and counting the rest.
void Server::drainOutput(Session& session) {
  if (!session.output.isOpen()) {
    return;
  }
  const io::Drained drained =
      io::drain(session.output.get(), [&](const char* bytes, std::size_t size) {
        session.written.append(bytes, size, exchange::kOutputKept);
      });
  if (drained == io::Drained::kClosed) {
    session.output.reset();
  }
}

void Server::endProcess(Session& session) {
  if (session.pid > 0) {
    kill(-session.pid, SIGKILL);
    kill(session.pid, SIGKILL);
  }
}

void Server::breakSession(Session& session) {
  session.broken = true;
  endProcess(session);
}

// Moves queued requests into the record as steps, as many as fit; false
// when none was waiting.
bool Server::handOver(Session& session) {
  SessionRecord& record = *session.record;
  record.steps = 0;
  std::uint32_t calls = 0;
  while (!session.queued.empty() && record.steps < exchange::kStepsAtOnce && !session.closing) {
    const Queued& next = session.queued.front();
    const auto count = static_cast<std::uint32_t>(next.batch.calls.size());
    if (record.steps > 0 && calls + count > exchange::kLongestBatch) {
      break;
    }
    Step& step = record.step[record.steps++];
    step = Step{};
    step.request = next.request;
    step.stop = next.batch.stop;
    step.first = calls;
    step.count = count;
    for (const exchange::BatchCall& call : next.batch.calls) {
      record.operations[calls] = call.operation;
      record.arguments[calls] = call.argument;
      ++calls;
    }
    session.closing = next.request == Message::kClose;
    session.queued.pop_front();
  }
  session.busy = record.steps > 0;
  // A step may be answered before its own notice is read (with an earlier
  // one, once it is seen finished): those notices are still on their way,
  // and are not the new steps'.
  session.stale += session.replied - session.notices;
  session.replied = session.notices = 0;
  return session.busy;
}

// Forks the session's process, with the steps waiting for it.
void Server::start(std::uint32_t id, Session& session) {
  session.record.reset(mapRecord());
  std::optional<io::Pipe> wake = session.record ? io::makePipe() : std::nullopt;
  std::optional<io::Pipe> done = wake ? io::makePipe() : std::nullopt;
  std::optional<io::Pipe> output = done ? io::makePipe() : std::nullopt;
  const pid_t server = getpid();
  pid_t pid = -1;
  if (output) {
    handOver(session);
    pid = fork();
  }
  if (pid == 0) {
    runSession(*session.record, session.limits, server, wake->readEnd.get(), done->writeEnd.get(),
               output->writeEnd.get());
  }
  if (pid < 0) {
    // No process to be had: the session ends before it began.
    replyEnded(id, session, End::kOutOfMemory, 0, nullptr);
    sessions.erase(id);
    return;
  }
  session.pid = pid;
  session.wake = std::move(wake->writeEnd);
  session.done = std::move(done->readEnd);
  session.output = std::move(output->readEnd);
  // The process's own ends are its alone: its output ends with it.
  wake->readEnd.reset();
  done->writeEnd.reset();
  output->writeEnd.reset();
  // Its output is read as it comes, and a later session's process may not
  // write into its record: a failure of either breaks it off.
  if (!io::makeNonBlocking(session.output.get())) {
    session.output.reset();
    breakSession(session);
  } else if (madvise(session.record.get(), sizeof(SessionRecord), MADV_DONTFORK) != 0) {
    breakSession(session);
  }
  session.pidfd = io::Descriptor(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  if (!session.pidfd.isOpen()) {
    // Its end could not be watched for: it ends now, as broken, lest a
    // crash wait for the judge's clock.
    breakSession(session);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    finish(id, session, status);
  }
}

// The session's process says it finished a step, or more.
void Server::handleDone(std::uint32_t id, Session& session) {
  char bytes[exchange::kStepsAtOnce + 1];
  const ssize_t got = read(session.done.get(), bytes, sizeof bytes);
  if (got <= 0) {
    session.done.reset();  // Its end is reported once the process has gone.
    return;
  }
  // A notice may come after its step was answered, with an earlier one; but
  // never one for a step that is not finished.
  const auto stale = std::min(session.stale, static_cast<std::uint32_t>(got));
  session.stale -= stale;
  session.notices += static_cast<std::uint32_t>(got) - stale;
  if (session.busy && !session.ended) {
    replyToFinished(id, session);
  }
  if (session.notices > session.replied) {
    breakSession(session);  // Not an answer of ours: the process broke the protocol.
  }
}

void Server::handleEnd(std::uint32_t id, Session& session) {
  int status = 0;
  const pid_t reaped = waitpid(session.pid, &status, WNOHANG);
  if (reaped == 0 || (reaped < 0 && errno == EINTR)) {
    return;
  }
  if (reaped < 0) {
    session.broken = true;  // How it ended cannot be known.
  }
  finish(id, session, status);
}

void Server::finish(std::uint32_t id, Session& session, int status) {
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
  sessions.erase(id);
}

}  // namespace queueserver
