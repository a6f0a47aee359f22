// Runs the graded self-test of the queue. The score is part of the report;
// the exit status says only whether the whole report could be written.
//
//   maxpq-selftest [--seed S] [--account-fd N] [--strict] [-- SERVER COMMAND...]
//
// The queue graded is the one the queue server was built on: by default the
// maxpq-queue-server beside this program, else the command after "--" (which
// must pass descriptors 0 to 3 on to the server: a sandbox, say).
//
// With --seed S both randomized units seed rand() with S, not the clock.
//
// With --strict a check whose own test passes, but whose calls got an answer
// no max priority queue gives, fails; without it the check keeps its points
// and the report warns.
//
// With --account-fd N it also writes, once the report is done, the account
// of the grading to descriptor N, for the class grader: docs/account.md.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Grading.h"
#include "Limits.h"
#include "Pipes.h"
#include "QueueServer.h"

namespace {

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
  std::cerr << "usage: maxpq-selftest [--seed S] [--account-fd N] [--strict] [-- SERVER "
               "COMMAND...]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Whatever a server sends, the judge keeps little of it; a judge that grows
  // all the same is stopped here, and not by the machine.
  if (!QueueServer::limitOwnMemory(limits::kJudgeMemoryBytes)) {
    std::cerr << "maxpq-selftest: cannot limit its own memory: " << std::strerror(errno) << "\n";
    return EXIT_FAILURE;
  }
  GradingOptions options;
  int accountFd = -1;
  int at = 1;
  while (at < argc && std::strcmp(argv[at], "--") != 0) {
    if (std::strcmp(argv[at], "--strict") == 0) {
      options.strict = true;
      ++at;
      continue;
    }
    const bool seed = std::strcmp(argv[at], "--seed") == 0;
    if ((!seed && std::strcmp(argv[at], "--account-fd") != 0) || at + 1 == argc) {
      return usage();
    }
    const std::optional<unsigned long> value =
        numberOf(argv[at + 1], seed ? std::numeric_limits<unsigned>::max() : 65535);
    if (!value) {
      return usage();
    }
    if (seed) {
      options.seed = static_cast<unsigned>(*value);
    } else {
      accountFd = static_cast<int>(*value);
    }
    at += 2;
  }
  if (at < argc) {
    options.serverCommand.assign(argv + at + 1, argv + argc);
    if (options.serverCommand.empty()) {
      return usage();
    }
  }
  try {
    const Grade grade = gradeQueue(options);
    if (accountFd >= 0 && !io::writeAll(accountFd, accountOf(grade))) {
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
