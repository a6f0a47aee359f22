#ifndef MAXPQ_EXCHANGE_LIMITS_H_
#define MAXPQ_EXCHANGE_LIMITS_H_

#include <cstddef>
#include <cstdint>

// Every clock, cap and budget of the self-test and its queue server, each
// written once. The judge hands a unit's limits to the server with each
// session; the caps on text bound what either side keeps of the graded
// code's words, whatever it writes.

namespace limits {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// A unit's queue: a correct one needs a few milliseconds of CPU for the
// longest unit, so 2 s is room for a slow machine and still ends a hang soon.
constexpr int kUnitCpuMilliseconds = 2000;
// The clock catches a queue that sleeps or waits, which costs no CPU; it is
// also how long a server may take to say hello, as a unit waits no longer.
constexpr int kUnitWallMilliseconds = 10000;
// What a queue may hold with operator new: a thousand nodes need far less,
// and a queue that grows without end is stopped well before the machine is.
constexpr std::size_t kQueueMemoryBytes = std::size_t{1} << 30;

// A replay of a shrinking candidate is a few calls, so one that takes much
// longer hangs; code built with a sanitizer is given more.
constexpr int kReplayCpuMilliseconds = kSanitized ? 400 : 100;
constexpr int kReplayWallMilliseconds = 2000;
// The shrinker's budget for one failing unit: on the clock, and in candidates.
constexpr long long kShrinkMilliseconds = kSanitized ? 40000 : 10000;
constexpr int kShrinkCandidates = 5000;

// What a unit shows of its queue's output, and what the judge keeps of what
// a server writes outside every session: enough to read a queue's debugging
// lines, never enough to flood a report.
constexpr std::uint32_t kOutputKept = 64 * 1024;
// An exception's type or what(), as the report quotes it.
constexpr std::uint32_t kLongestText = 320;

// Servers the judge starts in one run, a new one after each that broke.
constexpr int kServerStarts = 8;
// What a server may write before its hello.
constexpr std::size_t kLongestPreamble = 1 << 20;
// What the judge quotes of a server that ended before it was ready.
constexpr std::size_t kStartFailureKept = 4096;

// The judge's own address space: what it keeps of a server is capped far
// below this, so that only a fault of its own reaches it, and ends it.
constexpr std::size_t kJudgeMemoryBytes = std::size_t{1} << 30;

// The exchange's frames: what follows a frame's size field, at most; the
// calls of one batch; and the requests a session's process is handed at once,
// enough for a unit's requests to cost one round trip.
constexpr std::uint32_t kLongestFrame = 1 << 20;
constexpr std::uint32_t kLongestBatch = 8192;
constexpr std::uint32_t kStepsAtOnce = 16;

}  // namespace limits

#endif  // MAXPQ_EXCHANGE_LIMITS_H_
