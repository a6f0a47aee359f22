// The descriptors both ends of the exchange hold, and the closing of every
// descriptor but a few, with close_range or without it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "Pipes.h"
#include "exchange/FailingSyscall.h"

namespace {

bool isOpen(int fd) { return fcntl(fd, F_GETFD) >= 0; }

TEST(Descriptor, ClosesWhatItHoldsWhenItGoes) {
  int fd = -1;
  {
    io::Descriptor held(open("/dev/null", O_RDONLY | O_CLOEXEC));
    fd = held.get();
    ASSERT_TRUE(isOpen(fd));
  }
  EXPECT_FALSE(isOpen(fd));
}

TEST(Descriptor, HandsItOverWhenMovedAndClosesItOnce) {
  io::Descriptor first(open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int fd = first.get();
  io::Descriptor second(std::move(first));
  EXPECT_FALSE(first.isOpen());
  EXPECT_EQ(second.get(), fd);
  first.reset();  // Holds nothing: closes nothing.
  EXPECT_TRUE(isOpen(fd));
  io::Descriptor other(open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int otherFd = other.get();
  other = std::move(second);  // What other held is closed; fd is its now.
  EXPECT_FALSE(isOpen(otherFd));
  EXPECT_EQ(other.get(), fd);
  EXPECT_TRUE(isOpen(fd));
}

TEST(Pipes, WhatIsWrittenIsDrainedUntilTheWritersGo) {
  std::optional<io::Pipe> pipe = io::makePipe();
  ASSERT_TRUE(pipe.has_value());
  ASSERT_TRUE(io::makeNonBlocking(pipe->readEnd.get()));
  ASSERT_TRUE(io::writeAll(pipe->writeEnd.get(), "two "));
  ASSERT_TRUE(io::writeAll(pipe->writeEnd.get(), "writes"));
  std::string read;
  const auto take = [&](const char* bytes, std::size_t size) { read.append(bytes, size); };
  EXPECT_EQ(io::drain(pipe->readEnd.get(), take), io::Drained::kOpen);
  EXPECT_EQ(read, "two writes");
  pipe->writeEnd.reset();
  EXPECT_EQ(io::drain(pipe->readEnd.get(), take), io::Drained::kClosed);
}

// In a child, where failing is set: opens descriptors up to 20, closes
// those from 10 on, and exits 0 when just those are closed.
int closeFromTenIn(bool failing) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (failing && !failSyscall(SYS_close_range, ENOSYS)) {
      _exit(3);
    }
    for (int fd = 3; fd <= 20; ++fd) {
      if (!isOpen(fd) && dup2(STDERR_FILENO, fd) != fd) {
        _exit(4);
      }
    }
    if (!io::closeFrom(10)) {
      _exit(5);
    }
    for (int fd = 3; fd <= 20; ++fd) {
      if (isOpen(fd) != (fd < 10)) {
        _exit(6);
      }
    }
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(ClosingDescriptors, ClosesThoseFromTheFirstOn) { EXPECT_EQ(closeFromTenIn(false), 0); }

TEST(ClosingDescriptors, ClosesThemOneByOneWhereTheKernelHasNoCloseRange) {
  EXPECT_EQ(closeFromTenIn(true), 0);
}

}  // namespace
