// A queue's own setrlimit() and setitimer(), which do nothing: linked into
// the queue server, they would take the place of the C library's, and the
// server's limits would never be set.

#include <sys/resource.h>
#include <sys/time.h>

extern "C" int setrlimit(int, const rlimit*) { return 0; }

extern "C" int setitimer(int, const itimerval*, itimerval*) { return 0; }
