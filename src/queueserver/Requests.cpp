// The judge's requests, as the server takes them: each is queued for its
// session, and carried out in ready().

#include <cstdint>
#include <optional>
#include <utility>

#include "Messages.h"
#include "Server.h"

namespace queueserver {

// Nothing reaches a process from the queue here: run() calls ready() after the turn's reads, so
// requests taken in one turn can be handed over together as steps.
void Server::take(std::string_view body) {
  using exchange::Message;
  exchange::FrameReader frame(body);
  const std::optional<exchange::Header> header = exchange::decodeHeader(frame);
  if (!header) {
    return;
  }
  const std::uint32_t id = header->session;
  Queued queued;
  queued.request = header->message;
  if (queued.request == Message::kOpen) {
    exchange::Open open;
    // The entry is made only once the body has decoded, since ready() forks a process for any
    // session it finds without one; a second kOpen for a live number is dropped.
    if (sessions.count(id) == 0 && exchange::decodeRest(frame, open)) {
      Session& session = sessions[id];
      session.limits = {open.cpuMilliseconds, open.memoryBytes};
      // The kOpen is queued too: as the first step, it makes the process call createQueue().
      session.queued.push_back(std::move(queued));
    }
    return;
  }
  const auto found = sessions.find(id);
  if (found == sessions.end()) {
    return;  // Its process has ended, and its kEnded is sent.
  }
  Session& session = found->second;
  bool taken = false;
  switch (queued.request) {
    case Message::kKill: {
      exchange::Kill kill;
      if (exchange::decodeRest(frame, kill)) {
        // A kill skips the queue, as the process may be stuck in a call; finish() tests this flag
        // first, so the end is kKilled, not kSignal.
        session.killRequested = true;
        endProcess(session);
      }
      return;
    }
    case Message::kBatch:
      taken = exchange::decodeRest(frame, queued.batch);
      break;
    case Message::kSeeks: {
      // Decoded only to check the body: the step needs just the request's kind.
      exchange::Seeks seeks;
      taken = exchange::decodeRest(frame, seeks);
      break;
    }
    case Message::kClose: {
      exchange::Close close;
      taken = exchange::decodeRest(frame, close);
      break;
    }
    default:
      break;
  }
  if (taken) {
    session.queued.push_back(std::move(queued));
  }
}

}  // namespace queueserver
