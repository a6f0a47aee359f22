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

// An entry of each length an int can have, "7, " to "-1234567890, ".
const std::vector<int> kValueOfEachLength = {
    7, 42, 123, 1234, 12345, 123456, 1234567, 12345678, 123456789, 1234567890, -1234567890};

// Fills the free room in front of the text to exactly room bytes, with
// entries that it records, front first, in entries.
void fillRoomTo(std::size_t room, ListingText& listing, std::vector<std::string>& entries) {
  listing.insert(0, 0);  // the first insertion makes the room
  std::size_t inserted = 1;
  while (listing.room() > room + 13) {
    listing.insert(0, 0);
    ++inserted;
  }
  const std::size_t last = listing.room() - room;  // 11 to 13 bytes
  ASSERT_GE(last, 11u);
  const int value = kValueOfEachLength[last - 3];
  listing.insert(0, value);
  ASSERT_EQ(listing.room(), room);
  entries.assign(inserted, "0, ");
  entries.insert(entries.begin(), std::to_string(value) + ", ");
}

// An insertion that finds no room, some room, or just the room its entry
// needs in front of the text: at the front, the middle and the back.
TEST(ListingText, InsertsWhateverRoomIsLeftInFront) {
  for (const int value : kValueOfEachLength) {
    const std::string entry = std::to_string(value) + ", ";
    for (std::size_t room = 0; room <= entry.size(); ++room) {
      for (const int where : {0, 1, 2}) {
        ListingText listing;
        std::vector<std::string> entries;
        if (room > 0) {
          fillRoomTo(room, listing, entries);
        }
        ASSERT_EQ(listing.room(), room);
        const std::size_t place = where == 0 ? 0 : where == 1 ? entries.size() / 2 : entries.size();
        listing.insert(place, value);
        entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(place), entry);
        std::string expected;
        for (const std::string& e : entries) {
          expected += e;
        }
        ASSERT_EQ(textOf(listing), expected + "\n")
            << entry << "with " << room << " bytes free, at " << place;
      }
    }
  }
}

}  // namespace
