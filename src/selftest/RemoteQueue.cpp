// RemoteQueue: one session of the queue server's, as the judge holds it. The
// server's own workings (its start, its pipes, its mailboxes) are
// QueueServer.cpp's.

#include "RemoteQueue.h"

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "Messages.h"

namespace {

using exchange::End;
using exchange::Message;

constexpr long long kKillGraceMs = 1000;  // For a server to confirm a kill.

}  // namespace

RemoteQueue::RemoteQueue(QueueServer& server, const Limits& limits)
    : server(server), limits(limits), deadline(nowMilliseconds() + limits.wallMilliseconds) {
  result.phase = Phase::kCreating;
  session = server.open();
  advance(Event::kOpened);
  Request request;
  request.message = Message::kOpen;
  this->request(request);
}

RemoteQueue::~RemoteQueue() {
  if (isOpen()) {
    server.send(session, exchange::Kill{});
  }
  if (session != 0) {
    server.forget(session);
  }
}

void RemoteQueue::advance(Event event) {
  switch (event) {
    case Event::kOpened:
      if (session == 0) {
        state = State::kNoServer;
      } else {
        state = state == State::kNoServer ? State::kUnanswered : State::kStartedAgain;
      }
      break;
    case Event::kAnswered:
      if (state == State::kUnanswered || state == State::kStartedAgain) {
        state = State::kAnswered;
      }
      break;
    case Event::kLate:
      state = State::kOutOfTime;
      break;
    case Event::kEnded:
      state = State::kEnded;
      break;
  }
}

bool RemoteQueue::isOpen() const { return state != State::kNoServer && state != State::kEnded; }

void RemoteQueue::request(Request request) {
  sent.push_back(std::move(request));
  if (isOpen()) {
    send(sent.back());  // A failure shows when its reply is awaited.
  }
}

void RemoteQueue::send(const Request& request) {
  switch (request.message) {
    case Message::kOpen:
      server.send(session, exchange::Open{static_cast<std::uint32_t>(limits.cpuMilliseconds),
                                          static_cast<std::uint64_t>(limits.memoryBytes)});
      break;
    case Message::kBatch: {
      exchange::Batch batch;
      batch.stop = request.stop;
      batch.calls.reserve(request.calls.size());
      for (const Call& call : request.calls) {
        batch.calls.push_back({call.operation, static_cast<std::int32_t>(call.argument)});
      }
      server.send(session, batch);
      break;
    }
    case Message::kSeeks:
      server.send(session, exchange::Seeks{});
      break;
    default:
      server.send(session, exchange::Close{});
      break;
  }
}

bool RemoteQueue::startAgain() {
  server.forget(session);
  session = server.open();
  advance(Event::kOpened);
  deadline = nowMilliseconds() + limits.wallMilliseconds;
  for (const Request& request : sent) {
    send(request);
  }
  nextReply = 0;
  return isOpen();
}

void RemoteQueue::requestBatch(const std::vector<Call>& calls, exchange::StopRule stop) {
  // A batch too long for one request goes as several, the stop rule in each.
  for (std::size_t first = 0; first < calls.size() || first == 0;
       first += exchange::kLongestBatch) {
    Request request;
    request.message = Message::kBatch;
    request.calls.assign(calls.begin() + static_cast<std::ptrdiff_t>(first),
                         calls.begin() + static_cast<std::ptrdiff_t>(std::min(
                                             calls.size(), first + exchange::kLongestBatch)));
    request.stop = stop;
    this->request(std::move(request));
    if (calls.size() <= exchange::kLongestBatch) {
      break;
    }
  }
}

void RemoteQueue::requestSeekTotals() {
  Request request;
  request.message = Message::kSeeks;
  this->request(std::move(request));
}

void RemoteQueue::requestClose() {
  Request request;
  request.message = Message::kClose;
  this->request(std::move(request));
}

Reply RemoteQueue::next(Message message) {
  if (state != State::kEnded && nextReply < sent.size() &&
      sent[nextReply].message == Message::kOpen && message != Message::kOpen) {
    take();  // The queue was made.
  }
  if (message == Message::kClose && closeTaken) {
    written.append(closeOutput, exchange::kOutputKept);
    closeOutput = exchange::Output{};
    if (closeEnded) {
      throw QueueEnded{};  // As it was when its reply was taken.
    }
    return Reply{};
  }
  if (state == State::kEnded || nextReply == sent.size() || sent[nextReply].message != message) {
    throw QueueEnded{};
  }
  const std::size_t recorded = result.calls.size();
  Reply reply = take();
  takeCloseAhead();
  if (refused) {
    // Its server lied about the session's end: the answers that came just
    // before are not credited either.
    result.calls.resize(recorded);
    throw QueueEnded{};
  }
  return reply;
}

void RemoteQueue::takeCloseAhead() {
  // The last answers are handed out only once the close is answered, so that
  // a server that lies about the end of the session has lied before any
  // verdict that rests on the session. A queue that fails as it is destroyed
  // keeps what it earned, and what it wrote then shows after the verdict: both
  // are told only when it is closed.
  if (state == State::kEnded || nextReply + 1 != sent.size() ||
      sent[nextReply].message != Message::kClose) {
    return;
  }
  closeTaken = true;
  exchange::Output before = std::move(written);
  written = exchange::Output{};
  try {
    take();
  } catch (const QueueEnded&) {
    closeEnded = true;
  }
  closeOutput = std::move(written);
  written = std::move(before);
}

