#ifndef MAXPQ_QUEUESERVER_SESSION_PROCESS_H_
#define MAXPQ_QUEUESERVER_SESSION_PROCESS_H_

#include <cstddef>
#include <cstdint>

#include "Exchange.h"

// A session's process: forked from the server for one fresh queue, it makes
// the calls the server hands it and leaves the answers in memory shared with
// the server, where they outlive a crash.
//
// Invariants:
//   - The server writes a request into the shared record and then one byte
//     to the process's wake pipe; the process writes one byte to its done
//     pipe once the request is carried out. Neither touches the request while
//     the other holds it.
//   - A call is counted as begun before the queue is asked and answered after
//     it answered, so after a crash the record shows the call that never
//     returned.
//   - Everything in the record is the graded code's to overwrite: the server
//     reads it as claims, and the judge judges them as such.

struct SessionLimits {
  std::uint32_t cpuMilliseconds;  // CPU time before the process is stopped.
  std::uint64_t memoryBytes;      // What operator new may hold for the queue.
};

struct SessionRecord {
  // The request, written by the server.
  exchange::Message request;
  exchange::StopRule stop;
  std::uint32_t count;
  exchange::Operation operations[exchange::kLongestBatch];
  std::int32_t arguments[exchange::kLongestBatch];

  // The process's side.
  std::uint32_t begun;     // Calls of this batch begun,
  std::uint32_t answered;  // and answered.
  std::int32_t answers[exchange::kLongestBatch];
  std::int64_t pushSeeks;
  std::int64_t popSeeks;
  bool ended;  // The process chose its end: end, detail and the texts say which.
  exchange::End end;
  std::int32_t detail;
  std::int64_t leaked;
  char type[exchange::kLongestText + 1];
  char what[exchange::kLongestText + 1];
};

// Runs in a child of the server: makes the queue and carries out requests
// until the queue is destroyed. wake and done are its pipes to the server,
// output the pipe its standard output and error go to.
[[noreturn]] void runSession(SessionRecord& record, const SessionLimits& limits, int wake, int done,
                             int output);

#endif  // MAXPQ_QUEUESERVER_SESSION_PROCESS_H_
