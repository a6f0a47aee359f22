#include "selftest/Report.h"

#include <sstream>

#include "support/CoutCapture.h"
#include "testMe.h"

std::vector<std::string> runTestMe() {
  CoutCapture capture;
  testMe();
  std::istringstream report(capture.take());
  std::vector<std::string> lines;
  for (std::string line; std::getline(report, line);) {
    lines.push_back(line);
  }
  return lines;
}

std::string scoreLine(int score) {
  return "testMe()  DONE! Your preliminary score is: " + std::to_string(score) +
         " out of 80 points";
}
