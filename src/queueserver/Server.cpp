// The server's loop: it waits on the judge's requests and on every session's
// pipes, and sends the replies of each turn together.

#include "Server.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <utility>

namespace queueserver {

namespace {

namespace fd = exchange::fd;

std::size_t callsQueued(const Session& session) {
  std::size_t calls = 0;
  for (const Queued& queued : session.queued) {
    calls += queued.batch.calls.size();
  }
  return calls;
}

// Which of a session's descriptors a watched one is.
enum class Slot { kDone, kOutput, kEnd };

}  // namespace

Server::~Server() {
  for (auto& entry : sessions) {
    endProcess(entry.second);
  }
}

int Server::fail(const char* what) {
  std::fprintf(stderr, "maxpq-queue-server: %s: %s\n", what, std::strerror(errno));
  return 1;
}

void Server::reply(std::string frame) { unsentReplies += frame; }

bool Server::sendReplies() {
  const bool sent = io::writeAll(fd::kReplies, unsentReplies);
  unsentReplies.clear();
  return sent;
}

// Starts the processes of new sessions, those with the most calls to make
// first, so that the longest work starts soonest; and hands idle ones what
// waits.
void Server::ready() {
  // Those with as many calls keep the order of their numbers: a multimap
  // adds a key after those it holds that are equal to it.
  std::multimap<std::size_t, std::uint32_t, std::greater<std::size_t>> unstarted;
  for (const auto& [id, session] : sessions) {
    if (session.pid < 0) {
      unstarted.emplace(callsQueued(session), id);
    }
  }
  for (const auto& [calls, id] : unstarted) {
    start(id, sessions.find(id)->second);
  }
  for (auto it = sessions.begin(); it != sessions.end();) {
    Session& session = (it++)->second;
    if (session.pid > 0 && !session.busy && handOver(session)) {
      const char byte = 'w';
      if (write(session.wake.get(), &byte, 1) != 1) {
        endProcess(session);  // Its end is reported as it comes.
      }
    }
  }
}

std::optional<int> Server::readRequests() {
  char block[1 << 16];
  ssize_t got = 0;
  while ((got = read(fd::kRequests, block, sizeof block)) < 0 && errno == EINTR) {
  }
  if (got == 0) {
    return 0;  // The judge is done.
  }
  if (got < 0) {
    return fail("cannot read the judge's requests");
  }
  requests.add(block, static_cast<std::size_t>(got));
  while (const std::optional<std::string_view> body = requests.next()) {
    take(*body);
  }
  if (requests.broken()) {
    errno = EPROTO;
    return fail("a request longer than the exchange allows");
  }
  return std::nullopt;
}

int Server::run() {
  reply(exchange::encode(exchange::kHelloSession, exchange::Hello{}));
  if (!sendReplies()) {
    return errno == EPIPE ? 0 : fail("cannot say hello to the judge");
  }
  for (;;) {
    std::vector<pollfd> watched{{fd::kRequests, POLLIN, 0}};
    std::vector<std::pair<std::uint32_t, Slot>> owners{{0, Slot::kDone}};
    for (auto& [id, session] : sessions) {
      const std::pair<const io::Descriptor*, Slot> slots[] = {{&session.done, Slot::kDone},
                                                              {&session.output, Slot::kOutput},
                                                              {&session.pidfd, Slot::kEnd}};
      for (const auto& [descriptor, slot] : slots) {
        if (descriptor->isOpen()) {
          watched.push_back({descriptor->get(), POLLIN, 0});
          owners.emplace_back(id, slot);
        }
      }
    }
    if (poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail("cannot wait for the judge and the sessions");
    }
    if (watched[0].revents != 0) {
      if (const std::optional<int> status = readRequests()) {
        return *status;
      }
    }
    for (std::size_t i = 1; i < watched.size(); ++i) {
      const auto found = sessions.find(owners[i].first);
      if (watched[i].revents == 0 || found == sessions.end()) {
        continue;
      }
      Session& session = found->second;
      switch (owners[i].second) {
        case Slot::kDone:
          handleDone(found->first, session);
          break;
        case Slot::kOutput:
          drainOutput(session);
          break;
        case Slot::kEnd:
          handleEnd(found->first, session);
          break;
      }
    }
    // New sessions, and requests that came while their process was busy.
    ready();
    if (!sendReplies()) {
      return errno == EPIPE ? 0 : fail("cannot reply to the judge");
    }
  }
}

}  // namespace queueserver