Reply RemoteQueue::take() {
  Request request = sent[nextReply++];
  request.countBefore = count;
  const Phase phase = request.message == Message::kOpen    ? Phase::kCreating
                      : request.message == Message::kClose ? Phase::kDestroying
                                                           : result.phase;
  if (!isOpen()) {
    endWith(Ending::kBrokeOff, phase);  // No server to be had.
  }
  Reply reply;
  QueueServer::Wait waited = server.await(session, deadline, reply);
  const bool serverBroke =
      waited == QueueServer::Wait::kBroken || waited == QueueServer::Wait::kRefused;
  if (serverBroke && state == State::kUnanswered) {
    // Its server ended (another session's queue took it down, say) before
    // this session answered anything: it starts again once, on a new server.
    const std::size_t current = nextReply - 1;
    if (startAgain()) {
      while (nextReply < current) {
        take();  // Its kOpen, taken before, once more.
      }
      return take();
    }
  }
  if (waited == QueueServer::Wait::kLate && state != State::kOutOfTime) {
    // Its time is up. What it finished before still counts, for the case to
    // shrink: the replies up to the kill are taken as they come.
    advance(Event::kLate);
    server.send(session, exchange::Kill{});
    deadline = nowMilliseconds() + kKillGraceMs;
    waited = server.await(session, deadline, reply);
  }
  if (waited == QueueServer::Wait::kLate) {
    server.breakDown(session);  // It does not end when told to.
    result.limit = secondsText(limits.wallMilliseconds);
    endWith(Ending::kTimedOut, phase);
  }
  if (waited == QueueServer::Wait::kBroken) {
    endWith(Ending::kBrokeOff, phase);
  }
  if (waited == QueueServer::Wait::kRefused || !fitsRequest(reply, request)) {
    refused = true;
    endWith(Ending::kBrokeOff, phase);
  }
  written.append(reply.output, exchange::kOutputKept);
  if (reply.message == Message::kEnded) {
    endFrom(reply, request);
    const bool outOfTime = state == State::kOutOfTime;
    advance(Event::kEnded);
    if (outOfTime && result.ending != Ending::kFinished) {
      result.ending = Ending::kTimedOut;
      result.limit = secondsText(limits.wallMilliseconds);
    }
    if (result.ending != Ending::kFinished) {
      throw QueueEnded{};
    }
    return reply;
  }
  if (request.message == Message::kOpen) {
    result.phase = Phase::kInUse;
  } else {
    advance(Event::kAnswered);
  }
  record(request, reply.answers);
  return reply;
}

void RemoteQueue::record(const Request& request, const std::vector<std::int32_t>& answers) {
  for (std::size_t i = 0; i < answers.size(); ++i) {
    Call call = request.calls[i];
    call.answer = answers[i];
    call.answered = true;
    result.calls.push_back(call);
    count = exchange::countAfter(count, call.operation, call.answer);
  }
}

void RemoteQueue::endWith(Ending ending, Phase phase) {
  if (isOpen()) {
    server.send(session, exchange::Kill{});
  }
  advance(Event::kEnded);
  result.ending = ending;
  result.phase = phase;
  throw QueueEnded{};
}

void RemoteQueue::endFrom(const Reply& ended, const Request& request) {
  record(request, ended.answers);
  if (ended.inCall) {
    Call call = request.calls[ended.answers.size()];
    call.answered = false;
    result.calls.push_back(call);
  }
  result.phase = request.message == Message::kOpen    ? Phase::kCreating
                 : request.message == Message::kClose ? Phase::kDestroying
                                                      : Phase::kInUse;
  switch (ended.end) {
    case End::kClosed:
      result.ending = Ending::kFinished;
      result.phase = Phase::kDestroyed;
      result.leaked = ended.leaked;
      break;
    case End::kSignal:
      // SIGPROF and SIGXCPU are the CPU limits, and SIGKILL the last of them.
      if (ended.detail == SIGPROF || ended.detail == SIGXCPU || ended.detail == SIGKILL) {
        result.ending = Ending::kTimedOut;
        result.limit = secondsText(limits.cpuMilliseconds);
      } else {
        result.ending = Ending::kCrashed;
        result.signal = ended.detail;
      }
      break;
    case End::kExit:
      result.ending = Ending::kExited;
      result.exitStatus = ended.detail;
      break;
    case End::kThrew:
    case End::kThrewStd:
      result.ending = Ending::kThrew;
      result.thrownType = printableText(ended.type);
      result.thrownWhat = printableText(ended.what);
      result.thrownIsStd = ended.end == End::kThrewStd;
      break;
    case End::kOutOfMemory:
      result.ending = Ending::kOutOfMemory;
      break;
    case End::kKilled:  // Not asked for.
    case End::kBroken:
      result.ending = Ending::kBrokeOff;
      break;
  }
}

std::vector<int> RemoteQueue::answers() {
  const Reply reply = next(Message::kBatch);
  return std::vector<int>(reply.answers.begin(), reply.answers.end());
}

std::pair<std::int64_t, std::int64_t> RemoteQueue::seekTotals() {
  const Reply reply = next(Message::kSeeks);
  return {reply.pushSeeks, reply.popSeeks};
}

void RemoteQueue::close() { next(Message::kClose); }

exchange::Output RemoteQueue::takeOutput() {
  exchange::Output taken = std::move(written);
  written = exchange::Output{};
  return taken;
}
