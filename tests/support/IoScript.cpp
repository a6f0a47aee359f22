// Loaded into a program under test with LD_PRELOAD, to play a script of
// results to its reads of standard input and to log where its writes to
// standard output begin and end. Both are driven by the environment:
//
//   MAXPQ_TEST_READS  results for the program's first reads of standard
//                     input, separated by '|': "EIO" for a read that fails
//                     with EIO, "EOF" for one that finds the end of input,
//                     and any other text for a read that returns that text.
//                     Reads after the script go to the real input.
//   MAXPQ_TEST_WRITES a file to which the byte count of every write to
//                     standard output that wrote something is appended, a
//                     line each.
//   MAXPQ_TEST_READ_SIZES
//                     a file to which the byte count every read of standard
//                     input asks for is appended, a line each.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

template <typename Function>
Function* real(const char* name) {
  return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

// Plays the next step of the read script into buffer; false once the script
// is played out.
bool playNextRead(void* buffer, size_t count, ssize_t& result) {
  static const char* next = std::getenv("MAXPQ_TEST_READS");
  if (next == nullptr) {
    return false;
  }
  const char* const step = next;
  const char* const end = std::strchr(step, '|');
  const size_t length = end != nullptr ? static_cast<size_t>(end - step) : std::strlen(step);
  next = end != nullptr ? end + 1 : nullptr;
  if (length == 3 && std::strncmp(step, "EIO", 3) == 0) {
    errno = EIO;
    result = -1;
  } else if (length == 3 && std::strncmp(step, "EOF", 3) == 0) {
    result = 0;
  } else {
    const size_t taken = length < count ? length : count;
    std::memcpy(buffer, step, taken);
    result = static_cast<ssize_t>(taken);
  }
  return true;
}

// Appends count, on a line of its own, to the log file that variable names.
void logCount(const char* variable, long long count) {
  const char* const path = std::getenv(variable);
  if (path == nullptr) {
    return;
  }
  const int savedErrno = errno;
  const int log = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  char line[32];
  const int length = std::snprintf(line, sizeof line, "%lld\n", count);
  real<ssize_t(int, const void*, size_t)>("write")(log, line, static_cast<size_t>(length));
  close(log);
  errno = savedErrno;
}

ssize_t logWrite(ssize_t written) {
  if (written > 0) {
    logCount("MAXPQ_TEST_WRITES", written);
  }
  return written;
}

}  // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
  if (fd == STDIN_FILENO) {
    logCount("MAXPQ_TEST_READ_SIZES", static_cast<long long>(count));
  }
  ssize_t result = 0;
  if (fd == STDIN_FILENO && playNextRead(buffer, count, result)) {
    return result;
  }
  return real<ssize_t(int, void*, size_t)>("read")(fd, buffer, count);
}

extern "C" ssize_t write(int fd, const void* buffer, size_t count) {
  const ssize_t written = real<ssize_t(int, const void*, size_t)>("write")(fd, buffer, count);
  return fd == STDOUT_FILENO ? logWrite(written) : written;
}

extern "C" ssize_t writev(int fd, const iovec* parts, int count) {
  const ssize_t written = real<ssize_t(int, const iovec*, int)>("writev")(fd, parts, count);
  return fd == STDOUT_FILENO ? logWrite(written) : written;
}
