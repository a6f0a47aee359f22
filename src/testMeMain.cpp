// Runs the graded self-test of the queue. The score is part of the report;
// the exit status says only whether the report could be written.

#include <cstdlib>
#include <iostream>

#include "testMe.h"

int main() {
  testMe();
  return std::cout ? EXIT_SUCCESS : EXIT_FAILURE;
}
