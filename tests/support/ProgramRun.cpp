/*
 * Forks and executes a program with its standard streams redirected, either in one go or as a
 * dialogue. In one go, the input is laid out beforehand and the results are read back after the
 * program has ended; in a dialogue, a Conversation holds two pipes to the running process until
 * finish() or the destructor ends it. Both ways replace the child through execute(). Failed setup
 * in the parent throws std::runtime_error, while the child can only report through exit status 126
 * or 127.
 */
#include "ProgramRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    throw std::runtime_error(std::string(what) + " failed");
  }
}

// An unnamed temporary file holding bytes, positioned at its start.
int fileWith(const std::string& bytes) {
  char name[] = "/tmp/maxpq-test-XXXXXX";
  const int fd = mkostemp(name, O_CLOEXEC);
  check(fd >= 0, "mkstemp");
  // The file lives on through fd alone, so closing the descriptor is all the cleanup it needs.
  unlink(name);
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    check(wrote > 0, "write");
    done += static_cast<std::size_t>(wrote);
  }
  // The child will share this offset; left at the end, it would make the program find end of input
  // at once.
  check(lseek(fd, 0, SEEK_SET) == 0, "lseek");
  return fd;
}

std::string readToEnd(int fd) {
  std::string text;
  char block[1 << 16];
  ssize_t got = 0;
  // On a pipe, the 0 that ends this loop comes only once every copy of the write end is closed.
  while ((got = read(fd, block, sizeof block)) > 0) {
    text.append(block, static_cast<std::size_t>(got));
  }
  check(got == 0, "read");
  return text;
}

std::string contentsOf(int fd) {
  check(lseek(fd, 0, SEEK_SET) == 0, "lseek");
  return readToEnd(fd);
}

// Called in a forked child once its descriptors are in place.
[[noreturn]] void execute(const std::string& path, const std::vector<std::string>& arguments,
                          const std::vector<std::string>& environment) {
  // The added entries come first, and stand in for any of the same name.
  const auto added = [&](const char* entry) {
    for (const std::string& mine : environment) {
      // The '=' is part of the comparison: "A=1" compares two characters, so it replaces "A=9" but
      // leaves "AB=9" alone.
      if (std::strncmp(entry, mine.c_str(), mine.find('=') + 1) == 0) {
        return true;
      }
    }
    return false;
  };
  std::vector<char*> entries;
  for (const std::string& entry : environment) {
    entries.push_back(const_cast<char*>(entry.c_str()));
  }
  for (char** inherited = environ; *inherited != nullptr; ++inherited) {
    if (!added(*inherited)) {
      entries.push_back(*inherited);
    }
  }
  entries.push_back(nullptr);
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  execve(path.c_str(), argv.data(), entries.data());
  // Reached only if execve() fails. _exit() skips the exit handlers and stdio buffers copied from
  // the parent, which exit() would run and flush a second time.
  _exit(127);
}

