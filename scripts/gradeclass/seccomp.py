"""The sandbox's seccomp filter, in classic BPF: it denies the calls a build
or a queue never needs and that could reach past the sandbox, or hold memory
that no process of the sandbox shows as its own."""

import errno
import platform
import struct

# Classic BPF instructions (linux/bpf_common.h): a class, a size, a mode.
BPF_LD, BPF_JMP, BPF_RET = 0x00, 0x05, 0x06
BPF_W, BPF_ABS = 0x00, 0x20
BPF_JEQ, BPF_JGE, BPF_K = 0x10, 0x30, 0x00
LOAD_WORD = BPF_LD | BPF_W | BPF_ABS
JUMP_IF_EQUAL = BPF_JMP | BPF_JEQ | BPF_K
JUMP_IF_AT_LEAST = BPF_JMP | BPF_JGE | BPF_K
RETURN = BPF_RET | BPF_K

# struct seccomp_data (linux/seccomp.h): the call's number, its arch, then
# its arguments of 8 bytes each, whose low word comes first on x86-64.
NR_OFFSET, ARCH_OFFSET, ARGS_OFFSET = 0, 4, 16
AUDIT_ARCH_X86_64 = 0xC000003E
X32_SYSCALL_BIT = 0x40000000  # x32's calls, numbered apart: denied whole
SECCOMP_RET_ERRNO = 0x00050000
SECCOMP_RET_ALLOW = 0x7FFF0000
DENY = SECCOMP_RET_ERRNO | errno.EPERM

# x86-64's numbers (asm/unistd_64.h) of what is denied.
DENIED = {
    # the cores its slot is held to
    "sched_setaffinity": 203,
    # mount and its kin
    "mount": 165, "umount2": 166, "pivot_root": 155, "open_tree": 428, "move_mount": 429,
    "fsopen": 430, "fsconfig": 431, "fsmount": 432, "fspick": 433, "mount_setattr": 442,
    # another process's memory
    "ptrace": 101, "process_vm_readv": 310, "process_vm_writev": 311,
    # the kernel's key store
    "add_key": 248, "request_key": 249, "keyctl": 250,
    # namespaces, and what reaches into the kernel
    "unshare": 272, "setns": 308, "bpf": 321, "perf_event_open": 298, "userfaultfd": 323,
    # io_uring: a large surface of the kernel's, and a frequent way into it
    "io_uring_setup": 425, "io_uring_enter": 426, "io_uring_register": 427,
    # memory that no process holds as resident, which is all the watch
    # counts: SysV shared memory, semaphores and messages, and memory files
    "shmget": 29, "shmat": 30, "shmctl": 31, "shmdt": 67, "semget": 64, "semop": 65,
    "semctl": 66, "semtimedop": 220, "msgget": 68, "msgsnd": 69, "msgrcv": 70, "msgctl": 71,
    "memfd_create": 319, "memfd_secret": 447,
}

# socket(2), denied by its family: vsock, which no namespace keeps apart from
# the host's; the kernel's crypto sockets; and netlink but its routing
# protocol, which the C library asks for the machine's addresses.
SOCKET = 41
AF_NETLINK, AF_ALG, AF_VSOCK = 16, 38, 40
NETLINK_ROUTE = 0
DENIED_FAMILIES = {"AF_VSOCK": AF_VSOCK, "AF_ALG": AF_ALG}


def instruction(code, true_jump, false_jump, value):
    return struct.pack("HBBI", code, true_jump, false_jump, value)


def program():
    """The filter, ready for bwrap's --seccomp; None off x86-64, where the
    numbers above mean other calls."""
    if platform.machine() != "x86_64":
        return None
    code = [(LOAD_WORD, 0, 0, ARCH_OFFSET),
            (JUMP_IF_EQUAL, 1, 0, AUDIT_ARCH_X86_64),  # another arch's calls: denied
            (RETURN, 0, 0, DENY),
            (LOAD_WORD, 0, 0, NR_OFFSET),
            (JUMP_IF_AT_LEAST, 0, 1, X32_SYSCALL_BIT),
            (RETURN, 0, 0, DENY)]
    for number in DENIED.values():
        code += [(JUMP_IF_EQUAL, 0, 1, number), (RETURN, 0, 0, DENY)]
    code += socket_rules()
    code.append((RETURN, 0, 0, SECCOMP_RET_ALLOW))
    return b"".join(instruction(*op) for op in code)


def socket_rules():
    """What a call's number has been loaded for: a socket of a denied family
    is denied; anything else falls through to the instruction after these."""
    family, protocol = ARGS_OFFSET, ARGS_OFFSET + 2 * 8
    families = list(DENIED_FAMILIES.values())
    code = [(JUMP_IF_EQUAL, 0, 2 * len(families) + 5, SOCKET),
            (LOAD_WORD, 0, 0, family)]
    for number in families:
        code += [(JUMP_IF_EQUAL, 0, 1, number), (RETURN, 0, 0, DENY)]
    code += [(JUMP_IF_EQUAL, 0, 3, AF_NETLINK),
             (LOAD_WORD, 0, 0, protocol),
             (JUMP_IF_EQUAL, 1, 0, NETLINK_ROUTE),
             (RETURN, 0, 0, DENY)]
    return code
