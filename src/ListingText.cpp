#include "ListingText.h"

#include <algorithm>
#include <charconv>
#include <cstring>

void ListingText::insert(std::size_t offset, int value) {
  const std::size_t length = entryLength(value);
  if (start < length) {
    makeRoom(length);
  }
  // Shift the entries ahead of the new one into the free room, then write the
  // new entry into the gap this leaves.
  char* const text = buffer.data() + start;
  std::memmove(text - length, text, offset);
  char* const entry = text - length + offset;
  char* const separator = std::to_chars(entry, entry + length, value).ptr;
  separator[0] = ',';
  separator[1] = ' ';
  start -= length;
}

void ListingText::eraseFront(int value) { start += entryLength(value); }

void ListingText::makeRoom(std::size_t room) {
  // As much room again as the text takes: the text is moved O(log n) times
  // while it grows to n bytes.
  constexpr std::size_t kLeastRoom = 4096;
  const std::size_t newStart = std::max({room, size(), kLeastRoom});
  std::vector<char> larger(newStart + size());
  std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(start), buffer.end(),
            larger.begin() + static_cast<std::ptrdiff_t>(newStart));
  buffer.swap(larger);
  start = newStart;
}
