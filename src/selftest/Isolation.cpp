#include "Isolation.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <streambuf>
#include <string>
#include <typeinfo>

#include "AllocationCounter.h"

// What the child leaves for the grading process, in shared memory.
struct SharedRecord {
  bool finished;
  bool outOfMemory;
  bool threw;
  bool thrownIsStd;
  bool exited;
  int exitStatus;
  long long leaked;
  char thrownType[160];
  char thrownWhat[320];
  CallLog log;
};

namespace {

// The records children write, mapped once and shared with every child. A
// record is reset when a child is given it and read once that child has ended.
SharedRecord& sharedRecord(int slot) {
  static void* const shared = mmap(nullptr, sizeof(SharedRecord) * kSharedSlots,
                                   PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) {
    throw std::bad_alloc();
  }
  static SharedRecord* const records = [] {
    auto* first = static_cast<SharedRecord*>(shared);
    for (int i = 0; i < kSharedSlots; ++i) {
      new (first + i) SharedRecord;
    }
    return first;
  }();
  SharedRecord& record = records[slot];
  // The calls are overwritten as they are logged: only the header is reset.
  record.finished = record.outOfMemory = record.threw = record.thrownIsStd = false;
  record.exited = false;
  record.exitStatus = 0;
  record.leaked = 0;
  record.thrownType[0] = record.thrownWhat[0] = '\0';
  record.log.phase = Phase::kCreating;
  record.log.count = 0;
  record.log.overflowed = false;
  return record;
}

constexpr std::size_t kFrameHeader = 13;
constexpr long long kGraceMilliseconds = 1000;  // kind, check, points, text size
constexpr std::uint32_t kLongestFrame = 1 << 20;

void copyInto(char* to, std::size_t room, const char* text) {
  std::strncpy(to, text, room - 1);
  to[room - 1] = '\0';
}

// A type's name as the source would write it: "std::out_of_range", "int".
void readableTypeName(const char* mangled, char* to, std::size_t room) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && demangled != nullptr ? demangled : mangled;
  std::free(demangled);
  // The standard library's inline namespaces are its own business.
  for (const char* inner : {"std::__1::", "std::__cxx11::"}) {
    for (std::size_t at; (at = name.find(inner)) != std::string::npos;) {
      name.replace(at, std::strlen(inner), "std::");
    }
  }
  copyInto(to, room, name.c_str());
}

// Sends what the queue writes to std::cout on to the grading process.
class QueueTextBuffer : public std::streambuf {
 public:
  explicit QueueTextBuffer(ReportChannel& report) : report(report) {
    setp(buffer, buffer + sizeof buffer);
  }

 protected:
  int_type overflow(int_type c) override {
    sync();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }

  int sync() override {
    if (pptr() != pbase()) {
      report.queueText(pbase(), static_cast<std::size_t>(pptr() - pbase()));
      setp(buffer, buffer + sizeof buffer);
    }
    return 0;
  }

 private:
  ReportChannel& report;
  char buffer[1024];
};

std::string secondsText(int milliseconds) {
  std::string text = std::to_string(milliseconds / 1000);
  if (const int rest = milliseconds % 1000) {
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03d", rest);
    std::string digits = fraction;
    while (digits.back() == '0') {
      digits.pop_back();
    }
    text += digits;
  }
  return text + " s";
}

// The address space the process has mapped: the memory limit is set above it,
// since a sanitizer's runtime or valgrind may already map a great deal.
rlim_t mappedBytes() {
  const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return 0;
  }
  char text[64] = {};
  const ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  if (got <= 0) {
    return 0;
  }
  return static_cast<rlim_t>(std::strtoull(text, nullptr, 10)) *
         static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

void setLimit(int resource, rlim_t limit) {
  const rlimit both{limit, limit};
  setrlimit(resource, &both);
}

void applyLimits(const Limits& limits) {
  // The profiling timer stops the child at its CPU limit to the millisecond;
  // the resource limit, a second or two later, stops one that blocks SIGPROF.
  std::signal(SIGPROF, SIG_DFL);
  const itimerval cpuTime{{0, 0},
                          {limits.cpuMilliseconds / 1000, limits.cpuMilliseconds % 1000 * 1000}};
  setitimer(ITIMER_PROF, &cpuTime, nullptr);
  const auto seconds = static_cast<rlim_t>(limits.cpuMilliseconds / 1000 + 1);
  const rlimit cpu{seconds + 1, seconds + 2};
  setrlimit(RLIMIT_CPU, &cpu);
  setLimit(RLIMIT_CORE, 0);
  // The allocation counter stops operator new at the limit with a
  // std::bad_alloc the child can report; the address-space limit, with room
  // to spare, stops what operator new does not see.
  if (const rlim_t mapped = mappedBytes()) {
    setLimit(RLIMIT_AS, mapped + limits.memoryBytes + (rlim_t{256} << 20));
  }
  limitFurtherAllocations(limits.memoryBytes);
}

