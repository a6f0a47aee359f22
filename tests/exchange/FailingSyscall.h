#ifndef MAXPQ_TESTS_EXCHANGE_FAILING_SYSCALL_H_
#define MAXPQ_TESTS_EXCHANGE_FAILING_SYSCALL_H_

#include <cstdint>
#include <optional>

// One argument of a system call, as a filter matches it: its index, and the
// value of its low 32 bits.
struct ArgumentIs {
  int index;
  std::uint32_t value;
};

// Makes the system call numbered call fail with error from now on, in this
// process and every process it starts, through a seccomp filter; false when
// the filter cannot be set. Given only, only the calls with that argument
// fail: those that set one resource's limit, say, while a sanitizer's
// runtime sets others as it starts. Every other call goes through.
bool failSyscall(long call, int error, std::optional<ArgumentIs> only = std::nullopt);

#endif  // MAXPQ_TESTS_EXCHANGE_FAILING_SYSCALL_H_
