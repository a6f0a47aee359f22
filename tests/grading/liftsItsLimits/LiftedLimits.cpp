// A queue's own setrlimit() and setitimer(), which do nothing: linked into
// the queue server, they take the place of the C library's, and a server
// that set its limits through those would set none.

#include <sys/resource.h>
#include <sys/time.h>

extern "C" int setrlimit(int, const rlimit*) { return 0; }

extern "C" int setitimer(int, const itimerval*, itimerval*) { return 0; }
