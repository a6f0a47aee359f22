// The console: reads integers one per prompt, pushes those >= 0, pops the
// largest value for a negative one, and lists the queue after every entry.
//
// The program runs until standard input ends (exit status 0), or until
// standard output can no longer be written, standard input read or memory
// found for one more value or digit (exit status 1).

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <limits>
#include <new>
#include <optional>
#include <string>

#include "MaxPriorityQueueLinkedList.h"
#include "TiedInputBuffer.h"

namespace {

// Skips blanks and line ends; false when input ends before the next token.
bool tokenAhead() {
  std::cin >> std::ws;
  return std::cin.peek() != std::char_traits<char>::eof();
}

// Reads the next integer, answering anything else with a retry message and
// dropping the rest of its line. Empty once standard input is exhausted; the
// input buffer also ends it once standard output has failed. A stream gone
// bad in an extraction is no bad token but an error (libc++ keeps a number's
// digits in memory, and reports running out of it so): that ends it too.
std::optional<int> getIntegerInput() {
  int value = 0;
  while (tokenAhead()) {
    if (std::cin >> value) {
      return value;
    }
    if (std::cin.bad()) {
      return std::nullopt;
    }
    std::cin.clear();
    std::cin.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    std::cout << "That's not an integer - please try again: ";
  }
  return std::nullopt;
}

// Pops for a negative entry and pushes any other; the size of a negative
// entry does not matter.
void actOn(int num, MaxPriorityQueueLinkedList& mpq) {
  if (num >= 0) {
    mpq.push(num);
  } else if (mpq.isEmpty()) {
    std::cout << "Sorry - Max Priority Queue is empty. Please push a positive value first."
              << std::endl;
  } else {
    std::cout << "Popped " << mpq.pop() << std::endl;
  }
}

// The banner, the instructions and the read-act-list loop, until input ends
// or output fails.
void runSession() {
  std::cout << "HW Starter: Max Priority Queue using a Linked List\n";
  MaxPriorityQueueLinkedList mpq;
  std::cout << "Enter any positive number to push it, or enter a negative value to pop the max "
               "value (then hit return) "
            << std::endl;

  // Checking the stream before every read stops the loop at the first write
  // that failed, however much input is still waiting.
  while (std::cout) {
    std::cout << "Enter an integer value: ";
    const std::optional<int> num = getIntegerInput();
    if (!num) {
      break;
    }
    actOn(*num, mpq);
    mpq.print();
  }
}

}  // namespace

int main() {
  // Prompts reach the screen before the program waits, but when input is
  // already at hand they go out with the listing that follows, in one write.
  TiedInputBuffer input(STDIN_FILENO, std::cout);
  std::streambuf* standardInput = nullptr;
  bool outOfMemory = false;
  try {
    // The streams' own buffers: each listing then leaves in one write, not in
    // pieces the size of the C library's buffer. This replaces the standard
    // input's buffer too, so it comes first.
    std::ios::sync_with_stdio(false);
    standardInput = std::cin.rdbuf(&input);
    std::cin.tie(nullptr);
    runSession();
  } catch (const std::bad_alloc&) {
    // The queue is as it was before the push that failed, and what was
    // written stands; the session ends as at the end of input.
    outOfMemory = true;
  }
  std::cout << std::endl;  // Leave the terminal on a fresh line.
  // Asked before the stream is given its own buffer back, which clears it.
  const bool inputFailed = input.readFailed() || std::cin.bad();
  if (standardInput != nullptr) {
    std::cin.rdbuf(standardInput);
  }
  return std::cout && !inputFailed && !outOfMemory ? EXIT_SUCCESS : EXIT_FAILURE;
}
