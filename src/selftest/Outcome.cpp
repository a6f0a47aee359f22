#include "Outcome.h"

#include <time.h>

#include <cstdio>
#include <cstring>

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
      return "ended the program (exit status " + std::to_string(outcome.exitStatus) + ")";
    case Ending::kBrokeOff:
      return "'s process broke off the exchange";
  }
  return "";
}

std::string secondsText(int milliseconds) {
  std::string text = std::to_string(milliseconds / 1000);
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
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
