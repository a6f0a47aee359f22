#ifndef MAXPQ_QUEUESERVER_SESSION_PROCESS_H_
#define MAXPQ_QUEUESERVER_SESSION_PROCESS_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "Exchange.h"

// A session's process: forked from the server for one fresh queue, it makes
// the calls the server hands it and leaves the answers in memory shared with
// the server, where they outlive a crash.
//
// Invariants:
//   - The server writes requests into the shared record as steps, and then
//     forks the process or writes one byte to its wake pipe; the process
//     marks each step finished and writes one byte to its done pipe as it
//     carries the step out. The server touches the steps again only once
//     every one is finished.
//   - A step is marked finished as soon as it is carried out, and a call is
//     counted as begun before the queue is asked and answered after it
//     answered: after a crash the record shows how far the process got, and
//     the call that never returned.
//   - Everything in the record is the graded code's to overwrite: the server
//     reads it as claims, and the judge judges them as such.

struct SessionLimits {
  std::uint32_t cpuMilliseconds;  // CPU time before the process is stopped.
  std::uint64_t memoryBytes;      // What operator new may hold for the queue.
};

// One request, as a step of the process's.
struct Step {
  // Written by the server.
  exchange::Message request;  // kOpen, kBatch, kSeeks or kClose.
  exchange::StopRule stop;
  std::uint32_t first;  // A batch's calls are calls[first, first + count).
  std::uint32_t count;
  // Written by the process.
  std::uint32_t begun;     // Calls of the batch begun,
  std::uint32_t answered;  // and answered.
  std::int64_t pushSeeks;
  std::int64_t popSeeks;
  bool finished;
};

struct SessionRecord {
  std::uint32_t steps;  // Handed over, in step[0, steps).
  Step step[exchange::kStepsAtOnce];
  exchange::Operation operations[exchange::kLongestBatch];
  std::int32_t arguments[exchange::kLongestBatch];
  std::int32_t answers[exchange::kLongestBatch];

  // The process's side.
  bool ended;  // The process chose its end: end, detail and the texts say which.
  exchange::End end;
  std::int32_t detail;
  std::int64_t leaked;
  char type[exchange::kLongestText + 1];
  char what[exchange::kLongestText + 1];
};

// Runs in a child of the server, with steps already handed over: carries out
// steps until the queue is destroyed. server is the server's process, as it
// was before the fork; wake and done are its pipes to the server, output the
// pipe its standard output and error go to.
[[noreturn]] void runSession(SessionRecord& record, const SessionLimits& limits, pid_t server,
                             int wake, int done, int output);

#endif  // MAXPQ_QUEUESERVER_SESSION_PROCESS_H_