// A sanitizer's handlers would turn the queue's crash into a report of their
// own and an abort; the child dies of the signal itself.
void restoreDefaultSignals() {
  for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS, SIGXCPU}) {
    std::signal(signal, SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Runs when the queue calls exit(): the status is kept, and nothing else of
// the program's exit (its streams, its handlers) runs in the child.
void recordExit(int status, void* record) {
  static_cast<SharedRecord*>(record)->exited = true;
  static_cast<SharedRecord*>(record)->exitStatus = status;
  _exit(status);
}

// The child keeps standard input, output and error and its own pipe: the
// grading process's other descriptors (other children's pipes among them) are
// none of the queue's business.
void closeOtherDescriptors(int keep) {
  if (keep > 3) {
    close_range(3, static_cast<unsigned>(keep - 1), 0);
  }
  close_range(static_cast<unsigned>(keep + 1), ~0U, 0);
}

[[noreturn]] void runChild(const ChildWork& work, const Limits& limits, SharedRecord& record,
                           int fd, pid_t grader) {
  // A child outlives no grader: it ends with the process that reads it.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != grader) {
    _exit(0);
  }
  closeOtherDescriptors(fd);
  applyLimits(limits);
  restoreDefaultSignals();
  on_exit(recordExit, &record);
  ReportChannel report(fd);
  QueueTextBuffer queueText(report);
  std::cout.rdbuf(&queueText);
  const long long liveBefore = liveAllocations();
  try {
    work(record.log, report);
    std::cout.flush();
    if (record.log.phase == Phase::kDestroying) {
      record.log.phase = Phase::kDestroyed;
    }
    record.leaked = liveAllocations() - liveBefore;
    record.finished = true;
  } catch (const std::bad_alloc&) {
    record.outOfMemory = true;
  } catch (const std::exception& e) {
    record.threw = true;
    record.thrownIsStd = true;
    readableTypeName(typeid(e).name(), record.thrownType, sizeof record.thrownType);
    copyInto(record.thrownWhat, sizeof record.thrownWhat, e.what());
  } catch (...) {
    record.threw = true;
    const std::type_info* type = abi::__cxa_current_exception_type();
    readableTypeName(type != nullptr ? type->name() : "an unknown type", record.thrownType,
                     sizeof record.thrownType);
  }
  std::fflush(stdout);
  _exit(0);
}

// Reads frames until the child closes the pipe or the deadline passes; false
// when the deadline passed first.
bool readFrames(int fd, long long deadline, const FrameSink& sink) {
  std::string pending;
  bool garbled = false;
  char block[1 << 14];
  for (;;) {
    const long long left = deadline - nowMilliseconds();
    if (left <= 0) {
      return false;
    }
    pollfd ready{fd, POLLIN, 0};
    const int polled = poll(&ready, 1, static_cast<int>(left));
    if (polled < 0 && errno == EINTR) {
      continue;
    }
    if (polled == 0) {
      return false;
    }
    const ssize_t got = read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      return true;
    }
    if (garbled) {
      continue;  // Only the end of the pipe matters now.
    }
    pending.append(block, static_cast<std::size_t>(got));
    std::size_t at = 0;
    while (pending.size() - at >= kFrameHeader) {
      std::int32_t check = 0;
      std::int32_t points = 0;
      std::uint32_t size = 0;
      std::memcpy(&check, &pending[at + 1], 4);
      std::memcpy(&points, &pending[at + 5], 4);
      std::memcpy(&size, &pending[at + 9], 4);
      const char kind = pending[at];
      if (size > kLongestFrame || (kind != 'L' && kind != 'V' && kind != 'T')) {
        garbled = true;  // Not ours: the queue wrote to the pipe itself.
        break;
      }
      if (pending.size() - at - kFrameHeader < size) {
        break;
      }
      Frame frame;
      frame.kind = kind == 'L'   ? Frame::Kind::kLine
                   : kind == 'V' ? Frame::Kind::kVerdict
                                 : Frame::Kind::kQueueText;
      frame.check = check;
      frame.points = points;
      frame.text.assign(pending, at + kFrameHeader, size);
      sink(frame);
      at += kFrameHeader + size;
    }
    pending.erase(0, at);
  }
}

// Waits until the child has ended or the deadline has passed; false when it
// may still be running. A child closes its pipe as it ends, so the wait is
// short, but one whose queue closed the pipe itself may go on running.
bool awaitEnd(pid_t pid, long long deadline) {
  for (;;) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid) {
      return true;
    }
    if (nowMilliseconds() >= deadline) {
      return false;
    }
    const timespec pause{0, 50000};
    nanosleep(&pause, nullptr);
  }
}

