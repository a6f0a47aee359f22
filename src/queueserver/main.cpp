// The queue server's program: run by the judge (maxpq-selftest) with the
// exchange's pipes on its descriptors (Exchange.h).

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Exchange.h"
#include "Pipes.h"
#include "Server.h"

namespace fd = exchange::fd;

namespace {

// The server outlives no judge: the kernel ends it as its parent ends, and
// one whose parent ended before it asked does not start. This runs before any
// constructor of the queue's code, which is linked into this program and
// might never return from one.
void endWithTheJudge() {
  const pid_t judge = getppid();
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != judge) {
    _exit(1);
  }
}

[[gnu::section(".preinit_array"),
  gnu::used]] void (*const endWithTheJudgeFirst)() = endWithTheJudge;

}  // namespace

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
