#ifndef MAXPQ_QUEUESERVER_GRADED_QUEUE_H_
#define MAXPQ_QUEUESERVER_GRADED_QUEUE_H_

#include <cstdint>

#include "Exchange.h"

// The graded queue behind plain functions, so that only GradedQueue.cpp
// depends on its header. A session's process holds one queue at a time, in
// storage of its own: making it allocates nothing of ours.

void createQueue();   // Constructs the queue.
void destroyQueue();  // Runs its destructor.

// Makes one call on the queue: push() answers 0, isEmpty() 1 or 0.
std::int32_t askQueue(exchange::Operation operation, std::int32_t argument);

std::int64_t queuePushSeeks();  // Its public seek totals.
std::int64_t queuePopSeeks();

#endif  // MAXPQ_QUEUESERVER_GRADED_QUEUE_H_
