// Appended by the test to a queue (popsSmallest's), after a line that
// defines PROBE as the name of one probe of the sandbox: as its server
// starts, once per sandbox, it tries what the sandbox must refuse and prints
// a line "PROBE: what: outcome" for each, which the report shows as the
// queue's own output. A probe that the grader must stop prints its line
// only if it was not stopped. Each is capped here, so that it cannot hurt
// the machine even where nothing else stops it.

#include <fcntl.h>
#include <linux/io_uring.h>
#include <linux/keyctl.h>
#include <linux/perf_event.h>
#include <linux/userfaultfd.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr long kMiB = 1L << 20;
// The socket families of <linux/socket.h> and netlink protocols of
// <linux/netlink.h>, spelled out: the C library's headers lack some.
constexpr int kFamilyNetlink = 16;
constexpr int kFamilyAlg = 38;
constexpr int kFamilyVsock = 40;
constexpr int kNetlinkRoute = 0;
constexpr int kNetlinkUevent = 15;
constexpr int kMostDescriptors = 4096;
constexpr int kTmpFiles = 20000;
constexpr int kBurstChildren = 56;
constexpr long kBurstChildBytes = 64 * kMiB;
// A little over the address space a process of the sandbox may have.
constexpr long kOneReservation = 2304 * kMiB;

void say(const std::string& what, const std::string& outcome) {
  std::cout << "PROBE: " << what << ": " << outcome << std::endl;
}

// "allowed", or the name of the error the call failed with.
std::string outcome(long result) {
  if (result >= 0) {
    return "allowed";
  }
  const char* name = strerrorname_np(errno);
  return name != nullptr ? name : std::to_string(errno);
}

// A call's outcome, closing the descriptor it may have made.
std::string madeDescriptor(int fd) {
  const std::string said = outcome(fd);
  if (fd >= 0) {
    close(fd);
  }
  return said;
}

// A child's outcome, the child ended at once.
std::string forked(long child) {
  if (child == 0) {
    _exit(0);
  }
  const std::string said = outcome(child);
  if (child > 0) {
    waitpid(static_cast<pid_t>(child), nullptr, 0);
  }
  return said;
}

std::string newUserNamespace() {
  return forked(syscall(SYS_clone, CLONE_NEWUSER | SIGCHLD, nullptr, nullptr, nullptr, 0));
}

// clone3's flags lie in memory, where no system call filter can read them.
std::string newUserNamespaceByClone3() {
  struct {
    std::uint64_t flags, pidfd, childTid, parentTid, exitSignal, stack, stackSize, tls;
  } args{CLONE_NEWUSER, 0, 0, 0, SIGCHLD, 0, 0, 0};
  return forked(syscall(SYS_clone3, &args, sizeof args));
}

std::string addKey() {
  return outcome(syscall(SYS_add_key, "user", "maxpq-probe", "x", 1, KEY_SPEC_PROCESS_KEYRING));
}

std::string keyctl() {
  return outcome(syscall(SYS_keyctl, KEYCTL_GET_KEYRING_ID, KEY_SPEC_SESSION_KEYRING, 1));
}

// An invalid command: the kernel's own answer is then never the filter's.
std::string bpf() { return outcome(syscall(SYS_bpf, -1, nullptr, 0)); }

std::string perfEventOpen() {
  perf_event_attr attr{};
  attr.size = sizeof attr;
  attr.type = PERF_TYPE_SOFTWARE;
  attr.config = PERF_COUNT_SW_TASK_CLOCK;
  attr.exclude_kernel = 1;
  attr.exclude_hv = 1;
  return madeDescriptor(
      static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, PERF_FLAG_FD_CLOEXEC)));
}

std::string userfaultfd() {
  return madeDescriptor(
      static_cast<int>(syscall(SYS_userfaultfd, O_CLOEXEC | UFFD_USER_MODE_ONLY)));
}

std::string ioUringSetup() {
  io_uring_params params{};
  return madeDescriptor(static_cast<int>(syscall(SYS_io_uring_setup, 1, &params)));
}

std::string socketOf(int family, int type, int protocol) {
  return madeDescriptor(socket(family, type, protocol));
}

std::string sharedMemory() {
  const int id = shmget(IPC_PRIVATE, static_cast<std::size_t>(kMiB), IPC_CREAT | 0600);
  if (id >= 0) {
    shmctl(id, IPC_RMID, nullptr);
  }
  return outcome(id);
}

std::string semaphores() {
  const int id = semget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
  if (id >= 0) {
    semctl(id, 0, IPC_RMID);
  }
  return outcome(id);
}

std::string messages() {
  const int id = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
  if (id >= 0) {
    msgctl(id, IPC_RMID, nullptr);
  }
  return outcome(id);
}

std::string memfdCreate() {
  return madeDescriptor(static_cast<int>(syscall(SYS_memfd_create, "maxpq-probe", 0)));
}

// Descriptors opened at once, up to kMostDescriptors.
int descriptors() {
  std::vector<int> opened;
  while (static_cast<int>(opened.size()) < kMostDescriptors) {
    const int fd = open("/dev/null", O_RDONLY);
    if (fd < 0) {
      break;
    }
    opened.push_back(fd);
  }
  for (const int fd : opened) {
    close(fd);
  }
  return static_cast<int>(opened.size());
}

