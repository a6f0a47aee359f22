#ifndef MAXPQ_TESTS_PROGRAM_RUN_H_
#define MAXPQ_TESTS_PROGRAM_RUN_H_

#include <sys/resource.h>

#include <string>
#include <vector>

// Runs a program of the project as a separate process, with the given bytes
// as its standard input.
struct ProgramRun {
  enum class Stdout {
    kCaptured,    // a file, read back into output
    kFullDevice,  // /dev/full: every write fails
    kClosedPipe,  // a pipe nobody reads
    kDiscarded,   // /dev/null
  };

  int exitStatus = -1;          // 128 + the signal number if a signal ended it
  std::string output;           // standard output, when captured
  std::string errors;           // standard error
  long long inputConsumed = 0;  // bytes of standard input read by the end; -1 for a pipe
};

// A program still running this many seconds after it started is killed,
// unless its options give it more.
constexpr int kPatienceSeconds = 30;

// How the program is run, beyond its input.
struct RunOptions {
  ProgramRun::Stdout stdoutKind = ProgramRun::Stdout::kCaptured;
  bool sigpipeIgnored = true;  // else SIGPIPE has its default action
  // Standard input is a pipe that holds the input and stays open until the
  // program ends, as a terminal would; otherwise it is a file.
  bool inputStaysOpen = false;
  int limitedResource = -1;              // a setrlimit() resource, or -1 for none
  rlim_t limit = 0;                      // its limit
  bool sigxfszIgnored = true;            // under RLIMIT_FSIZE; else its default action
  std::vector<std::string> environment;  // NAME=value entries added for the program
  std::vector<std::string> arguments;    // its command-line arguments
  int patienceSeconds = kPatienceSeconds;
};

ProgramRun runProgram(const std::string& path, const std::string& input,
                      const RunOptions& options = {});

// Runs a program with the file or directory at stdinPath as its standard input.
ProgramRun runProgramOn(const std::string& path, const char* stdinPath);

// A program of the project run as a separate process on two pipes, so that a
// test can answer what it writes as a user would, and see what it has written
// while it waits for more input.
class Conversation {
 public:
  explicit Conversation(const std::string& path, const std::vector<std::string>& arguments = {},
                        const std::vector<std::string>& environment = {});
  ~Conversation();  // Ends the process if it is still running.
  Conversation(const Conversation&) = delete;
  Conversation& operator=(const Conversation&) = delete;

  // Reads output until everything read since the last call ends with tail,
  // and returns it; throws if that takes longer than a few seconds.
  std::string readUntil(const std::string& tail);

  // Writes text to the program's standard input.
  void send(const std::string& text);

  // Closes standard input, reads the rest of the output and waits for the
  // process to end; returns its exit status and stores the output in rest.
  int finish(std::string& rest);

 private:
  int pid = -1;
  int toProgram = -1;
  int fromProgram = -1;
};

#endif  // MAXPQ_TESTS_PROGRAM_RUN_H_
