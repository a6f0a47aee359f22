#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "ListingText.h"

namespace {

std::string textOf(const ListingText& listing) {
  return std::string(listing.data(), listing.size());
}

TEST(ListingTextEntryLength, MatchesTheDecimalTextAtEveryDigitBoundary) {
  std::vector<long long> values = {0, INT_MAX, INT_MIN, INT_MIN + 1};
  for (long long power = 1; power <= INT_MAX; power *= 10) {
    for (const long long near : {power - 1, power, power + 1}) {
      values.push_back(near);
      values.push_back(-near);
    }
  }
  for (const long long value : values) {
    const int v = static_cast<int>(value);
    EXPECT_EQ(ListingText::entryLength(v), std::to_string(v).size() + 2) << v;
  }
}

TEST(ListingText, StartsAsTheBareLineEnd) {
  ListingText listing;
  EXPECT_EQ(textOf(listing), "\n");
}

TEST(ListingText, InsertsAtEntryBoundariesAndErasesFromTheFront) {
  ListingText listing;
  listing.insert(0, 5);
  listing.insert(3, 2);   // after "5, "
  listing.insert(0, 90);  // ahead of everything
  listing.insert(4, -7);  // after "90, "
  EXPECT_EQ(textOf(listing), "90, -7, 5, 2, \n");

  listing.eraseFront(90);
  listing.eraseFront(-7);
  EXPECT_EQ(textOf(listing), "5, 2, \n");
  listing.eraseFront(5);
  listing.eraseFront(2);
  EXPECT_EQ(textOf(listing), "\n");
}

// Far more text than the first free room holds, inserted at the front, the
// back and the middle, so that the text is moved while it grows.
TEST(ListingText, KeepsItsTextWhileItGrows) {
  ListingText listing;
  std::string expected = "\n";
  for (int i = 0; i < 3000; ++i) {
    const int value = i * 7919 % 100003;
    const std::string entry = std::to_string(value) + ", ";
    std::size_t offset = 0;
    if (i % 3 == 1) {
      offset = expected.size() - 1;  // just before the line end
    } else if (i % 3 == 2) {
      offset = expected.rfind(", ", expected.size() / 2);
      offset = offset == std::string::npos ? 0 : offset + 2;
    }
    listing.insert(offset, value);
    expected.insert(offset, entry);
    ASSERT_EQ(textOf(listing), expected) << "after inserting " << value;
  }
}

}  // namespace
