#ifndef MAXPQ_TESTS_FAILING_ALLOCATOR_H_
#define MAXPQ_TESTS_FAILING_ALLOCATOR_H_

// A test program linked with FailingAllocator.cpp makes every allocation
// through its operator new, which can be told to fail.

// The allocations made so far.
long long allocationsMade();

// Makes the allocation numbered `number` (counting from 0 at the start of the
// program) throw std::bad_alloc; -1 for none.
void failAllocation(long long number);

#endif  // MAXPQ_TESTS_FAILING_ALLOCATOR_H_
