// Runs a program with one system call made to fail, in it and in every
// process it starts:
//
//     failing_exec CALL ERRNO PROGRAM [ARGUMENT...]
//
// CALL and ERRNO are numbers. Its descriptors are the program's: a queue
// server run so by the judge gets the exchange's pipes where they belong.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "exchange/FailingSyscall.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs("usage: failing_exec CALL ERRNO PROGRAM [ARGUMENT...]\n", stderr);
    return 2;
  }
  if (!failSyscall(std::strtol(argv[1], nullptr, 10),
                   static_cast<int>(std::strtol(argv[2], nullptr, 10)))) {
    std::perror("failing_exec: cannot set its filter");
    return 1;
  }
  execv(argv[3], argv + 3);
  std::perror("failing_exec: cannot run the program");
  return 127;
}
