#include "support/FailingAllocator.h"

#include <cstdlib>
#include <new>

namespace {

long long made = 0;
long long failing = -1;

}  // namespace

long long allocationsMade() { return made; }

void failAllocation(long long number) { failing = number; }

// In a translation unit of their own, so that the compiler cannot pair a
// new-expression elsewhere with the free() here.
void* operator new(std::size_t size) {
  if (made++ == failing) {
    throw std::bad_alloc();
  }
  if (void* block = std::malloc(size == 0 ? 1 : size)) {
    return block;
  }
  throw std::bad_alloc();
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
