// The queue server where a system call it makes fails, on a queue that
// crashes: a session whose process cannot be set up or watched ends as broken
// off, never as a time-out or as the queue's own end; one the kernel cannot
// do quickly is done the slow way, and the crash is seen as it is.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "Grading.h"
#include "QueueServer.h"
#include "RemoteQueue.h"
#include "selftest/FaultyQueue.h"

namespace {

struct Failure {
  const char* name;
  std::string call;  // As failing_exec takes it.
  int error;
  Ending ending;  // How a session of the crashing queue ends.
};

void PrintTo(const Failure& failure, std::ostream* out) { *out << failure.name; }

class FailingCall : public ::testing::TestWithParam<Failure> {};

TEST_P(FailingCall, EndsTheSessionAsItShould) {
  const Failure& failure = GetParam();
  setenv(kFaultVariable, std::to_string(static_cast<int>(Fault::kPopNullHeadOnEmpty)).c_str(), 1);
  QueueServer server(
      {FAILING_EXEC_PATH, failure.call, std::to_string(failure.error), FAULTY_QUEUE_SERVER_PATH});
  ASSERT_EQ(server.failedToStart(), std::nullopt);
  RemoteQueue queue(server, GradingOptions{}.unitLimits);
  // The second pop() finds the queue empty, and crashes.
  queue.requestBatch({{Operation::kPush, 4, 0, false},
                      {Operation::kPop, 0, 0, false},
                      {Operation::kPop, 0, 0, false}});
  queue.requestClose();
  EXPECT_THROW(queue.answers(), QueueEnded);
  unsetenv(kFaultVariable);
  EXPECT_EQ(queue.outcome().ending, failure.ending);
}

const Failure kFailures[] = {
    // The server could not see the process end, were it to go on.
    {"ProcessCannotBeWatched", std::to_string(SYS_pidfd_open), EMFILE, Ending::kBrokeOff},
    // The session's process could not be held to its CPU time,
    {"CpuTimerCannotBeSet", std::to_string(SYS_setitimer), EINVAL, Ending::kBrokeOff},
    // nor to its limits (a sanitizer's runtime sets others as it starts),
    {"LimitsCannotBeSet", std::to_string(SYS_prlimit64) + ":1=" + std::to_string(RLIMIT_CPU), EPERM,
     Ending::kBrokeOff},
    // nor given its output pipe.
    {"OutputCannotBePlaced", std::to_string(SYS_dup2), EBADF, Ending::kBrokeOff},
    // A process that cannot tell that its server is still its parent takes
    // the server for gone.
    {"ParentCannotBeTold", std::to_string(SYS_getppid), EPERM, Ending::kBrokeOff},
    // Linux before 5.9: descriptors are closed one by one.
    {"NoCloseRange", std::to_string(SYS_close_range), ENOSYS, Ending::kCrashed},
};

INSTANTIATE_TEST_SUITE_P(Failures, FailingCall, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
