#include "ListingText.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cstring>

void ListingText::insert(std::size_t entries, int value) {
  char entry[16];  // "-2147483648, " at the longest
  char* end = std::to_chars(entry, entry + sizeof entry, value).ptr;
  *end++ = ',';
  *end++ = ' ';
  const std::size_t length = static_cast<std::size_t>(end - entry);
  const std::size_t offset = lengthOf(entries);
  if (start < length) {
    makeRoom(length);
  }
  // Shift the entries ahead of the new one into the free room, and put the new
  // entry in the gap this leaves.
  char* const text = buffer.data() + start;
  std::memmove(text - length, text, offset);
  std::memcpy(text - length + offset, entry, length);
  start -= length;
}

void ListingText::eraseFront() {
  const char* const text = data();
  const void* const blank = std::memchr(text, ' ', size());
  assert(blank != nullptr);
  start += static_cast<std::size_t>(static_cast<const char*>(blank) - text) + 1;
}

std::size_t ListingText::lengthOf(std::size_t entries) const {
  // Blanks are counted a block at a time, in a loop the compiler turns into
  // vector instructions; the block that holds the last blank wanted is then
  // read a byte at a time. A block's count must fit its counter.
  constexpr std::size_t kBlock = 128;
  const char* const text = data();
  std::size_t offset = 0;
  for (; offset + kBlock <= size(); offset += kBlock) {
    unsigned char blanks = 0;
    for (std::size_t i = 0; i < kBlock; ++i) {
      blanks += text[offset + i] == ' ' ? 1 : 0;
    }
    if (blanks >= entries) {
      break;
    }
    entries -= blanks;
  }
  for (; entries > 0; ++offset) {
    assert(offset < size());
    entries -= text[offset] == ' ' ? 1 : 0;
  }
  return offset;
}

// The fuzz build makes the least room small, so that short inputs reach the
// moves into larger buffers.
#ifndef MAXPQ_LISTING_LEAST_ROOM
#define MAXPQ_LISTING_LEAST_ROOM 4096
#endif

void ListingText::makeRoom(std::size_t room) {
  // As much room again as the text takes: the text is moved O(log n) times
  // while it grows to n bytes.
  constexpr std::size_t kLeastRoom = MAXPQ_LISTING_LEAST_ROOM;
  const std::size_t newStart = std::max({room, size(), kLeastRoom});
  std::vector<char> larger(newStart + size());
  std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(start), buffer.end(),
            larger.begin() + static_cast<std::ptrdiff_t>(newStart));
  buffer.swap(larger);
  start = newStart;
}
