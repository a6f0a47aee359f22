#ifndef MAXPQ_TESTS_PROGRAM_RUN_H_
#define MAXPQ_TESTS_PROGRAM_RUN_H_

#include <string>

// Runs a program of the project as a separate process, with the given bytes
// as its standard input.
struct ProgramRun {
  enum class Stdout {
    kCaptured,    // a file, read back into output
    kFullDevice,  // /dev/full: every write fails
    kClosedPipe,  // a pipe nobody reads, with SIGPIPE ignored
  };

  int exitStatus = -1;          // 128 + the signal number if a signal ended it
  std::string output;           // standard output, when captured
  std::string errors;           // standard error
  long long inputConsumed = 0;  // bytes of standard input it had read by the end
};

ProgramRun runProgram(const std::string& path, const std::string& input,
                      ProgramRun::Stdout stdoutKind = ProgramRun::Stdout::kCaptured);

#endif  // MAXPQ_TESTS_PROGRAM_RUN_H_
