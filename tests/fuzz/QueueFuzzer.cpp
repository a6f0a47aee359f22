// A libFuzzer target for the queue and its listing. The input's bytes become
// pushes (of small values, of any int, of the value pushed last) and pops;
// after every operation the queue is held to a std::multiset: pop()'s answer,
// getSize(), isEmpty() and the listing's exact text, formatted here with
// snprintf rather than the queue's own formatting.

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "MaxPriorityQueueLinkedList.h"

namespace {

void require(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "queue fuzzer: %s\n", what);
    std::abort();
  }
}

// Each value's entry, "value, ", formatted once per input: formatting every
// value for every listing would cost most of the fuzzer's time.
std::map<int, std::string> entries;

const std::string& entryOf(int value) {
  std::string& entry = entries[value];
  if (entry.empty()) {
    char text[16];
    std::snprintf(text, sizeof text, "%d, ", value);
    entry = text;
  }
  return entry;
}

std::string listingOf(const std::multiset<int>& values) {
  if (values.empty()) {
    return "printQueue(): Max Prirority Queue is empty\n";
  }
  char size[32];
  std::snprintf(size, sizeof size, "%zu", values.size());
  std::string line = std::string("print(Current Size: ") + size + "): ";
  for (auto value = values.rbegin(); value != values.rend(); ++value) {
    line += entryOf(*value);
  }
  return line + "\n";
}

// Takes the next four bytes as an int, or fewer at the end of the input.
int takeInt(const std::uint8_t*& data, const std::uint8_t* end) {
  std::uint32_t bits = 0;
  for (int i = 0; i < 4 && data < end; ++i) {
    bits = bits << 8 | *data++;
  }
  int value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  entries.clear();
  std::ostringstream listing;
  std::streambuf* const standardOutput = std::cout.rdbuf(listing.rdbuf());
  {
    MaxPriorityQueueLinkedList mpq;
    std::multiset<int> model;
    int last = 0;
    for (const std::uint8_t* const end = data + size; data < end;) {
      const std::uint8_t operation = *data++;
      switch (operation % 4) {
        case 0: {
          const int popped = mpq.pop();
          if (model.empty()) {
            require(popped == -1, "pop() on an empty queue did not answer -1");
          } else {
            require(popped == *model.rbegin(), "pop() did not answer the largest value");
            model.erase(std::prev(model.end()));
          }
          break;
        }
        case 1:
          last = operation >> 2;  // 0 to 63: many equal values
          break;
        case 2:
          last = takeInt(data, end);  // any int, INT_MIN and -1 included
          break;
        case 3:
          break;  // the value pushed last, again
      }
      if (operation % 4 != 0) {
        mpq.push(last);
        model.insert(last);
      }
      require(mpq.getSize() == static_cast<int>(model.size()), "getSize() is not the count held");
      require(mpq.isEmpty() == model.empty(), "isEmpty() is wrong");
      listing.str("");
      mpq.print();
      require(listing.str() == listingOf(model), "print() wrote the wrong listing");
    }
  }
  std::cout.rdbuf(standardOutput);
  return 0;
}
