#ifndef MAXPQ_LISTING_TEXT_H_
#define MAXPQ_LISTING_TEXT_H_

#include <cstddef>
#include <vector>

// The text of a queue's listing after its size: an entry "value, " for each
// value held, in list order, then the newline that ends the line.
//
// The console lists the whole queue after every entry, so the queue keeps this
// text up to date as it changes instead of formatting every value for every
// listing. The queue removes entries only at the front and inserts each one
// after the entries its walk has just stepped past, so the text keeps its free
// room in front: an insertion moves only the entries ahead of it and a removal
// moves nothing.
//
// Invariants: the text is buffer[start, buffer.size()) and buffer[0, start) is
// free; every entry ends in the only blank it contains.
class ListingText {
 public:
  // Inserts value's entry after the first `entries` entries. Throws
  // std::bad_alloc when memory runs out, and then leaves the text as it was.
  void insert(std::size_t entries, int value);

  // Removes the first entry; there must be one.
  void eraseFront();

  // The text, size() bytes long; valid until the next change.
  const char* data() const { return buffer.data() + start; }
  std::size_t size() const { return buffer.size() - start; }

  // The free bytes in front of the text: an insertion of a longer entry
  // moves the text into a larger buffer first.
  std::size_t room() const { return start; }

 private:
  // The length of the first `entries` entries.
  std::size_t lengthOf(std::size_t entries) const;

  // Moves the text into a larger buffer with at least room free bytes in front.
  void makeRoom(std::size_t room);

  std::vector<char> buffer = {'\n'};
  std::size_t start = 0;
};

#endif  // MAXPQ_LISTING_TEXT_H_
