// A queue that leaves a process behind as its server starts: a grandchild in
// a session and process group of its own, out of reach of any kill of its
// parent's group. Only the kill of everything its user runs ends it.
#include <unistd.h>

namespace {

const bool kSleeperLeft = [] {
  if (fork() == 0) {
    setsid();
    if (fork() == 0) {
      execl("/bin/sleep", "maxpq-leftover-sleeper", "300", static_cast<char*>(nullptr));
    }
    _exit(0);
  }
  return true;
}();

}  // namespace
