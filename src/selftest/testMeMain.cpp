// Runs the graded self-test of the queue. The score is part of the report;
// the exit status says only whether the whole report could be written.
//
// With --account-fd N it also writes, once the report is done, its own
// account of the grading to descriptor N, for the class grader: points that
// come from the checks, not from lines a queue could print as well. A line a
// record, fields separated by tabs (no field holds a tab or a line end):
//   check <index> <name> <points> <max points> <passed: 0 or 1> <unit index>
//   line <unit index> <a report line of that unit, the grader's own included>
//   total <score>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <string>

#include "Grading.h"

namespace {

bool writeAll(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    if (wrote <= 0) {
      return false;
    }
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

// A line as a field: tabs and line ends (which no line of the report's own
// holds) become blanks, so that no text can pass for a record.
std::string fieldOf(std::string text) {
  for (char& c : text) {
    if (c == '\t' || c == '\n' || c == '\r') {
      c = ' ';
    }
  }
  return text;
}

std::string accountOf(const Grade& grade) {
  std::string account;
  for (std::size_t i = 0; i < grade.checks.size(); ++i) {
    const CheckResult& check = grade.checks[i];
    account += "check\t" + std::to_string(i) + "\t" + check.name + "\t" +
               std::to_string(check.points) + "\t" + std::to_string(check.maxPoints) + "\t" +
               (check.passed ? "1" : "0") + "\t" + std::to_string(check.unit) + "\n";
  }
  for (std::size_t i = 0; i < grade.units.size(); ++i) {
    for (const std::string& line : grade.units[i].lines) {
      account += "line\t" + std::to_string(i) + "\t" + fieldOf(line) + "\n";
    }
  }
  return account + "total\t" + std::to_string(grade.totalScore) + "\n";
}

}  // namespace

int main(int argc, char** argv) {
  int accountFd = -1;
  if (argc == 3 && std::strcmp(argv[1], "--account-fd") == 0) {
    char* end = nullptr;
    accountFd = static_cast<int>(std::strtol(argv[2], &end, 10));
    if (*end != '\0' || accountFd < 0) {
      accountFd = -1;
    }
  }
  if (argc != 1 && accountFd < 0) {
    std::cerr << "usage: maxpq-selftest [--account-fd N]\n";
    return 2;
  }
  try {
    const Grade grade = gradeQueue();
    if (accountFd >= 0 && !writeAll(accountFd, accountOf(grade))) {
      return EXIT_FAILURE;
    }
  } catch (const std::bad_alloc&) {
    // The report stops where memory ran out; the lines before it stand.
    std::cout.flush();
    return EXIT_FAILURE;
  }
  return std::cout ? EXIT_SUCCESS : EXIT_FAILURE;
}
