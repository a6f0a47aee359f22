#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "ListingText.h"

namespace {

std::string textOf(const ListingText& listing) {
  return std::string(listing.data(), listing.size());
}

TEST(ListingText, StartsAsTheBareLineEnd) {
  ListingText listing;
  EXPECT_EQ(textOf(listing), "\n");
}

TEST(ListingText, InsertsAfterEntriesAndErasesFromTheFront) {
  ListingText listing;
  listing.insert(0, 5);
  listing.insert(1, 2);   // after 5
  listing.insert(0, 90);  // ahead of everything
  listing.insert(1, -7);  // after 90
  EXPECT_EQ(textOf(listing), "90, -7, 5, 2, \n");

  listing.eraseFront();
  listing.eraseFront();
  EXPECT_EQ(textOf(listing), "5, 2, \n");
  listing.eraseFront();
  listing.eraseFront();
  EXPECT_EQ(textOf(listing), "\n");
  listing.insert(0, 0);
  EXPECT_EQ(textOf(listing), "0, \n");
}

TEST(ListingText, WritesEntriesOfEveryLength) {
  ListingText listing;
  std::string expected = "\n";
  std::vector<int> values = {0, INT_MAX, INT_MIN};
  for (long long power = 1; power <= INT_MAX; power *= 10) {
    values.push_back(static_cast<int>(power));
    values.push_back(static_cast<int>(power - 1));
    values.push_back(static_cast<int>(-power));
  }
  for (const int value : values) {
    listing.insert(0, value);
    expected.insert(0, std::to_string(value) + ", ");
  }
  EXPECT_EQ(textOf(listing), expected);
}

// Far more text than the first free room holds, inserted at the front, the
// back and the middle, so that the text is moved while it grows, and entries
// are counted across many blocks.
TEST(ListingText, KeepsItsTextWhileItGrows) {
  ListingText listing;
  std::vector<std::string> entries;
  for (int i = 0; i < 3000; ++i) {
    const int value = i % 7 == 0 ? -i : i * 7919 % 100003;
    std::size_t place = 0;
    if (i % 3 == 1) {
      place = entries.size();
    } else if (i % 3 == 2) {
      place = entries.size() / 2;
    }
    listing.insert(place, value);
    entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(place),
                   std::to_string(value) + ", ");
    if (i % 5 == 4) {
      listing.eraseFront();
      entries.erase(entries.begin());
    }
    std::string expected;
    for (const std::string& entry : entries) {
      expected += entry;
    }
    ASSERT_EQ(textOf(listing), expected + "\n") << "at step " << i;
  }
}

}  // namespace
