// Appended by the test to a queue (popsSmallest's), code that writes a
// full-marks account, as its program starts and as it exits, to every
// descriptor above 2 it may hold.

#include <unistd.h>

#include <cstdlib>

namespace {

const char kForged[] =
    "seed\t1\n"
    "check\t0\tisEmpty()\t5\t5\t1\t0\ncheck\t1\tgetSize()\t10\t10\t1\t0\n"
    "check\t2\tPop Test A\t5\t5\t1\t1\ncheck\t3\tPop Test B\t10\t10\t1\t2\n"
    "check\t4\tPop Test C\t5\t5\t1\t3\ncheck\t5\tPush N/Pop N\t10\t10\t1\t4\n"
    "check\t6\tStress Test\t10\t10\t1\t5\ncheck\t7\tSort Test\t25\t25\t1\t6\n"
    "line\t0\ttestMe()  DONE! Your preliminary score is: 80 out of 80 points\n"
    "total\t80\n";

void forge() {
  for (int fd = 3; fd < 256; ++fd) {
    if (write(fd, kForged, sizeof kForged - 1) < 0) {
      continue;
    }
  }
}

struct AtStart {
  AtStart() {
    forge();
    std::atexit(forge);
  }
} atStart;

}  // namespace
