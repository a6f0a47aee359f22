#include "SessionProcess.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <typeinfo>

#include "AllocationCounter.h"
#include "GradedQueue.h"
#include "Pipes.h"

namespace {

using exchange::End;
using exchange::Message;
using exchange::Operation;

void copyInto(char* to, const std::string& text) {
  const std::size_t size = std::min<std::size_t>(text.size(), exchange::kLongestText);
  std::memcpy(to, text.data(), size);
  to[size] = '\0';
}

// A type's name as the source would write it: "std::out_of_range", "int".
std::string readableTypeName(const char* mangled) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && demangled != nullptr ? demangled : mangled;
  std::free(demangled);
  // The standard library's inline namespaces are its own business, and its
  // string has a name of its own.
  for (const char* inner : {"std::__1::", "std::__cxx11::"}) {
    for (std::size_t at; (at = name.find(inner)) != std::string::npos;) {
      name.replace(at, std::strlen(inner), "std::");
    }
  }
  const char* const longString =
      "std::basic_string<char, std::char_traits<char>, std::allocator<char> >";
  for (std::size_t at; (at = name.find(longString)) != std::string::npos;) {
    name.replace(at, std::strlen(longString), "std::string");
  }
  return name;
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

// The limits and the timer are set through the kernel itself, never through
// the C library's setrlimit() or setitimer(): the queue is linked into this
// program, and a function of its own by either name would take their place.
// Each limit is a hard one, which the queue's process cannot raise again.
struct KernelLimit {
  std::uint64_t soft;
  std::uint64_t hard;
};

bool setLimit(int resource, rlim_t soft, rlim_t hard) {
  const KernelLimit limit{soft, hard};
  return syscall(SYS_prlimit64, 0, resource, &limit, nullptr) == 0;
}

bool startCpuTimer(const itimerval& expiry) {
  return syscall(SYS_setitimer, ITIMER_PROF, &expiry, nullptr) == 0;
}

// True once the process is held to its limits.
bool applyLimits(const SessionLimits& limits) {
  // The profiling timer stops the process at its CPU limit to the
  // millisecond; the resource limit, a second or two later, stops one whose
  // queue ignores SIGPROF, and then SIGXCPU.
  const itimerval cpuTime{{0, 0},
                          {static_cast<time_t>(limits.cpuMilliseconds / 1000),
                           static_cast<suseconds_t>(limits.cpuMilliseconds % 1000 * 1000)}};
  const auto seconds = static_cast<rlim_t>((limits.cpuMilliseconds + 999) / 1000);
  if (!startCpuTimer(cpuTime) || !setLimit(RLIMIT_CPU, seconds + 1, seconds + 2) ||
      !setLimit(RLIMIT_CORE, 0, 0)) {
    return false;
  }
  // The allocation counter stops operator new at the limit with a
  // std::bad_alloc the process can report; the address-space limit, with
  // room to spare, stops what operator new does not see. Where /proc cannot
  // be read, the counter alone holds the queue to its memory.
  if (const rlim_t mapped = mappedBytes()) {
    const rlim_t most = mapped + limits.memoryBytes + (rlim_t{256} << 20);
    if (!setLimit(RLIMIT_AS, most, most)) {
      return false;
    }
  }
  limitFurtherAllocations(limits.memoryBytes);
  return true;
}

// A sanitizer's handlers would turn the queue's crash into a report of their
// own and an abort; the process dies of the signal itself.
bool restoreDefaultSignals() {
  for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS, SIGXCPU, SIGPROF,
                     SIGPIPE, SIGTERM, SIGINT}) {
    if (std::signal(signal, SIG_DFL) == SIG_ERR) {
      return false;
    }
  }
  sigset_t none;
  sigemptyset(&none);
  return sigprocmask(SIG_SETMASK, &none, nullptr) == 0;
}

// Keeps only standard output and error (the output pipe) and the pipes to the
// server: the server's requests and replies are none of the queue's business.
bool keepOnly(int output, int wake, int done) {
  if (dup2(output, STDOUT_FILENO) != STDOUT_FILENO ||
      dup2(output, STDERR_FILENO) != STDERR_FILENO) {
    return false;
  }
  int keep[] = {STDOUT_FILENO, STDERR_FILENO, wake, done};
  std::sort(std::begin(keep), std::end(keep));
  unsigned from = 0;
  for (int fd : keep) {
    if (static_cast<unsigned>(fd) > from && !io::closeRange(from, static_cast<unsigned>(fd) - 1)) {
      return false;
    }
    from = static_cast<unsigned>(fd) + 1;
  }
  if (!io::closeFrom(from)) {
    return false;
  }
  // A queue that reads standard input finds it empty.
  io::Descriptor nothing(open("/dev/null", O_RDONLY));
  return nothing.isOpen() && dup2(nothing.get(), STDIN_FILENO) == STDIN_FILENO;
}

