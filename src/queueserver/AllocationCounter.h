#ifndef MAXPQ_QUEUESERVER_ALLOCATION_COUNTER_H_
#define MAXPQ_QUEUESERVER_ALLOCATION_COUNTER_H_

#include <cstddef>

// A program linked with AllocationCounter.cpp makes every allocation of the
// global operator new and new[] (plain and nothrow forms) through a counter:
// the queue server uses it to find the allocations a queue never frees, and to
// hold a queue to a memory cap it can recover from. Allocations made with
// malloc() directly, or with an over-aligned new, are not seen.

// Allocations made by operator new or new[] and not yet deleted.
long long liveAllocations();

// From now on, makes operator new and new[] throw std::bad_alloc (the
// nothrow forms answer null) rather than hold more than bytes beyond what
// they hold now.
void limitFurtherAllocations(std::size_t bytes);

#endif  // MAXPQ_QUEUESERVER_ALLOCATION_COUNTER_H_
