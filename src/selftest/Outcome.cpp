/*
 * Turns the recorded ending of a queue's session into report wording, and supplies the text
 * cleaning, limit formatting and clock reading that go with it. The functions keep no state
 * between calls and can be called in any order. Only printableText() leans on a helper,
 * utf8Length(), which decides how many bytes it copies or replaces at each step.
 */
#include "Outcome.h"

#include <time.h>

#include <cstdio>
#include <cstring>

// The length of the well-formed UTF-8 character at text[at], or 0 when the
// bytes there are not one.
namespace {

// The lead byte sets the length, and the bytes after it must confirm it. ASCII yields 0 too, so
// the caller has to deal with bytes below 0x80 first.
std::size_t utf8Length(const std::string& text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(at);
  const std::size_t length = first >= 0xf0 && first <= 0xf4   ? 4
                             : first >= 0xe0                  ? 3
                             : first >= 0xc2 && first <= 0xdf ? 2
                                                              : 0;
  // Lead bytes from 0xf5 up got length 3 above and are turned away here. The size test keeps the
  // reads below inside text.
  if (length == 0 || (first >= 0xf5) || at + length > text.size()) {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xc0) != 0x80) {
      return 0;
    }
  }
  const unsigned char second = byte(at + 1);
  // The second byte settles what the bit patterns let through: 0xe0 0x80 0x80 is a longer spelling
  // of U+0000, and 0xed 0xa0 0x80 would be the surrogate U+D800.
  const bool overlong = (first == 0xe0 && second < 0xa0) || (first == 0xf0 && second < 0x90);
  const bool outside = (first == 0xed && second >= 0xa0) || (first == 0xf4 && second >= 0x90);
  return overlong || outside ? 0 : length;
}

}  // namespace

std::string printableText(const std::string& text) {
  std::string shown;
  for (std::size_t at = 0; at < text.size();) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c >= 0x80) {
      const std::size_t length = utf8Length(text, at);
      const std::string character = length == 0 ? std::string() : text.substr(at, length);
      // C1 controls (U+0080 to U+009F, NEL among them), and the line and
      // paragraph separators U+2028 and U+2029: readers that break lines
      // on them would show what follows as a line of its own.
      const bool control =
          length == 2 && c == 0xc2 && static_cast<unsigned char>(text[at + 1]) < 0xa0;
      const bool separator = character == "\xe2\x80\xa8" || character == "\xe2\x80\xa9";
      shown += length == 0 || control || separator ? std::string("?") : character;
      // After a bad byte only that byte is skipped, so 0xe2 followed by "A" shows as "?A".
      at += length == 0 ? 1 : length;
      continue;
    }
    shown += c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c);
    ++at;
  }
  return shown;
}

bool endedWhileDestroying(const Outcome& outcome) {
  return outcome.phase == Phase::kDestroying || outcome.phase == Phase::kDestroyed;
}

std::string describeEnding(const Outcome& outcome) {
  switch (outcome.ending) {
    case Ending::kFinished:
      return "";
    case Ending::kCrashed:
      return std::string("crashed (") + strsignal(outcome.signal) + ")";
    case Ending::kTimedOut:
      return "did not finish within " + outcome.limit;
    case Ending::kThrew:
      return "threw " + outcome.thrownType +
             (outcome.thrownIsStd ? " (" + outcome.thrownWhat + ")" : std::string());
    case Ending::kOutOfMemory:
      return "ran out of memory";
    case Ending::kExited:
      // As the kernel keeps it: exit(-1) is status 255.
      return "ended the program (exit status " + std::to_string(outcome.exitStatus & 0xff) + ")";
    case Ending::kBrokeOff:
      return "'s process broke off the exchange";
  }
  return "";
}

std::string secondsText(int milliseconds) {
  std::string text = std::to_string(milliseconds / 1000);
  // 1050 leaves a rest of 50, written ".050" and trimmed to ".05", giving "1.05 s". A nonzero rest
  // has a nonzero digit, which stops the trimming before the point.
  if (const int rest = milliseconds % 1000) {
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03d", rest);
    std::string digits = fraction;
    while (digits.back() == '0') {
      digits.pop_back();
    }
    text += digits;
  }
  return text + " s";
}

long long nowMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Widened before multiplying, so the product is computed in long long.
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
