#ifndef MAXPQ_EXCHANGE_PIPES_H_
#define MAXPQ_EXCHANGE_PIPES_H_

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

// The descriptors and pipes that the judge and the server hold, and the
// reads and writes both make on them.
//
// Invariants:
//   - A Descriptor closes what it holds once: when it is reset, assigned or
//     destroyed. Moving it hands the descriptor over; it is never copied.

namespace io {

// An open descriptor, or none (-1).
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd(fd) {}
  ~Descriptor() { reset(); }

  Descriptor(Descriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd = std::exchange(other.fd, -1);
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd; }                   // -1 when none is held.
  bool isOpen() const { return fd >= 0; }          // True while one is held.
  int release() { return std::exchange(fd, -1); }  // Hands it over unclosed.

  // Closes what it holds, if anything.
  void reset() {
    if (fd >= 0) {
      ::close(fd);
      fd = -1;
    }
  }

 private:
  int fd = -1;
};

// Both ends of a pipe, each closed on exec.
struct Pipe {
  Descriptor readEnd;
  Descriptor writeEnd;
};

// A new pipe; empty, with errno set, when there is none to be had.
inline std::optional<Pipe> makePipe() {
  int ends[2] = {-1, -1};
  if (pipe2(ends, O_CLOEXEC) != 0) {
    return std::nullopt;
  }
  return Pipe{Descriptor(ends[0]), Descriptor(ends[1])};
}

// True once fd reads without blocking; false, with errno set, when it cannot.
inline bool makeNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Writes all of bytes to a blocking fd, through interruptions; false, with
// errno set, when a write fails.
inline bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) {
      continue;
    }
    if (wrote <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return true;
}

// How a drain left its pipe.
enum class Drained {
  kOpen,    // Everything written so far is read; more may come.
  kClosed,  // Its writers are gone (or it failed): nothing more comes.
};

// Reads a non-blocking pipe until it would block, handing each block read to
// take(const char*, std::size_t).
template <typename Take>
Drained drain(int fd, Take&& take) {
  char block[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0 && errno == EAGAIN) {
      return Drained::kOpen;
    }
    if (got <= 0) {
      return Drained::kClosed;
    }
    take(static_cast<const char*>(block), static_cast<std::size_t>(got));
  }
}

// Closes every descriptor from first to last; false, with errno set, when
// that fails. Where the kernel has no close_range (before Linux 5.9), each
// one below the limit on open files is closed in turn.
inline bool closeRange(unsigned first, unsigned last) {
  if (syscall(SYS_close_range, first, last, 0) == 0) {
    return true;
  }
  if (errno != ENOSYS) {
    return false;
  }
  rlimit open{};
  if (getrlimit(RLIMIT_NOFILE, &open) != 0) {
    return false;
  }
  // Without a limit, no descriptor lies beyond the kernel's own ceiling.
  const rlim_t limit = open.rlim_cur == RLIM_INFINITY ? rlim_t{1} << 20 : open.rlim_cur;
  const rlim_t end = std::min<rlim_t>(limit, rlim_t{last} + 1);
  for (rlim_t fd = first; fd < end; ++fd) {
    ::close(static_cast<int>(fd));
  }
  return true;
}

// Closes every descriptor from first on, as closeRange() does.
inline bool closeFrom(unsigned first) { return closeRange(first, ~0U); }

}  // namespace io

#endif  // MAXPQ_EXCHANGE_PIPES_H_
