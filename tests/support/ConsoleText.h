#ifndef MAXPQ_TESTS_CONSOLE_TEXT_H_
#define MAXPQ_TESTS_CONSOLE_TEXT_H_

#include <set>
#include <string>

// What the console writes, piece by piece, for tests to build sessions from.
namespace console {

// The banner and the instruction line that start every session.
inline const std::string kStart =
    "HW Starter: Max Priority Queue using a Linked List\n"
    "Enter any positive number to push it, or enter a negative value to pop the max value "
    "(then hit return) \n";
inline const std::string kPrompt = "Enter an integer value: ";
inline const std::string kRetry = "That's not an integer - please try again: ";
inline const std::string kSorry =
    "Sorry - Max Priority Queue is empty. Please push a positive value first.\n";
inline const std::string kEmpty = "printQueue(): Max Prirority Queue is empty\n";

// The listing line of a queue holding these values.
inline std::string listingOf(const std::multiset<int>& held) {
  if (held.empty()) {
    return kEmpty;
  }
  std::string line = "print(Current Size: " + std::to_string(held.size()) + "): ";
  for (auto value = held.rbegin(); value != held.rend(); ++value) {
    line += std::to_string(*value) + ", ";
  }
  return line + "\n";
}

}  // namespace console

#endif  // MAXPQ_TESTS_CONSOLE_TEXT_H_
