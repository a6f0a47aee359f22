// A queue that brings setitimer() and setrlimit() of its own, which do
// nothing, is still held to its CPU limit: the server sets its timer and its
// limits through the kernel, not through the functions the queue replaced.
// The clock is an hour, so that only the CPU limit can end the queue's
// endless push(), however loaded the machine: a queue that nothing holds is
// ended by the test's own timeout.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Grading.h"
#include "Limits.h"
#include "QueueServer.h"
#include "RemoteQueue.h"
#include "selftest/FaultyQueue.h"

namespace {

// The CPU time of this process's children that have ended and been waited for.
long long childrenCpuMilliseconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  const auto milliseconds = [](const timeval& time) {
    return static_cast<long long>(time.tv_sec) * 1000 + time.tv_usec / 1000;
  };
  return milliseconds(usage.ru_utime) + milliseconds(usage.ru_stime);
}

struct Spin {
  const char* name;
  Fault fault;
  // The CPU time the session may have spent, at most: the profiling timer
  // stops it at the limit, the resource limit a second later.
  long long mostCpuMilliseconds;
};

void PrintTo(const Spin& spin, std::ostream* out) { *out << spin.name; }

class HeldLimits : public ::testing::TestWithParam<Spin> {};

TEST_P(HeldLimits, StopTheQueueAtItsCpuLimit) {
  const Spin& spin = GetParam();
  const long long cpuBefore = childrenCpuMilliseconds();
  std::optional<Outcome> outcome;
  {
    setenv(kFaultVariable, std::to_string(static_cast<int>(spin.fault)).c_str(), 1);
    QueueServer server({LIFTED_LIMITS_QUEUE_SERVER_PATH});
    ASSERT_EQ(server.failedToStart(), std::nullopt);
    Limits limits = GradingOptions{}.unitLimits;
    limits.wallMilliseconds = 60 * 60 * 1000;
    RemoteQueue queue(server, limits);
    // The fault spins in a push() onto 500 values; kPushHangs in the first.
    std::vector<Call> pushes(501, {Operation::kPush, 1, 0, false});
    queue.requestBatch(pushes);
    EXPECT_THROW(queue.answers(), QueueEnded);
    unsetenv(kFaultVariable);
    outcome = queue.outcome();
  }
  EXPECT_EQ(outcome->ending, Ending::kTimedOut);
  EXPECT_EQ(outcome->limit, std::to_string(limits::kUnitCpuMilliseconds / 1000) + " s");
  EXPECT_LT(childrenCpuMilliseconds() - cpuBefore, spin.mostCpuMilliseconds);
}

const Spin kSpins[] = {
    // Stopped by the profiling timer.
    {"PushHangs", Fault::kPushHangs, limits::kUnitCpuMilliseconds + 500},
    // Stopped by the resource limit: SIGPROF is ignored.
    {"IgnoresSigprof", Fault::kSpinsIgnoringSigprof, limits::kUnitCpuMilliseconds + 2500},
};

INSTANTIATE_TEST_SUITE_P(Spins, HeldLimits, ::testing::ValuesIn(kSpins),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
