// The console end to end: the real program fed input files, its whole output
// compared byte for byte with transcripts written out by hand.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "support/ProgramRun.h"

namespace {

const std::string kStart =
    "HW Starter: Max Priority Queue using a Linked List\n"
    "Enter any positive number to push it, or enter a negative value to pop the max value "
    "(then hit return) \n";
const std::string kPrompt = "Enter an integer value: ";
const std::string kRetry = "That's not an integer - please try again: ";
const std::string kSorry =
    "Sorry - Max Priority Queue is empty. Please push a positive value first.\n";
const std::string kEmpty = "printQueue(): Max Prirority Queue is empty\n";
// At end of input the program leaves the last prompt on a line of its own.
const std::string kEnd = kPrompt + "\n";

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

std::string manyEntries() {
  std::string input;
  for (int i = 0; i < 100000; ++i) {
    input += std::to_string(i % 1000) + "\n";
  }
  return input;
}

// A write that fails must not be reported as success, and the program must
// stop there rather than read the rest of its input.
class ConsoleOutputFailure : public ::testing::TestWithParam<ProgramRun::Stdout> {};

TEST_P(ConsoleOutputFailure, EndsWithStatusOneWithoutReadingOn) {
  const std::string input = manyEntries();
  const ProgramRun run = runProgram(MAXPQ_PATH, input, GetParam());
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_LT(run.inputConsumed, static_cast<long long>(input.size()));
  EXPECT_EQ(run.errors, "");
}

INSTANTIATE_TEST_SUITE_P(Outputs, ConsoleOutputFailure,
                         ::testing::Values(ProgramRun::Stdout::kFullDevice,
                                           ProgramRun::Stdout::kClosedPipe),
                         [](const auto& info) {
                           return info.param == ProgramRun::Stdout::kFullDevice ? "FullDevice"
                                                                                : "ClosedPipe";
                         });

// Input that cannot be read is not the end of input: a directory as
// standard input ends the session as end of input would, but with status 1.
TEST(ConsoleInputFailure, UnreadableInputEndsWithStatusOne) {
  const ProgramRun run = runProgramOn(MAXPQ_PATH, "/");
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.output, kStart + kEnd);
  EXPECT_EQ(run.errors, "");
}

}  // namespace
