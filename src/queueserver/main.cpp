// The queue server's program: run by the judge (maxpq-selftest) with the
// exchange's pipes on its descriptors (Exchange.h).

#include <fcntl.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Exchange.h"
#include "Pipes.h"
#include "Server.h"

namespace fd = exchange::fd;

int main() {
  if (fcntl(fd::kReplies, F_GETFD) < 0) {
    std::fputs("maxpq-queue-server: run by maxpq-selftest, which grades the queue\n", stderr);
    return 2;
  }
  // The pipes to the judge, and standard output and error: nothing else. A
  // write to a judge that has gone fails rather than ends the server.
  if (signal(SIGPIPE, SIG_IGN) == SIG_ERR || !io::closeFrom(fd::kReplies + 1)) {
    std::fprintf(stderr, "maxpq-queue-server: cannot set itself up: %s\n", std::strerror(errno));
    return 1;
  }
  queueserver::Server server;
  return server.run();
}