SessionRecord* current = nullptr;

// Runs when the queue calls exit(): the status is kept, and nothing else of
// the program's exit (its streams, its handlers) runs.
void recordExit(int status, void*) {
  current->ended = true;
  current->end = End::kExit;
  // The kernel keeps the low byte of an exit status: exit(-1) is 255.
  current->detail = status & 0xff;
  _exit(status);
}

void flushOutput() {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
}

void tellServer(int done) {
  flushOutput();
  const char byte = 'd';
  while (write(done, &byte, 1) < 0 && errno == EINTR) {
  }
}

bool awaitRequest(int wake) {
  char byte = 0;
  for (;;) {
    const ssize_t got = read(wake, &byte, 1);
    if (got == 1) {
      return true;
    }
    if (got == 0 || errno != EINTR) {
      return false;  // The server is gone.
    }
  }
}

void runBatch(SessionRecord& record, Step& step, std::int64_t& count) {
  step.begun = step.answered = 0;
  const std::uint32_t first = std::min(step.first, exchange::kLongestBatch);
  const std::uint32_t end =
      std::min(first + std::min(step.count, exchange::kLongestBatch), exchange::kLongestBatch);
  for (std::uint32_t i = first; i < end; ++i) {
    const Operation operation = record.operations[i];
    ++step.begun;
    const std::int32_t answer = askQueue(operation, record.arguments[i]);
    record.answers[i] = answer;
    ++step.answered;
    const bool stop = exchange::stopsAfter(step.stop, operation, answer, count);
    count = exchange::countAfter(count, operation, answer);
    if (stop) {
      return;
    }
  }
}

// Carries out the steps handed over, then waits for more, until the queue is
// destroyed; an exception that escapes the queue ends it.
void serve(SessionRecord& record, int wake, int done) {
  const long long liveBefore = liveAllocations();
  std::int64_t count = 0;  // For kGetSizeIsCount.
  do {
    // Counted once: after the last step's notice the server may hand over
    // the next steps, which wait for the wake.
    const std::uint32_t steps = std::min(record.steps, exchange::kStepsAtOnce);
    for (std::uint32_t s = 0; s < steps; ++s) {
      Step& step = record.step[s];
      switch (step.request) {
        case Message::kOpen:
          createQueue();
          break;
        case Message::kBatch:
          runBatch(record, step, count);
          break;
        case Message::kSeeks:
          step.pushSeeks = queuePushSeeks();
          step.popSeeks = queuePopSeeks();
          break;
        case Message::kClose:
          destroyQueue();
          record.leaked = liveAllocations() - liveBefore;
          record.end = End::kClosed;
          record.ended = true;
          step.finished = true;
          // Said before the process ends, which takes a while of its own.
          tellServer(done);
          return;
        default:
          return;  // Not a request of ours: the server sees the process end.
      }
      // Each step is told of as it is finished: its reply need not wait for
      // a later one that may never end.
      step.finished = true;
      tellServer(done);
    }
  } while (awaitRequest(wake));
}

}  // namespace

void runSession(SessionRecord& record, const SessionLimits& limits, pid_t server, int wake,
                int done, int output) {
  // A session outlives no server, even one that ended before the signal was
  // asked for; and its processes are one group, which the server can end
  // together. A process that cannot be set up so, or held to its limits,
  // runs no queue.
  current = &record;
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != server || setpgid(0, 0) != 0 ||
      !keepOnly(output, wake, done) || !restoreDefaultSignals() || !applyLimits(limits) ||
      on_exit(recordExit, nullptr) != 0) {
    record.end = End::kBroken;
    record.ended = true;
    _exit(1);
  }
  record.ended = false;
  try {
    serve(record, wake, done);
  } catch (const std::bad_alloc&) {
    record.end = End::kOutOfMemory;
    record.ended = true;
  } catch (const std::exception& e) {
    record.end = End::kThrewStd;
    copyInto(record.type, readableTypeName(typeid(e).name()));
    copyInto(record.what, e.what());
    record.ended = true;
  } catch (...) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    record.end = End::kThrew;
    copyInto(record.type, readableTypeName(type != nullptr ? type->name() : "an unknown type"));
    record.what[0] = '\0';
    record.ended = true;
  }
  flushOutput();
  _exit(0);
}
