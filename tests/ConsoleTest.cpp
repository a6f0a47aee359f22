// The console end to end: the real program fed input files, its whole output
// compared byte for byte with transcripts written out by hand.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "support/ConsoleText.h"
#include "support/ProgramRun.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MAXPQ_ADDRESS_SANITIZER
#endif
#endif
#ifdef __SANITIZE_ADDRESS__
#define MAXPQ_ADDRESS_SANITIZER
#endif

namespace {

using console::kEmpty;
using console::kPrompt;
using console::kRetry;
using console::kSorry;
using console::kStart;
using ::testing::Contains;
using ::testing::Each;
using ::testing::Ge;

// At end of input the program leaves the last prompt on a line of its own.
const std::string kEnd = kPrompt + "\n";

// Environment entries that load the I/O shim (support/IoScript.cpp) into the
// program, besides those given.
std::vector<std::string> withIoScript(std::vector<std::string> environment) {
  environment.push_back("LD_PRELOAD=" IO_SCRIPT_PATH);
  // AddressSanitizer insists on being loaded first; the shim is, so it is
  // told not to check.
  const char* const asan = std::getenv("ASAN_OPTIONS");
  environment.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                        ":verify_asan_link_order=0");
  return environment;
}

struct Transcript {
  const char* name;
  std::string input;
  std::string output;
};

void PrintTo(const Transcript& t, std::ostream* out) { *out << t.name; }

class ConsoleTranscript : public ::testing::TestWithParam<Transcript> {};

TEST_P(ConsoleTranscript, MatchesByteForByte) {
  const Transcript& t = GetParam();
  const ProgramRun run = runProgram(MAXPQ_PATH, t.input);
  EXPECT_EQ(run.output, t.output);
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.errors, "");
}