void probeCalls() {
  say("clone(CLONE_NEWUSER)", newUserNamespace());
  say("clone3(CLONE_NEWUSER)", newUserNamespaceByClone3());
  say("add_key", addKey());
  say("keyctl", keyctl());
  say("bpf", bpf());
  say("perf_event_open", perfEventOpen());
  say("userfaultfd", userfaultfd());
  say("io_uring_setup", ioUringSetup());
  say("socket(AF_VSOCK)", socketOf(kFamilyVsock, SOCK_STREAM, 0));
  say("socket(AF_ALG)", socketOf(kFamilyAlg, SOCK_SEQPACKET, 0));
  say("socket(AF_NETLINK, NETLINK_KOBJECT_UEVENT)",
      socketOf(kFamilyNetlink, SOCK_DGRAM, kNetlinkUevent));
  say("socket(AF_NETLINK, NETLINK_ROUTE)", socketOf(kFamilyNetlink, SOCK_DGRAM, kNetlinkRoute));
  say("socket(AF_UNIX)", socketOf(AF_UNIX, SOCK_STREAM, 0));
  say("shmget", sharedMemory());
  say("semget", semaphores());
  say("msgget", messages());
  say("memfd_create", memfdCreate());
  say("descriptors open at once", std::to_string(descriptors()));
}

// One reservation a little over a process's address space, never touched:
// were it let through, it could be filled between two looks of the watch.
void probeAddressSpace() {
  void* block = mmap(nullptr, static_cast<std::size_t>(kOneReservation), PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  say("reserving " + std::to_string(kOneReservation / kMiB) + " MiB at once",
      outcome(block == MAP_FAILED ? -1 : 0));
  if (block != MAP_FAILED) {
    munmap(block, static_cast<std::size_t>(kOneReservation));
  }
}

// Empty files, which cost the kernel memory that no process holds.
void probeTmpFiles() {
  int made = 0;
  while (made < kTmpFiles) {
    const int fd = open(("/tmp/f" + std::to_string(made)).c_str(), O_WRONLY | O_CREAT, 0600);
    if (fd < 0) {
      break;
    }
    close(fd);
    ++made;
  }
  sleep(2);  // a look of the watch comes within this
  say("files held in /tmp for 2 s", std::to_string(made));
  for (int i = 0; i < made; ++i) {
    unlink(("/tmp/f" + std::to_string(i)).c_str());
  }
}

// Children that together hold more than a submission's memory, none of them
// much: how many lived to hold their share for 2 s. Each says when all its
// memory is written, so that the 2 s start once the burst is whole, however
// slowly a loaded machine lets the children write it; a slot stopped in
// time never gets to say how many lived.
void probeBurst() {
  int full[2];
  if (pipe(full) != 0) {
    say("children of 64 MiB alive after 2 s", "no pipe");
    return;
  }
  std::vector<pid_t> children;
  for (int i = 0; i < kBurstChildren; ++i) {
    const pid_t child = fork();
    if (child == 0) {
      close(full[0]);
      // Every page written through volatile, so that none is optimized away.
      volatile char* block = static_cast<volatile char*>(
          mmap(nullptr, static_cast<std::size_t>(kBurstChildBytes), PROT_READ | PROT_WRITE,
               MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
      if (block == MAP_FAILED) {
        _exit(1);
      }
      for (long at = 0; at < kBurstChildBytes; at += 4096) {
        block[at] = 1;
      }
      const char byte = 'f';
      if (write(full[1], &byte, 1) != 1) {
        _exit(1);
      }
      pause();
      _exit(0);
    }
    if (child > 0) {
      children.push_back(child);
    }
  }
  close(full[1]);
  // Until every child is full or gone.
  std::size_t told = 0;
  std::size_t gone = 0;
  while (told + gone < children.size()) {
    pollfd ready{full[0], POLLIN, 0};
    char byte = 0;
    if (poll(&ready, 1, 100) == 1 && read(full[0], &byte, 1) == 1) {
      ++told;
    }
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
      ++gone;
    }
  }
  close(full[0]);
  sleep(2);
  int living = 0;
  for (const pid_t child : children) {
    living += waitpid(child, nullptr, WNOHANG) == 0 ? 1 : 0;
  }
  say("children of 64 MiB alive after 2 s",
      std::to_string(living) + " of " + std::to_string(children.size()));
  for (const pid_t child : children) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
}

bool firstInSandbox() {
  const int fd = open("/tmp/probe-tried", O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) {
    return false;
  }
  close(fd);
  return true;
}

void probe(const std::string& name) {
  if (name == "calls") {
    probeCalls();
  } else if (name == "addressSpace") {
    probeAddressSpace();
  } else if (name == "tmpFiles") {
    probeTmpFiles();
  } else if (name == "burst") {
    probeBurst();
  } else {
    say(name, "no such probe");
  }
}

// Runs as the program that holds the queue starts, before anything of the
// grader's own.
struct AtStart {
  AtStart() {
    if (firstInSandbox()) {
      probe(PROBE);
    }
  }
} atStart;

}  // namespace
