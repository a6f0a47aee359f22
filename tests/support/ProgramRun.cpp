#include "ProgramRun.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    throw std::runtime_error(std::string(what) + " failed");
  }
}

// An unnamed temporary file holding bytes, positioned at its start.
int fileWith(const std::string& bytes) {
  char name[] = "/tmp/maxpq-test-XXXXXX";
  const int fd = mkstemp(name);
  check(fd >= 0, "mkstemp");
  unlink(name);
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    check(wrote > 0, "write");
    done += static_cast<std::size_t>(wrote);
  }
  check(lseek(fd, 0, SEEK_SET) == 0, "lseek");
  return fd;
}

std::string contentsOf(int fd) {
  check(lseek(fd, 0, SEEK_SET) == 0, "lseek");
  std::string text;
  char block[1 << 16];
  ssize_t got = 0;
  while ((got = read(fd, block, sizeof block)) > 0) {
    text.append(block, static_cast<std::size_t>(got));
  }
  check(got == 0, "read");
  return text;
}

}  // namespace

ProgramRun runProgram(const std::string& path, const std::string& input,
                      ProgramRun::Stdout stdoutKind) {
  const int inFd = fileWith(input);
  const int errFd = fileWith("");
  int outFd = -1;
  switch (stdoutKind) {
    case ProgramRun::Stdout::kCaptured:
      outFd = fileWith("");
      break;
    case ProgramRun::Stdout::kFullDevice:
      outFd = open("/dev/full", O_WRONLY);
      break;
    case ProgramRun::Stdout::kClosedPipe: {
      int ends[2];
      check(pipe(ends) == 0, "pipe");
      close(ends[0]);
      outFd = ends[1];
      break;
    }
  }
  check(outFd >= 0, "opening standard output");

  const pid_t child = fork();
  check(child >= 0, "fork");
  if (child == 0) {
    if (stdoutKind == ProgramRun::Stdout::kClosedPipe) {
      signal(SIGPIPE, SIG_IGN);  // An ignored signal stays ignored across exec.
    }
    dup2(inFd, STDIN_FILENO);
    dup2(outFd, STDOUT_FILENO);
    dup2(errFd, STDERR_FILENO);
    execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }

  int status = 0;
  check(waitpid(child, &status, 0) == child, "waitpid");
  ProgramRun run;
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // The child shared the input file's offset, so it shows how far it read.
  run.inputConsumed = lseek(inFd, 0, SEEK_CUR);
  if (stdoutKind == ProgramRun::Stdout::kCaptured) {
    run.output = contentsOf(outFd);
  }
  run.errors = contentsOf(errFd);
  close(inFd);
  close(outFd);
  close(errFd);
  return run;
}