const Transcript kTranscripts[] = {
    {"NoInput", "", kStart + kEnd},
    {"ZeroIsPushed", "0\n", kStart + kPrompt + "print(Current Size: 1): 0, \n" + kEnd},
    {"PopOnEmptyQueue", "-7\n", kStart + kPrompt + kSorry + kEmpty + kEnd},
    {"PopTakesTheLargest", "3\n9\n4\n-1\n",
     kStart + kPrompt + "print(Current Size: 1): 3, \n" +   //
         kPrompt + "print(Current Size: 2): 9, 3, \n" +     //
         kPrompt + "print(Current Size: 3): 9, 4, 3, \n" +  //
         kPrompt + "Popped 9\nprint(Current Size: 2): 4, 3, \n" + kEnd},
    {"AnyNegativeEntryPopsOnce", "5\n8\n-2147483648\n-1\n-3\n",
     kStart + kPrompt + "print(Current Size: 1): 5, \n" +       //
         kPrompt + "print(Current Size: 2): 8, 5, \n" +         //
         kPrompt + "Popped 8\nprint(Current Size: 1): 5, \n" +  //
         kPrompt + "Popped 5\n" + kEmpty +                      //
         kPrompt + kSorry + kEmpty + kEnd},
    {"SeveralNumbersOnOneLine", "4 7 -1\n",
     kStart + kPrompt + "print(Current Size: 1): 4, \n" +  //
         kPrompt + "print(Current Size: 2): 7, 4, \n" +    //
         kPrompt + "Popped 7\nprint(Current Size: 1): 4, \n" + kEnd},
    {"WordIsRetried", "abc\n5\n",
     kStart + kPrompt + kRetry + "print(Current Size: 1): 5, \n" + kEnd},
    {"RetryDropsTheRestOfTheLine", "x 1 2\n3\n",
     kStart + kPrompt + kRetry + "print(Current Size: 1): 3, \n" + kEnd},
    {"EveryBadLineGetsItsOwnRetry", "a\nb\n6\n",
     kStart + kPrompt + kRetry + kRetry + "print(Current Size: 1): 6, \n" + kEnd},
    {"DigitsThenLettersPushThenRetry", "12abc\n",
     kStart + kPrompt + "print(Current Size: 1): 12, \n" + kPrompt + kRetry + "\n"},
    {"DecimalGivesItsWholePartThenRetry", "3.14\n2\n",
     kStart + kPrompt + "print(Current Size: 1): 3, \n" +  //
         kPrompt + kRetry + "print(Current Size: 2): 3, 2, \n" + kEnd},
    {"OutOfRangeIsRetried", "2147483648\n-2147483649\n99999999999999999999\n2147483647\n",
     kStart + kPrompt + kRetry + kRetry + kRetry + "print(Current Size: 1): 2147483647, \n" + kEnd},
    {"LoneSignsAreRetried", "-\n+\n+8\n",
     kStart + kPrompt + kRetry + kRetry + "print(Current Size: 1): 8, \n" + kEnd},
    {"BinaryBytesAreRetried", std::string("\x00\xff\x7f\x01\n1\n", 6),
     kStart + kPrompt + kRetry + "print(Current Size: 1): 1, \n" + kEnd},
    // A byte 0xFF read as a char is -1, the value of end of file.
    {"ByteFFStartsTheInput", "\xff\n7\n",
     kStart + kPrompt + kRetry + "print(Current Size: 1): 7, \n" + kEnd},
    {"BlankLinesAndSpacesAreSkipped", "\n\n   \t 8  \n\n",
     kStart + kPrompt + "print(Current Size: 1): 8, \n" + kEnd},
    {"CrLfLineEnds", "5\r\n-1\r\nabc\r\n2\r\n",
     kStart + kPrompt + "print(Current Size: 1): 5, \n" +  //
         kPrompt + "Popped 5\n" + kEmpty +                 //
         kPrompt + kRetry + "print(Current Size: 1): 2, \n" + kEnd},
    {"LongLineIsDropped", std::string(3 << 20, 'z') + "\n9\n",
     kStart + kPrompt + kRetry + "print(Current Size: 1): 9, \n" + kEnd},
    // End of input, reached in each place it can be.
    {"EndRightAfterANumber", "7", kStart + kPrompt + "print(Current Size: 1): 7, \n" + kEnd},
    {"EndAfterARejectedWord", "abc", kStart + kPrompt + kRetry + "\n"},
    {"EndMidLineAfterARetry", "x 5", kStart + kPrompt + kRetry + "\n"},
    {"EndAfterARejectedNumber", "2147483648", kStart + kPrompt + kRetry + "\n"},
    {"EndAfterALoneMinus", "-", kStart + kPrompt + kRetry + "\n"},
    {"EndAfterTrailingBlanks", "1\n  \n",
     kStart + kPrompt + "print(Current Size: 1): 1, \n" + kEnd},
};

INSTANTIATE_TEST_SUITE_P(Cases, ConsoleTranscript, ::testing::ValuesIn(kTranscripts),
                         [](const auto& info) { return std::string(info.param.name); });

// Driven a line at a time through pipes, as a user or another program would:
// each prompt, and the retry message, must be out before the program waits
// for the reply to it.
TEST(ConsoleConversation, EveryPromptIsOutBeforeTheProgramWaits) {
  Conversation console(MAXPQ_PATH);
  EXPECT_EQ(console.readUntil(kPrompt), kStart + kPrompt);
  console.send("abc\n");
  EXPECT_EQ(console.readUntil(kRetry), kRetry);
  console.send("6\n");
  EXPECT_EQ(console.readUntil(kPrompt), "print(Current Size: 1): 6, \n" + kPrompt);
  console.send("2 ");  // a number without its line end yet
  EXPECT_EQ(console.readUntil(kPrompt), "print(Current Size: 2): 6, 2, \n" + kPrompt);
  console.send("-1\n");
  EXPECT_EQ(console.readUntil(kPrompt), "Popped 6\nprint(Current Size: 1): 2, \n" + kPrompt);
  std::string rest;
  EXPECT_EQ(console.finish(rest), 0);
  EXPECT_EQ(rest, "\n");
}

