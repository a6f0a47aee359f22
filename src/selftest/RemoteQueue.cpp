// RemoteQueue: one session of the queue server's, as the judge holds it. The
// server's own workings (its start, its pipes, its mailboxes) are
// QueueServer.cpp's; a session sees the server only through open(), send(),
// await(), breakDown() and forget().

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "QueueServer.h"

namespace {

using exchange::End;
using exchange::FrameWriter;
using exchange::Message;

constexpr long long kKillGraceMs = 1000;  // For a server to confirm a kill.

}  // namespace

RemoteQueue::RemoteQueue(QueueServer& server, const Limits& limits)
    : server(server), limits(limits), deadline(nowMilliseconds() + limits.wallMilliseconds) {
  result.phase = Phase::kCreating;
  session = server.open();
  open = session != 0;
  Request request;
  request.message = Message::kOpen;
  FrameWriter frame(Message::kOpen, 0);
  frame.put(static_cast<std::uint32_t>(limits.cpuMilliseconds));
  frame.put(static_cast<std::uint64_t>(limits.memoryBytes));
  this->request(request, frame);
}

RemoteQueue::~RemoteQueue() {
  if (open) {
    FrameWriter kill(Message::kKill, 0);
    server.send(session, kill);
  }
  if (session != 0) {
    server.forget(session);
  }
}

void RemoteQueue::request(Request request, FrameWriter& frame) {
  sent.push_back(std::move(request));
  sentFrames.push_back(frame.frame());
  if (open) {
    server.send(session, frame);  // A failure shows when its reply is awaited.
  }
}

bool RemoteQueue::startAgain() {
  server.forget(session);
  session = server.open();
  open = session != 0;
  deadline = nowMilliseconds() + limits.wallMilliseconds;
  for (std::string& bytes : sentFrames) {
    FrameWriter frame(Message::kOpen, 0);  // Its bytes are replaced by the request's.
    frame.replaceWith(bytes);
    server.send(session, frame);
  }
  nextReply = 0;
  return open;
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
    FrameWriter frame(Message::kBatch, 0);
    frame.put(static_cast<std::uint8_t>(stop));
    frame.put(static_cast<std::uint32_t>(request.calls.size()));
    for (const Call& call : request.calls) {
      frame.put(static_cast<std::uint8_t>(call.operation));
      frame.put(static_cast<std::int32_t>(call.argument));
    }
    this->request(std::move(request), frame);
    if (calls.size() <= exchange::kLongestBatch) {
      break;
    }
  }
}

void RemoteQueue::requestSeekTotals() {
  Request request;
  request.message = Message::kSeeks;
  FrameWriter frame(Message::kSeeks, 0);
  this->request(std::move(request), frame);
}

void RemoteQueue::requestClose() {
  Request request;
  request.message = Message::kClose;
  FrameWriter frame(Message::kClose, 0);
  this->request(std::move(request), frame);
}

Reply RemoteQueue::next(Message message) {
  if (!ended && nextReply < sent.size() && sent[nextReply].message == Message::kOpen &&
      message != Message::kOpen) {
    take();  // The queue was made.
  }
  if (ended || nextReply == sent.size() || sent[nextReply].message != message) {
    throw QueueEnded{};
  }
  return take();
}

Reply RemoteQueue::take() {
  Request request = sent[nextReply++];
  request.countBefore = count;
  const Phase phase = request.message == Message::kOpen    ? Phase::kCreating
                      : request.message == Message::kClose ? Phase::kDestroying
                                                           : result.phase;
  if (!open) {
    endWith(Ending::kBrokeOff, phase);  // No server to be had.
  }
  Reply reply;
  QueueServer::Wait waited = server.await(session, deadline, reply);
  if (waited == QueueServer::Wait::kBroken && !answered && !startedAgain) {
    // Its server ended (another session's queue took it down, say) before
    // this session answered anything: it starts again once, on a new server.
    startedAgain = true;
    const std::size_t current = nextReply - 1;
    if (startAgain()) {
      while (nextReply < current) {
        take();  // Its kOpen, taken before, once more.
      }
      return take();
    }
  }
  if (waited == QueueServer::Wait::kLate && !outOfTime) {
    // Its time is up. What it finished before still counts, for the case to
    // shrink: the replies up to the kill are taken as they come.
    outOfTime = true;
    FrameWriter kill(Message::kKill, 0);
    server.send(session, kill);
    deadline = nowMilliseconds() + kKillGraceMs;
    waited = server.await(session, deadline, reply);
  }
  if (waited == QueueServer::Wait::kLate) {
    server.breakDown(session);  // It does not end when told to.
    result.limit = secondsText(limits.wallMilliseconds);
    endWith(Ending::kTimedOut, phase);
  }
  if (waited == QueueServer::Wait::kBroken || !fitsRequest(reply, request)) {
    endWith(Ending::kBrokeOff, phase);
  }
  written.append(reply.output, exchange::kOutputKept);
  if (reply.message == Message::kEnded) {
    endFrom(reply, request);
    open = false;
    ended = true;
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
    answered = true;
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
  if (open) {
    FrameWriter kill(Message::kKill, 0);
    server.send(session, kill);
    open = false;
  }
  ended = true;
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
