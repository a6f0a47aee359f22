// The console: reads integers one per prompt, pushes those >= 0, pops the
// largest value for a negative one, and lists the queue after every entry.
//
// The program runs until standard input ends (exit status 0), or until
// standard output can no longer be written or standard input read (exit
// status 1).

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <limits>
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
// dropping the rest of its line. Empty once standard input is exhausted.
std::optional<int> getIntegerInput() {
  int value = 0;
  while (tokenAhead()) {
    if (std::cin >> value) {
      return value;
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

}  // namespace

int main() {
  // The streams' own buffers: each listing then leaves in one write, not in
  // pieces the size of the C library's buffer.
  std::ios::sync_with_stdio(false);
  // Prompts reach the screen before the program waits, but when input is
  // already at hand they go out with the listing that follows, in one write.
  TiedInputBuffer input(STDIN_FILENO, std::cout);
  std::streambuf* const standardInput = std::cin.rdbuf(&input);
  std::cin.tie(nullptr);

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
      std::cout << std::endl;  // Leave the terminal on a fresh line.
      break;
    }
    actOn(*num, mpq);
    mpq.print();
  }
  std::cin.rdbuf(standardInput);
  return std::cout && !input.readFailed() ? EXIT_SUCCESS : EXIT_FAILURE;
}
