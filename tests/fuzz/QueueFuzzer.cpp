// A libFuzzer target for the queue and its listing. The input's bytes become
// pushes (of small values, of any int, of the value pushed last) and pops;
// after every operation the queue is held to a model: pop()'s answer,
// getSize(), isEmpty() and the listing's exact text.
//
// The model keeps the listing it expects up to date as values come and go,
// with entries formatted here by snprintf rather than by the queue, and the
// queue's listing is compared with it byte by byte as print() writes it: a
// check of every byte of every listing that costs no more than writing it.

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

#include "MaxPriorityQueueLinkedList.h"

namespace {

void require(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "queue fuzzer: %s\n", what);
    std::abort();
  }
}

// "value, "
std::string entryOf(int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%d, ", value);
  return text;
}

// The values held, largest first, and the listing they make.
class Model {
 public:
  bool empty() const { return values.empty(); }
  int size() const { return static_cast<int>(values.size()); }
  int largest() const { return values.front(); }

  void push(int value) {
    // After the values larger than value: equal entries read the same.
    const auto at = std::upper_bound(values.begin(), values.end(), value, std::greater<int>());
    std::size_t offset = 0;
    for (auto larger = values.begin(); larger != at; ++larger) {
      offset += lengthOf(*larger);
    }
    values.insert(at, value);
    entries.insert(offset, entryOf(value));
  }

  void popLargest() {
    entries.erase(0, lengthOf(values.front()));
    values.erase(values.begin());
  }

  // The whole listing line print() must write.
  std::string head() const {
    if (values.empty()) {
      return "printQueue(): Max Prirority Queue is empty\n";
    }
    return "print(Current Size: " + std::to_string(values.size()) + "): ";
  }
  const std::string& rest() const { return entries; }  // after head(): the entries and "\n"

 private:
  static std::size_t lengthOf(int value) {
    std::size_t digits = value < 0 ? 2 : 1;
    for (long long rest = value < 0 ? -static_cast<long long>(value) : value; rest >= 10;
         rest /= 10) {
      ++digits;
    }
    return digits + 2;
  }

  std::vector<int> values;
  std::string entries = "\n";
};

// Compares what is written to it with an expected text as it arrives.
class ComparingBuffer : public std::streambuf {
 public:
  // The text expected is first followed by second (which is not copied, and
  // must outlive the comparison).
  void expect(std::string first, const std::string* second) {
    expected = std::move(first);
    rest = second;
    matched = 0;
  }
  bool matchedAll() const { return matched == expected.size() + (rest ? rest->size() : 0); }

 protected:
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    for (auto size = static_cast<std::size_t>(count); size > 0;) {
      const bool inFirst = matched < expected.size();
      const std::string* piece = inFirst ? &expected : rest;
      const std::size_t at = inFirst ? matched : matched - expected.size();
      require(piece != nullptr && at < piece->size(), "print() wrote more than the listing");
      const std::size_t taken = std::min(size, piece->size() - at);
      require(std::memcmp(piece->data() + at, text, taken) == 0, "print() wrote the wrong listing");
      matched += taken;
      text += taken;
      size -= taken;
    }
    return count;
  }
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      const char one = traits_type::to_char_type(c);
      xsputn(&one, 1);
    }
    return traits_type::not_eof(c);
  }

 private:
  std::string expected;
  const std::string* rest = nullptr;
  std::size_t matched = 0;
};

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
  ComparingBuffer listing;
  std::streambuf* const standardOutput = std::cout.rdbuf(&listing);
  {
    MaxPriorityQueueLinkedList mpq;
    Model model;
    int last = 0;
    for (const std::uint8_t* const end = data + size; data < end;) {
      const std::uint8_t operation = *data++;
      switch (operation % 4) {
        case 0: {
          const int popped = mpq.pop();
          if (model.empty()) {
            require(popped == -1, "pop() on an empty queue did not answer -1");
          } else {
            require(popped == model.largest(), "pop() did not answer the largest value");
            model.popLargest();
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
        model.push(last);
      }
      require(mpq.getSize() == model.size(), "getSize() is not the count held");
      require(mpq.isEmpty() == model.empty(), "isEmpty() is wrong");
      listing.expect(model.head(), model.empty() ? nullptr : &model.rest());
      mpq.print();
      require(listing.matchedAll(), "print() wrote less than the whole listing");
    }
  }
  std::cout.rdbuf(standardOutput);
  return 0;
}
