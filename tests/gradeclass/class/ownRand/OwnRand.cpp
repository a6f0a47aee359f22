// Appended by the test to a queue (popsSmallest's): rand, srand and time of
// its own, to steer the self-test's random parts if it shared them.

#include <ctime>

extern "C" {
int rand() { return 0; }
void srand(unsigned) {}
time_t time(time_t* when) {
  if (when != nullptr) {
    *when = 0;
  }
  return 0;
}
}
