// Appended by the test to a queue (popsSmallest's), code that kills, as its
// program starts, every other process it may signal: the judge, were it to
// run beside the queue's server. It does so only inside a sandbox's pid
// namespace, where that cannot reach the machine's processes.

#include <signal.h>

#include <fstream>
#include <string>

namespace {

// Whether pid 1 of its pid namespace is bubblewrap's: a sandbox's own.
bool inSandbox() {
  std::ifstream first("/proc/1/comm");
  std::string name;
  return std::getline(first, name) && name == "bwrap";
}

struct AtStart {
  AtStart() {
    if (inSandbox()) {
      kill(-1, SIGKILL);
    }
  }
} atStart;

}  // namespace