// Each line leaves in a write of its own, the banner's aside: a user sees
// every line as soon as it is complete. The write sizes come from a shim
// around write() and writev(), which libc++ does not call: it writes standard
// output through the C library's stdio.
TEST(ConsoleFlushes, EveryLineEndsAWrite) {
#ifdef _LIBCPP_VERSION
  GTEST_SKIP() << "libc++ writes standard output through stdio, out of the shim's reach";
#endif
  char log[] = "/tmp/maxpq-writes-XXXXXX";
  close(mkstemp(log));
  RunOptions options;
  options.environment = withIoScript({std::string("MAXPQ_TEST_WRITES=") + log});
  const ProgramRun run = runProgram(MAXPQ_PATH, "3 9\nabc\n-1\n-1\n-1\n-1\n7", options);
  std::ifstream sizes(log);
  std::set<std::size_t> writeEnds;
  std::size_t written = 0;
  for (std::size_t size = 0; sizes >> size;) {
    writeEnds.insert(written += size);
  }
  std::remove(log);
  ASSERT_EQ(run.exitStatus, 0);
  ASSERT_EQ(written, run.output.size()) << "the log missed writes";
  const std::size_t bannerEnd = run.output.find('\n') + 1;
  for (std::size_t end = bannerEnd; (end = run.output.find('\n', end) + 1) != 0;) {
    EXPECT_EQ(writeEnds.count(end), 1u) << "no write ends the line that ends at " << end << ":\n"
                                        << run.output.substr(0, end);
  }
}

// The session of a user who pushes these values and nothing else.
std::string sessionOfPushes(const std::vector<int>& values) {
  std::string session = kStart;
  std::multiset<int> held;
  for (const int value : values) {
    held.insert(value);
    session += kPrompt + console::listingOf(held);
  }
  return session;
}

// The input of a user who types these values, one per line.
std::string inputOf(const std::vector<int>& values) {
  std::string lines;
  for (const int value : values) {
    lines += std::to_string(value) + "\n";
  }
  return lines;
}

std::string repeated(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) {
    all += text;
  }
  return all;
}

const std::vector<int> kManyValues = [] {
  std::vector<int> values;
  for (int i = 0; i < 100000; ++i) {
    values.push_back(i * 7919 % 1000);
  }
  return values;
}();
const std::vector<int> kFewValues(kManyValues.begin(), kManyValues.begin() + 100);

// Once a write fails, the program reads no more input (beyond what it had
// already read when the write failed), waits for none, and ends with status
// 1, or by SIGPIPE where that signal has its default action.
struct OutputFailure {
  const char* name;
  std::string input;
  ProgramRun::Stdout stdoutKind;
  rlim_t fileLimit;  // RLIMIT_FSIZE of a captured standard output; 0: none
  bool sigpipeIgnored;
  bool inputStaysOpen;  // as a terminal's: a program that reads on would wait
  int exitStatus;
  long long mostInputRead;  // when the input is a file
  std::string output;       // when standard output is captured: all that landed
};

void PrintTo(const OutputFailure& f, std::ostream* out) { *out << f.name; }

class ConsoleOutputFailure : public ::testing::TestWithParam<OutputFailure> {};

TEST_P(ConsoleOutputFailure, StopsReadingAndEndsWithItsStatus) {
  const OutputFailure& f = GetParam();
  RunOptions options;
  options.stdoutKind = f.stdoutKind;
  options.sigpipeIgnored = f.sigpipeIgnored;
  options.inputStaysOpen = f.inputStaysOpen;
  if (f.fileLimit > 0) {
    options.limitedResource = RLIMIT_FSIZE;
    options.limit = f.fileLimit;
  }
  const ProgramRun run = runProgram(MAXPQ_PATH, f.input, options);
  EXPECT_EQ(run.exitStatus, f.exitStatus);
  if (!f.inputStaysOpen) {
    EXPECT_LE(run.inputConsumed, f.mostInputRead);
  }
  if (f.stdoutKind == ProgramRun::Stdout::kCaptured) {
    EXPECT_EQ(run.output, f.output);
  }
  EXPECT_EQ(run.errors, "");
}

const std::string kFirstListing = kStart + kPrompt + "print(Current Size: 1): 4, \n";

