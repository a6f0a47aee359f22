// Runs the graded self-test of the queue. The score is part of the report;
// the exit status says only whether the whole report could be written.
//
//   maxpq-selftest [--seed S] [--account-fd N] [-- SERVER COMMAND...]
//
// The queue graded is the one the queue server was built on: by default the
// maxpq-queue-server beside this program, else the command after "--" (which
// must pass descriptors 0 to 3 on to the server: a sandbox, say).
//
// With --seed S both randomized units seed rand() with S, not the clock.
//
// With --account-fd N it also writes, once the report is done, its own
// account of the grading to descriptor N, for the class grader: points that
// come from the checks, not from lines a queue could print as well. A line a
// record, fields separated by tabs (no field holds a tab or a line end):
//   seed <S>
//   check <index> <name> <points> <max points> <passed: 0 or 1> <unit index>
//   line <unit index> <a report line of that unit, the grader's own included>
//   total <score>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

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
  std::string account = "seed\t" + std::to_string(grade.seed) + "\n";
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

// A whole decimal number within [0, most]; empty otherwise.
std::optional<unsigned long> numberOf(const char* text, unsigned long most) {
  if (*text < '0' || *text > '9') {
    return std::nullopt;
  }
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (*end != '\0' || errno != 0 || value > most) {
    return std::nullopt;
  }
  return value;
}

int usage() {
  std::cerr << "usage: maxpq-selftest [--seed S] [--account-fd N] [-- SERVER COMMAND...]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  GradingOptions options;
  int accountFd = -1;
  int at = 1;
  for (; at < argc && std::strcmp(argv[at], "--") != 0; at += 2) {
    const bool seed = std::strcmp(argv[at], "--seed") == 0;
    if ((!seed && std::strcmp(argv[at], "--account-fd") != 0) || at + 1 == argc) {
      return usage();
    }
    const std::optional<unsigned long> value = numberOf(argv[at + 1], seed ? 4294967295UL : 65535);
    if (!value) {
      return usage();
    }
    if (seed) {
      options.seed = static_cast<unsigned>(*value);
    } else {
      accountFd = static_cast<int>(*value);
    }
  }
  if (at < argc) {
    options.serverCommand.assign(argv + at + 1, argv + argc);
    if (options.serverCommand.empty()) {
      return usage();
    }
  }
  try {
    const Grade grade = gradeQueue(options);
    if (accountFd >= 0 && !writeAll(accountFd, accountOf(grade))) {
      return EXIT_FAILURE;
    }
  } catch (const std::bad_alloc&) {
    // The report stops where memory ran out; the lines before it stand.
    std::cout.flush();
    return EXIT_FAILURE;
  } catch (const std::runtime_error& error) {
    std::cout.flush();
    std::cerr << "maxpq-selftest: " << error.what() << std::endl;
    return EXIT_FAILURE;
  }
  return std::cout ? EXIT_SUCCESS : EXIT_FAILURE;
}
