// The queue server: answers the self-test's calls on fresh queues of the
// graded implementation, each in a process of its own (see Exchange.h). It
// decides nothing: what the queue answered, and how its process ended, is
// all it says.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Exchange.h"
#include "Sessions.h"

namespace {

using exchange::FrameWriter;
using exchange::Message;
using queueserver::drainOutput;
using queueserver::endProcess;
using queueserver::handleDone;
using queueserver::handleEnd;
using queueserver::handleRequest;
using queueserver::handOver;
using queueserver::Queued;
using queueserver::reply;
using queueserver::Session;
using queueserver::sessions;
using queueserver::start;

constexpr int kRequests = 0;
constexpr int kReplies = 3;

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

}  // namespace

void queueserver::reply(FrameWriter& frame) { unsentReplies += frame.frame(); }

namespace {

void sendReplies() {
  writeAll(kReplies, unsentReplies);
  unsentReplies.clear();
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
  // Those with as many calls keep the order of their numbers: a multimap
  // adds a key after those it holds that are equal to it.
  auto moreCalls = [](std::size_t a, std::size_t b) { return a > b; };
  std::multimap<std::size_t, std::uint32_t, decltype(moreCalls)> unstarted(moreCalls);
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
      if (write(session.wake, &byte, 1) != 1) {
        endProcess(session);  // Its end is reported as it comes.
      }
    }
  }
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
