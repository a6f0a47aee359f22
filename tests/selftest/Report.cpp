#include "selftest/Report.h"

#include <cstdlib>
#include <sstream>

#include "support/CoutCapture.h"

std::vector<std::string> runTestMe() {
  Grade grade;
  return runGrading(GradingOptions{}, grade);
}

std::vector<std::string> runGrading(GradingOptions options, Grade& grade) {
  if (options.serverCommand.empty()) {
    options.serverCommand = {QUEUE_SERVER_PATH};
  }
  CoutCapture capture;
  grade = gradeQueue(options);
  return linesOf(capture.take());
}

std::vector<int> stressDraws(unsigned seed) {
  std::srand(seed);
  std::vector<int> draws;
  for (int i = 0; i < 1000; ++i) {
    draws.push_back(2 * (std::rand() % 1000) - 1000);
  }
  return draws;
}

std::vector<int> sortDraws(unsigned seed) {
  std::srand(seed);
  std::vector<int> draws;
  for (int i = 0; i < 1000; ++i) {
    draws.push_back(std::rand());
  }
  return draws;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::istringstream stream(text);
  std::vector<std::string> lines;
  for (std::string line; std::getline(stream, line);) {
    lines.push_back(line);
  }
  return lines;
}

std::string scoreLine(int score) {
  return "testMe()  DONE! Your preliminary score is: " + std::to_string(score) +
         " out of 80 points";
}

std::vector<::testing::Matcher<std::string>> reportOfACorrectQueue() {
  const std::string footer(59, '-');
  return {
      "------------------------------",
      "        TESTING HW",
      "------------------------------",
      "testMe() isEmpty() looks good.  +5 points",
      "testMe() getSize() looks good.  +10 points",
      "testMe() Pop Test A: Testing push(1), pop() with new queue...",
      "         Pop Test A looks good.  +5 of 5 possible points",
      "testMe() Pop Test B: Testing push(1), push(2),pop() with new queue...",
      "         Pop Test B looks good.  +10 of 10 possible points",
      "testMe() Pop Test C: Testing pop() on empty queue == -1...",
      "         Pop Test C looks good.  +5 of 5 possible points",
      "testMe() Push N/Pop N: Testing N pushes and N pops with new queue...",
      "         Push N/Pop N looks good.  +10 of 10 possible points",
      "testMe() Stress test: Pushing and Popping randomly 1000  times...",
      "         Stress Test looks good.  +10 of 10 possible points",
      "testMe() Sort test: Pushing 1000  times, then popping 1000 times.. should produce a "
      "descending sorted list... ",
      ::testing::MatchesRegex("           pushSeek Average = [0-9]+ vs Nlog2\\(N\\) = 9965\\.78"),
      "         checking descending... ",
      "           popSeek Average = 1 vs Nlog2(N) = 9965.78",
      "         Sort Test looks good.  +25 of 25 possible points",
      "         Done with sort test",
      footer,
      scoreLine(80),
      footer,
  };
}