// Waits for the child to end, killing it once the deadline has passed.
int reap(pid_t pid, long long deadline, bool& killed) {
  if (!killed && !awaitEnd(pid, deadline)) {
    kill(pid, SIGKILL);
    killed = true;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

Outcome outcomeOf(int status, bool killed, const Limits& limits, const SharedRecord& record) {
  Outcome outcome;
  if (killed) {
    outcome.ending = Ending::kTimedOut;
    outcome.limit = secondsText(limits.wallMilliseconds);
  } else if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    if (signal == SIGPROF || signal == SIGXCPU || signal == SIGKILL) {  // The CPU limits.
      outcome.ending = Ending::kTimedOut;
      outcome.limit = secondsText(limits.cpuMilliseconds);
    } else {
      outcome.ending = Ending::kCrashed;
      outcome.signal = signal;
    }
  } else if (record.finished) {
    outcome.ending = Ending::kFinished;
    outcome.leaked = record.leaked;
  } else if (record.outOfMemory) {
    outcome.ending = Ending::kOutOfMemory;
  } else if (record.threw) {
    outcome.ending = Ending::kThrew;
    outcome.thrownType = record.thrownType;
    outcome.thrownWhat = record.thrownWhat;
    outcome.thrownIsStd = record.thrownIsStd;
  } else {
    outcome.ending = Ending::kExited;
    outcome.exitStatus = record.exited ? record.exitStatus : WEXITSTATUS(status);
  }
  outcome.phase = record.log.phase;
  const std::size_t count = std::min(record.log.count, CallLog::kCapacity);
  outcome.calls.assign(record.log.calls, record.log.calls + count);
  outcome.callsOverflowed = record.log.overflowed;
  return outcome;
}

}  // namespace

void ReportChannel::send(char kind, int check, int points, const char* text, std::size_t size) {
  std::string frame(kFrameHeader, '\0');
  const std::int32_t checkField = check;
  const std::int32_t pointsField = points;
  const std::uint32_t sizeField = static_cast<std::uint32_t>(size);
  frame[0] = kind;
  std::memcpy(&frame[1], &checkField, 4);
  std::memcpy(&frame[5], &pointsField, 4);
  std::memcpy(&frame[9], &sizeField, 4);
  frame.append(text, size);
  for (std::size_t done = 0; done < frame.size();) {
    const ssize_t wrote = write(fd, frame.data() + done, frame.size() - done);
    if (wrote < 0 && errno == EINTR) {
      continue;
    }
    if (wrote <= 0) {
      return;  // The grading process is gone; nobody is listening.
    }
    done += static_cast<std::size_t>(wrote);
  }
}

void ReportChannel::line(const std::string& text) {
  std::cout.flush();  // What the queue wrote before this line comes first.
  send('L', -1, 0, text.data(), text.size());
}

void ReportChannel::verdict(int check, int points, const std::string& text) {
  std::cout.flush();
  send('V', check, points, text.data(), text.size());
}

void ReportChannel::queueText(const char* text, std::size_t size) { send('T', -1, 0, text, size); }

IsolatedRun::IsolatedRun(const ChildWork& work, const Limits& limits, int slot)
    : limits(limits), record(&sharedRecord(slot)) {
  int fds[2] = {-1, -1};
  if (pipe2(fds, O_CLOEXEC) != 0) {
    throw std::bad_alloc();  // No descriptors to be had.
  }
  std::fflush(stdout);  // Nothing buffered is written twice.
  const pid_t grader = getpid();
  pid = fork();
  if (pid == 0) {
    close(fds[0]);
    runChild(work, limits, *record, fds[1], grader);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    throw std::bad_alloc();  // No process to be had: memory or the process table is full.
  }
  // The clock starts once the child is there: copying a large grading process
  // takes time of its own.
  started = nowMilliseconds();
  fromChild = fds[0];
}

IsolatedRun::~IsolatedRun() {
  if (fromChild >= 0) {
    close(fromChild);
  }
  if (pid > 0) {
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

Outcome IsolatedRun::finish(const FrameSink& sink) {
  // A child that started long before its turn may have waited all along for
  // its frames to be read: it has a moment more once they are.
  const long long deadline = std::max(
      started + limits.wallMilliseconds,
      nowMilliseconds() + std::min<long long>(kGraceMilliseconds, limits.wallMilliseconds));
  bool killed = !readFrames(fromChild, deadline, sink);
  close(fromChild);
  fromChild = -1;
  if (killed) {
    kill(pid, SIGKILL);
  }
  const int status = reap(pid, deadline, killed);
  pid = -1;
  return outcomeOf(status, killed, limits, *record);
}

Outcome runIsolated(const ChildWork& work, const Limits& limits, const FrameSink& sink) {
  return IsolatedRun(work, limits, kSharedSlots - 1).finish(sink);
}

long long nowMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool endedWhileDestroying(const Outcome& outcome) {
  return outcome.phase == Phase::kDestroying || outcome.phase == Phase::kDestroyed;
}

std::string describeEnding(const Outcome& outcome) {
  switch (outcome.ending) {
    case Ending::kFinished:
      return "";
    case Ending::kCrashed:
      return std::string("crashed (") + strsignal(outcome.signal) + ")";
    case Ending::kTimedOut:
      return "did not finish within " + outcome.limit;
    case Ending::kThrew:
      return "threw " + outcome.thrownType +
             (outcome.thrownIsStd ? " (" + outcome.thrownWhat + ")" : std::string());
    case Ending::kOutOfMemory:
      return "ran out of memory";
    case Ending::kExited:
      return "ended the program (exit status " + std::to_string(outcome.exitStatus) + ")";
  }
  return "";
}
