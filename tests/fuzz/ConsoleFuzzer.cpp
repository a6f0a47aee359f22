// A libFuzzer target for the console's input handling. The input's bytes are
// the console's standard input; its whole output is compared with a session
// worked out here from the rules the README gives its users: blanks and line
// ends are skipped, an entry is an optional sign and decimal digits within
// the int range, anything else costs the rest of its line and a retry
// message, and the end of input ends the session on a fresh line.
//
// The console's main() is compiled into this program as consoleMain(), and
// reads and writes the real standard descriptors, which each run points at
// memory files.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <set>
#include <string>

#include "support/ConsoleText.h"

// The console's main(), under the name this target's build gives it.
int consoleMain();

namespace {

using console::kPrompt;
using console::kRetry;
using console::kSorry;
using console::kStart;
using console::listingOf;

void require(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "console fuzzer: %s\n", what);
    std::abort();
  }
}

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The next entry from input[at...], with the retry messages it costs written
// to session; empty at the end of input.
std::optional<int> nextEntry(const std::string& input, std::size_t& at, std::string& session) {
  for (;;) {
    while (at < input.size() && isBlank(input[at])) {
      ++at;
    }
    if (at == input.size()) {
      return std::nullopt;
    }
    const bool negative = input[at] == '-';
    std::size_t end = at + (negative || input[at] == '+' ? 1 : 0);
    const std::size_t firstDigit = end;
    long long magnitude = 0;
    for (; end < input.size() && isDigit(input[end]); ++end) {
      magnitude = std::min(magnitude * 10 + (input[end] - '0'), 1LL << 40);
    }
    const long long value = negative ? -magnitude : magnitude;
    if (end > firstDigit && value >= INT32_MIN && value <= INT32_MAX) {
      at = end;
      return static_cast<int>(value);
    }
    const std::size_t lineEnd = input.find('\n', end);
    at = lineEnd == std::string::npos ? input.size() : lineEnd + 1;
    session += kRetry;
  }
}

std::string expectedSession(const std::string& input) {
  std::string session = kStart;
  std::multiset<int> held;
  std::size_t at = 0;
  for (;;) {
    session += kPrompt;
    const std::optional<int> entry = nextEntry(input, at, session);
    if (!entry) {
      return session + "\n";
    }
    if (*entry >= 0) {
      held.insert(*entry);
    } else if (held.empty()) {
      session += kSorry;
    } else {
      session += "Popped " + std::to_string(*held.rbegin()) + "\n";
      held.erase(std::prev(held.end()));
    }
    session += listingOf(held);
  }
}

// A memory file holding bytes, positioned at its start.
int memoryFileWith(const std::string& bytes) {
  const int fd = memfd_create("console-fuzzer", 0);
  require(fd >= 0, "memfd_create failed");
  require(write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()),
          "write failed");
  require(lseek(fd, 0, SEEK_SET) == 0, "lseek failed");
  return fd;
}

std::string contentsOf(int fd) {
  std::string text;
  require(lseek(fd, 0, SEEK_SET) == 0, "lseek failed");
  char block[1 << 16];
  for (ssize_t got = 0; (got = read(fd, block, sizeof block)) > 0;) {
    text.append(block, static_cast<std::size_t>(got));
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  static const int realInput = dup(STDIN_FILENO);
  static const int realOutput = dup(STDOUT_FILENO);

  const int in = memoryFileWith(input);
  const int out = memoryFileWith("");
  dup2(in, STDIN_FILENO);
  dup2(out, STDOUT_FILENO);
  const int status = consoleMain();
  const std::string session = contentsOf(out);
  dup2(realInput, STDIN_FILENO);
  dup2(realOutput, STDOUT_FILENO);
  close(in);
  close(out);

  require(status == 0, "the console did not end with status 0");
  require(session == expectedSession(input), "the console's session differs from the rules");
  return 0;
}
