/*
 * Replaces the global operator new and delete with forms that share two helpers over malloc and
 * free. Allocating adds to a block count and a byte total, and releasing subtracts the same
 * amounts. A cap, once set, is checked before malloc is called.
 */
#include "AllocationCounter.h"

#include <malloc.h>

#include <cstdlib>
#include <new>

namespace {

long long live = 0;
std::size_t heldBytes = 0;
// Zero means no cap.
std::size_t byteCap = 0;

void* allocate(std::size_t size) noexcept {
  // Testing size first keeps byteCap - size from wrapping around. With a cap of 100 and 60 held, a
  // request for 40 passes and one for 41 is refused.
  if (byteCap != 0 && (size > byteCap || heldBytes > byteCap - size)) {
    return nullptr;
  }
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block != nullptr) {
    ++live;
    // The usable size may exceed the request; release() can ask malloc for it again, so no size is
    // stored.
    heldBytes += malloc_usable_size(block);
  }
  return block;
}

void release(void* block) noexcept {
  if (block != nullptr) {
    --live;
    heldBytes -= malloc_usable_size(block);
    std::free(block);
  }
}

void* allocateOrThrow(std::size_t size) {
  if (void* block = allocate(size)) {
    return block;
  }
  throw std::bad_alloc();
}

}  // namespace

long long liveAllocations() { return live; }

void limitFurtherAllocations(std::size_t bytes) { byteCap = heldBytes + bytes; }

// Every form is replaced, so that no allocation is made by one allocator and
// released by another (a sanitizer's runtime brings forms of its own).
void* operator new(std::size_t size) { return allocateOrThrow(size); }
void* operator new[](std::size_t size) { return allocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { release(block); }
