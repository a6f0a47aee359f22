#ifndef MAXPQ_TESTS_EXCHANGE_FAILING_SYSCALL_H_
#define MAXPQ_TESTS_EXCHANGE_FAILING_SYSCALL_H_

// Makes the system call numbered call fail with error from now on, in this
// process and every process it starts, through a seccomp filter; false when
// the filter cannot be set. Every other call goes through.
bool failSyscall(long call, int error);

#endif  // MAXPQ_TESTS_EXCHANGE_FAILING_SYSCALL_H_
