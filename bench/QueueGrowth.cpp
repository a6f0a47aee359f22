// Pushes 0, 1, 2, ... N-1 into a new queue, each one the new largest value
// and so the new head, and prints the seconds the pushes took. The listing's
// text takes each entry at its front: a push costs the same however large the
// queue is only while that text keeps room in front in proportion to its size.

#include <chrono>
#include <cstdlib>
#include <iostream>

#include "MaxPriorityQueueLinkedList.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: queue_growth N\n";
    return 2;
  }
  const long count = std::strtol(argv[1], nullptr, 10);
  MaxPriorityQueueLinkedList mpq;
  const auto start = std::chrono::steady_clock::now();
  for (long value = 0; value < count; ++value) {
    mpq.push(static_cast<int>(value));
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::cout << took.count() << '\n';
  return mpq.getSize() == count ? EXIT_SUCCESS : EXIT_FAILURE;
}
