#include "exchange/FailingSyscall.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

#if defined(__x86_64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
#error "failSyscall knows the system call numbers of x86-64 and AArch64 only"
#endif

// Where the low 32 bits of an argument lie, on a little-endian machine.
std::uint32_t lowHalfOf(int argument) {
  return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 8 * argument);
}

}  // namespace

bool failSyscall(long call, int error, std::optional<ArgumentIs> only) {
  const auto number = static_cast<std::uint32_t>(call);
  // The jumps count the instructions they skip: each block below ends where
  // the next begins, and the last two are fail, then allow.
  const unsigned char checks = only ? 2 : 0;
  const auto past = [checks](int skipped) { return static_cast<unsigned char>(skipped + checks); };
  std::vector<sock_filter> program;
  // Another architecture's numbering, or another call: allowed.
  program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
  program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 0, past(3)));
  program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
  program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, number, 0, past(1)));
  if (only) {
    // Another argument: allowed.
    program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, lowHalfOf(only->index)));
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, only->value, 0, 1));
  }
  program.push_back(BPF_STMT(
      BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(error) & SECCOMP_RET_DATA)));
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}