// Waits for the process to end: its exit status, or 128 + the signal that
// ended it. A process that outlasts its patience is killed.
int waitFor(pid_t pid, int patienceSeconds = kPatienceSeconds) {
  int status = 0;
  for (int waited = 0; waitpid(pid, &status, WNOHANG) == 0; ++waited) {
    // Rounds sleep 10 ms, so a patience of 30 seconds is 3000 rounds. The loop goes on after the
    // kill to reap the process, which then gives 128 + 9 = 137.
    if (waited == patienceSeconds * 100) {
      kill(pid, SIGKILL);
    }
    usleep(10000);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int openStdout(const RunOptions& options) {
  switch (options.stdoutKind) {
    case ProgramRun::Stdout::kCaptured:
      return fileWith("");
    case ProgramRun::Stdout::kFullDevice:
      return open("/dev/full", O_WRONLY | O_CLOEXEC);
    case ProgramRun::Stdout::kDiscarded:
      return open("/dev/null", O_WRONLY | O_CLOEXEC);
    case ProgramRun::Stdout::kClosedPipe: {
      int ends[2];
      check(pipe2(ends, O_CLOEXEC) == 0, "pipe");
      // With no reader left, a write raises SIGPIPE or, where that is ignored, fails with EPIPE.
      close(ends[0]);
      return ends[1];
    }
  }
  return -1;
}

// Takes over inFd and closes it once the program has ended.
ProgramRun run(const std::string& path, int inFd, const RunOptions& options) {
  const int errFd = fileWith("");
  const int outFd = openStdout(options);
  check(outFd >= 0, "opening standard output");

  const pid_t child = fork();
  check(child >= 0, "fork");
  if (child == 0) {
    // An ignored signal stays ignored across exec.
    signal(SIGPIPE, options.sigpipeIgnored ? SIG_IGN : SIG_DFL);
    if (options.limitedResource >= 0) {
      if (options.limitedResource == RLIMIT_FSIZE) {
        signal(SIGXFSZ, options.sigxfszIgnored ? SIG_IGN : SIG_DFL);
      }
      // Soft and hard limit are both set, so an unprivileged program cannot raise its limit again.
      const rlimit limit = {options.limit, options.limit};
      if (setrlimit(options.limitedResource, &limit) != 0) {
        _exit(126);
      }
    }
    // The copies dup2() makes stay open across exec, while the close-on-exec originals go away.
    dup2(inFd, STDIN_FILENO);
    dup2(outFd, STDOUT_FILENO);
    dup2(errFd, STDERR_FILENO);
    execute(path, options.arguments, options.environment);
  }

  ProgramRun finished;
  finished.exitStatus = waitFor(child, options.patienceSeconds);
  // The child shared the input file's offset, so it shows how far it read.
  finished.inputConsumed = options.inputStaysOpen ? -1 : lseek(inFd, 0, SEEK_CUR);
  if (options.stdoutKind == ProgramRun::Stdout::kCaptured) {
    finished.output = contentsOf(outFd);
  }
  finished.errors = contentsOf(errFd);
  close(inFd);
  close(outFd);
  close(errFd);
  return finished;
}

// A pipe holding bytes, with its write end left open: the read end for the
// program, the write end to close once it has ended.
int openPipeWith(const std::string& bytes, int& writeEnd) {
  int ends[2];
  check(pipe2(ends, O_CLOEXEC) == 0, "pipe");
  // Nothing reads the pipe yet, so a write beyond its capacity would block for good.
  check(bytes.size() <= 65536, "input of at most a pipe's capacity");
  check(write(ends[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()), "write");
  writeEnd = ends[1];
  return ends[0];
}

}  // namespace

ProgramRun runProgram(const std::string& path, const std::string& input,
                      const RunOptions& options) {
  if (!options.inputStaysOpen) {
    return run(path, fileWith(input), options);
  }
  int writeEnd = -1;
  const int readEnd = openPipeWith(input, writeEnd);
  ProgramRun finished = run(path, readEnd, options);
  // Closed only after the run, so the program cannot meet end of input while it is running.
  close(writeEnd);
  return finished;
}

ProgramRun runProgramOn(const std::string& path, const char* stdinPath) {
  const int inFd = open(stdinPath, O_RDONLY | O_CLOEXEC);
  check(inFd >= 0, "opening standard input");
  return run(path, inFd, {});
}

Conversation::Conversation(const std::string& path, const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment) {
  int input[2];
  int output[2];
  check(pipe(input) == 0 && pipe(output) == 0, "pipe");
  pid = fork();
  check(pid >= 0, "fork");
  if (pid == 0) {
    dup2(input[0], STDIN_FILENO);
    dup2(output[1], STDOUT_FILENO);
    // These pipes are not close-on-exec. If the program kept input[1], its own standard input
    // would never end.
    for (const int fd : {input[0], input[1], output[0], output[1]}) {
      if (fd > STDERR_FILENO) {  // a pipe end may already be where it belongs
        close(fd);
      }
    }
    execute(path, arguments, environment);
  }
  close(input[0]);
  // A copy of this write end left here would keep finish() from ever seeing the output end.
  close(output[1]);
  toProgram = input[1];
  fromProgram = output[0];
}

Conversation::~Conversation() {
  if (toProgram >= 0) {
    close(toProgram);
  }
  if (fromProgram >= 0) {
    close(fromProgram);
  }
  // finish() sets pid to -1 once the process is reaped, so a number the system may have reused is
  // not killed.
  if (pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

std::string Conversation::readUntil(const std::string& tail) {
  constexpr int kPatienceMs = 5000;
  std::string text;
  // The tail must be the last thing written before the program waits: once more text has followed
  // it, the loop reads on. The size test keeps the subtraction from wrapping around.
  while (text.size() < tail.size() || text.compare(text.size() - tail.size(), tail.size(), tail)) {
    pollfd ready = {fromProgram, POLLIN, 0};
    // The patience applies to each wait for more output. A closed pipe also wakes poll(), and the
    // read below then returns 0.
    if (poll(&ready, 1, kPatienceMs) != 1) {
      throw std::runtime_error("no \"" + tail + "\" in time; had \"" + text + "\"");
    }
    char block[4096];
    const ssize_t got = read(fromProgram, block, sizeof block);
    if (got <= 0) {
      throw std::runtime_error("output ended before \"" + tail + "\"; had \"" + text + "\"");
    }
    text.append(block, static_cast<std::size_t>(got));
  }
  return text;
}

void Conversation::send(const std::string& text) {
  check(write(toProgram, text.data(), text.size()) == static_cast<ssize_t>(text.size()), "write");
}

int Conversation::finish(std::string& rest) {
  close(toProgram);
  toProgram = -1;
  // Output is drained before waiting, since a program blocked on a full pipe could not end.
  rest = readToEnd(fromProgram);
  const int status = waitFor(pid);
  pid = -1;
  return status;
}
