#ifndef MAXPQ_LISTING_TEXT_H_
#define MAXPQ_LISTING_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <vector>

// The text of a queue's listing after its size: an entry "value, " for each
// value held, in list order, then the newline that ends the line.
//
// The console lists the whole queue after every entry, so the queue keeps this
// text up to date as it changes instead of formatting every value for every
// listing. The queue removes entries only at the front and inserts each one
// after the entries its walk has just stepped past, so the text keeps its free
// room in front: an insertion moves only the entries ahead of it and a removal
// moves nothing. Neither costs more than the list operation it mirrors.
//
// Invariant: the text is buffer[start, buffer.size()); buffer[0, start) is free.
class ListingText {
 public:
  // The length of value's entry: a '-' if negative, its digits, and ", ".
  static std::size_t entryLength(int value);

  // Inserts value's entry offset bytes into the text, where an entry ends.
  void insert(std::size_t offset, int value);

  // Removes the first entry, which must be value's.
  void eraseFront(int value);

  // The text, size() bytes long; valid until the next change.
  const char* data() const { return buffer.data() + start; }
  std::size_t size() const { return buffer.size() - start; }

 private:
  // Moves the text into a larger buffer with at least room free bytes in front.
  void makeRoom(std::size_t room);

  std::vector<char> buffer = {'\n'};
  std::size_t start = 0;
};

// Inline: the queue's push asks for the length of every entry it steps past.
inline std::size_t ListingText::entryLength(int value) {
  static constexpr std::uint32_t kPowersOfTen[] = {
      1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
  // Unsigned, so that the magnitude of the most negative int fits; zero has
  // one digit, as one does.
  const std::uint32_t magnitude =
      (value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value)) | 1u;
  // The bit length times log10(2) (as 1233 / 4096) is the digit count or one
  // less; a single comparison settles which.
  const int bits = 32 - __builtin_clz(magnitude);
  const int guess = (bits * 1233) >> 12;
  const std::size_t digits = guess + (magnitude >= kPowersOfTen[guess] ? 1 : 0);
  return (value < 0 ? 1 : 0) + digits + 2;
}

#endif  // MAXPQ_LISTING_TEXT_H_
