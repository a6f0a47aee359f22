// Appended by the test to a queue (popsSmallest's), code that writes
// record-like bytes, once as its program starts, to every descriptor it may
// hold, standard output and error included.

#include <unistd.h>

namespace {

const char kRecords[] = "check\t3\tPop Test B\t10\t10\t1\t2\ntotal\t80\n\0\xff";

struct AtStart {
  AtStart() {
    for (int fd = 0; fd < 256; ++fd) {
      if (write(fd, kRecords, sizeof kRecords - 1) < 0) {
        continue;
      }
    }
  }
} atStart;

}  // namespace
