// Runs the graded self-test of the queue. The score is part of the report;
// the exit status says only whether the whole report could be written.

#include <cstdlib>
#include <iostream>
#include <new>

#include "testMe.h"

int main() {
  try {
    testMe();
  } catch (const std::bad_alloc&) {
    // The report stops where memory ran out; the lines before it stand.
    std::cout.flush();
    return EXIT_FAILURE;
  }
  return std::cout ? EXIT_SUCCESS : EXIT_FAILURE;
}
