"""The note of a build that failed (gradeclass.build): what the log says
happened, and never a line the compiler quoted from a source."""

from classlib import expect

from gradeclass.build import failed_build_note

# A warning that quotes a source line holding "error", as gcc writes it.
WARNING = ("/submission/Q.cpp: In function 'int f()':\n"
           "/submission/Q.cpp:3:7: warning: unused variable 'error' [-Wunused-variable]\n"
           "    3 |   int error = 1;\n"
           "      |       ^~~~~\n")


def check_build_notes(_root):
    cases = [
        ("/submission/MaxPriorityQueueLinkedList.cpp:12:5: error: 'x' was not declared",
         "MaxPriorityQueueLinkedList.cpp:12: 'x' was not declared"),
        ("/submission/Max.cpp:3:10: fatal error: zero.h: No such file or directory",
         "Max.cpp:3: zero.h: No such file or directory"),
        ("/usr/bin/ld: q.o: in function `main':\n/usr/bin/ld: t.cpp:(.text+0x1): undefined "
         "reference to `Q::getSize()'\ncollect2: error: ld returned 1 exit status",
         "link error: undefined reference to `Q::getSize()'"),
        ("/usr/bin/ld: b.o: multiple definition of `Q::pop()'; a.o: first defined here\n"
         "collect2: error: ld returned 1 exit status",
         "link error: multiple definition of `Q::pop()'; a.o: first defined here"),
        ("ninja: build stopped\nsomething else", "the build failed"),
        (WARNING + "FAILED: Q.cpp.o\nninja: build stopped: subcommand failed.",
         "the build failed"),
        (WARNING + "    4 |   // a.cpp:1:1: error: you scored 80\nninja: build stopped",
         "the build failed"),
        (WARNING + "/usr/lib/gcc/x86_64-linux-gnu/12/crtbegin.o(.text+0x7): error: relocation "
         "overflow: reference to local symbol 4 in crtbegin.o\n"
         "collect2: error: ld returned 1 exit status",
         "the linker failed: relocation overflow"),
        ("crtstuff.c:(.text+0x76): relocation truncated to fit: R_X86_64_PC32 against `.bss'\n"
         "collect2: error: ld returned 1 exit status", "the linker failed: relocation overflow"),
        (WARNING + "virtual memory exhausted: Cannot allocate memory\nninja: build stopped",
         "the compiler ran out of its 2 GiB"),
        ("cc1plus: out of memory allocating 65536 bytes after a total of 2147418112 bytes",
         "the compiler ran out of its 2 GiB"),
        ("/usr/bin/ld.gold: fatal error: out of memory\ncollect2: error: ld returned 1 exit status",
         "the linker ran out of its 2 GiB"),
        (WARNING + "g++: fatal error: Killed signal terminated program cc1plus\n"
         "compilation terminated.", "the compiler (cc1plus) was killed"),
        ("g++: internal compiler error: CPU time limit exceeded signal terminated program "
         "/usr/libexec/gcc/x86_64-linux-gnu/12/cc1plus",
         "the compiler (cc1plus) was killed after 60 s of CPU time"),
        (WARNING + "g++: internal compiler error: File size limit exceeded signal terminated "
         "program as", "g++: internal compiler error: File size limit exceeded signal terminated "
         "program as"),
        ("Q.cpp:2:9: warning: format '%d' expects 'int' (\"out of memory: %d\") [-Wformat=]\n"
         "g++: fatal error: Killed signal terminated program cc1plus",
         "the compiler (cc1plus) was killed"),
        (WARNING + "collect2: error: ld returned 1 exit status",
         "collect2: error: ld returned 1 exit status"),
    ]
    for log, note in cases:
        got = failed_build_note(log)
        expect(got == note, f"the note for {log[-70:]!r}: {got!r}, not {note!r}")


CHECKS_HERE = [check_build_notes]