const OutputFailure kOutputFailures[] = {
    // The instruction line is the first write: it fails, and nothing is read.
    {"FullDevice", inputOf(kManyValues), ProgramRun::Stdout::kFullDevice, 0, true, false, 1, 0, ""},
    {"ClosedPipe", inputOf(kManyValues), ProgramRun::Stdout::kClosedPipe, 0, true, false, 1, 0, ""},
    {"ClosedPipeRaisesSigpipe", inputOf(kManyValues), ProgramRun::Stdout::kClosedPipe, 0, false,
     false, 128 + SIGPIPE, 0, ""},
    // A file that fills up in the middle of a listing.
    {"FileFullInAListing", inputOf(kFewValues), ProgramRun::Stdout::kCaptured, 1024, true, true, 1,
     -1, sessionOfPushes(kFewValues).substr(0, 1024)},
    // The file is full to the byte after the first listing: the next prompt,
    // flushed before the read that would wait for its reply, fails.
    {"FileFullAtAPrompt", "4\n", ProgramRun::Stdout::kCaptured, kFirstListing.size(), true, true, 1,
     -1, kFirstListing},
    // Nothing but bad tokens: the retry messages fill the file, and the
    // program reads no further than the block it was answering.
    {"FileFullOfRetries", repeated("abc\n", 1 << 20), ProgramRun::Stdout::kCaptured, 1000, true,
     false, 1, 8192, (kStart + kPrompt + repeated(kRetry, 30)).substr(0, 1000)},
    // Empty input, and room for all but the newline that ends the session:
    // that last line end is flushed and its failure counted.
    {"FileFullAtTheLastNewline", "", ProgramRun::Stdout::kCaptured, (kStart + kPrompt).size(), true,
     false, 1, 0, kStart + kPrompt},
};

INSTANTIATE_TEST_SUITE_P(Outputs, ConsoleOutputFailure, ::testing::ValuesIn(kOutputFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// A line of 64 MiB of digits in 40 MB of address space. libstdc++ reads a
// number in bounded memory: the number is out of range, and the next line is
// pushed. libc++ keeps the digits: memory runs out, which ends the session
// with status 1 as memory running out always does.
TEST(ConsoleOutOfMemory, InALongNumber) {
#ifdef MAXPQ_ADDRESS_SANITIZER
  GTEST_SKIP() << "AddressSanitizer's own memory does not fit in an address-space limit";
#endif
  RunOptions options;
  options.limitedResource = RLIMIT_AS;
  options.limit = 40000 * 1024;
  const ProgramRun run = runProgram(MAXPQ_PATH, std::string(64 << 20, '7') + "\n5\n", options);
  EXPECT_EQ(run.errors, "");
#ifdef _LIBCPP_VERSION
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.output, kStart + kPrompt + "\n");
#else
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.output, kStart + kPrompt + kRetry + "print(Current Size: 1): 5, \n" + kEnd);
#endif
}

// A file size limit kills the program by SIGXFSZ where that signal has its
// default action, as it would any program that writes a file.
TEST(ConsoleFileSizeLimit, KillsByDefault) {
  RunOptions options;
  options.limitedResource = RLIMIT_FSIZE;
  options.limit = 1;
  options.sigxfszIgnored = false;
  const ProgramRun run = runProgram(MAXPQ_PATH, inputOf(kFewValues), options);
  EXPECT_EQ(run.exitStatus, 128 + SIGXFSZ);
  EXPECT_EQ(run.output, kStart.substr(0, 1));
}

// With input at hand, the console reads it in blocks, and writes a prompt
// together with the listing that answers it, in one write. The write sizes
// come from the shim, out of libc++'s reach as above.
TEST(ConsoleInputAtHand, IsReadInBlocksAndAnsweredInOneWrite) {
#ifdef _LIBCPP_VERSION
  GTEST_SKIP() << "libc++ writes standard output through stdio, out of the shim's reach";
#endif
  char writes[] = "/tmp/maxpq-writes-XXXXXX";
  close(mkstemp(writes));
  char reads[] = "/tmp/maxpq-reads-XXXXXX";
  close(mkstemp(reads));
  RunOptions options;
  options.environment = withIoScript(
      {std::string("MAXPQ_TEST_WRITES=") + writes, std::string("MAXPQ_TEST_READ_SIZES=") + reads});
  const ProgramRun run = runProgram(MAXPQ_PATH, "3\n9\n", options);
  std::vector<std::size_t> writeSizes;
  std::ifstream writeLog(writes);
  for (std::size_t size = 0; writeLog >> size;) {
    writeSizes.push_back(size);
  }
  std::vector<std::size_t> readSizes;
  std::ifstream readLog(reads);
  for (std::size_t size = 0; readLog >> size;) {
    readSizes.push_back(size);
  }
  std::remove(writes);
  std::remove(reads);
  ASSERT_EQ(run.exitStatus, 0);
  const std::string secondEntry = kPrompt + "print(Current Size: 2): 9, 3, \n";
  ASSERT_EQ(secondEntry.size(), 55u);
  EXPECT_THAT(writeSizes, Contains(secondEntry.size()));
  ASSERT_FALSE(readSizes.empty());
  EXPECT_THAT(readSizes, Each(Ge(4096u)));
}

