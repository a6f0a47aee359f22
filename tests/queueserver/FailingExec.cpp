// Runs a program with one system call made to fail, in it and in every
// process it starts:
//
//     failing_exec CALL[:INDEX=VALUE] ERRNO PROGRAM [ARGUMENT...]
//
// Every part is a number; with INDEX=VALUE, only the calls whose argument of
// that index is VALUE fail (see FailingSyscall.h). Its descriptors are the
// program's: a queue server run so by the judge gets the exchange's pipes
// where they belong.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "exchange/FailingSyscall.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs("usage: failing_exec CALL[:INDEX=VALUE] ERRNO PROGRAM [ARGUMENT...]\n", stderr);
    return 2;
  }
  char* after = nullptr;
  const long call = std::strtol(argv[1], &after, 10);
  std::optional<ArgumentIs> only;
  if (*after == ':') {
    const int index = static_cast<int>(std::strtol(after + 1, &after, 10));
    only = ArgumentIs{index, static_cast<std::uint32_t>(std::strtoul(after + 1, nullptr, 10))};
  }
  if (!failSyscall(call, static_cast<int>(std::strtol(argv[2], nullptr, 10)), only)) {
    std::perror("failing_exec: cannot set its filter");
    return 1;
  }
  execv(argv[3], argv + 3);
  std::perror("failing_exec: cannot run the program");
  return 127;
}