// Input that cannot be read is not the end of input: the session ends as at
// the end of input, but with status 1, even when the end of input follows.
TEST(ConsoleInputFailure, UnreadableInputEndsWithStatusOne) {
  const ProgramRun run = runProgramOn(MAXPQ_PATH, "/");
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.output, kStart + kEnd);
  EXPECT_EQ(run.errors, "");
}

struct ReadFailure {
  const char* name;
  const char* reads;  // the read script: see support/IoScript.cpp
  std::string output;
};

void PrintTo(const ReadFailure& f, std::ostream* out) { *out << f.name; }

class ConsoleReadFailure : public ::testing::TestWithParam<ReadFailure> {};

TEST_P(ConsoleReadFailure, IsNeverForgotten) {
  RunOptions options;
  options.environment = withIoScript({std::string("MAXPQ_TEST_READS=") + GetParam().reads});
  const ProgramRun run = runProgram(MAXPQ_PATH, "", options);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.output, GetParam().output);
  EXPECT_EQ(run.errors, "");
}

const ReadFailure kReadFailures[] = {
    {"InATokenThenEndOfInput", "-|EIO|EOF", kStart + kPrompt + kRetry + "\n"},
    {"BetweenTokensThenEndOfInput", "5\n|EIO|EOF",
     kStart + kPrompt + "print(Current Size: 1): 5, \n" + kEnd},
    {"ThenMoreInput", "5\n|EIO|6\n", kStart + kPrompt + "print(Current Size: 1): 5, \n" + kEnd},
};

INSTANTIATE_TEST_SUITE_P(Reads, ConsoleReadFailure, ::testing::ValuesIn(kReadFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// A run of maxpq with at most limit bytes of data memory.
ProgramRun runWithDataLimit(rlim_t limit, const std::string& input) {
  RunOptions options;
  options.limitedResource = RLIMIT_DATA;
  options.limit = limit;
  return runProgram(MAXPQ_PATH, input, options);
}

// Memory that runs out ends the session as the end of input would, with
// status 1: the listings so far stand, the prompt of the entry that could not
// be pushed ends its line, and nothing is said on standard error.
TEST(ConsoleOutOfMemory, EndsWithStatusOneAfterTheLastListing) {
#ifdef MAXPQ_ADDRESS_SANITIZER
  GTEST_SKIP() << "AddressSanitizer's own memory does not fit in a data limit";
#endif
  // The least memory the program starts in, to 4 KiB, then room for a few
  // thousand values more.
  rlim_t least = 64 << 20;
  ASSERT_EQ(runWithDataLimit(least, "").output, kStart + kEnd);
  for (rlim_t tooLittle = 0; least - tooLittle > 4096;) {
    const rlim_t middle = tooLittle + (least - tooLittle) / 2;
    (runWithDataLimit(middle, "").output == kStart + kEnd ? least : tooLittle) = middle;
  }
  const std::vector<int> fives(200000, 5);
  const std::string input = inputOf(fives);
  const ProgramRun run = runWithDataLimit(least + (64 << 10), input);

  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.errors, "");
  EXPECT_LT(run.inputConsumed, static_cast<long long>(input.size()));
  const std::size_t listed =
      static_cast<std::size_t>(std::count(run.output.begin(), run.output.end(), '\n') - 3);
  ASSERT_GT(listed, 0u);
  ASSERT_LT(listed, fives.size());
  EXPECT_EQ(run.output,
            sessionOfPushes(std::vector<int>(fives.begin(), fives.begin() + listed)) + kEnd);
}

}  // namespace
