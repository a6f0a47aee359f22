// The account of a grading (docs/account.md): its lines are the report, each
// with its unit, its kind and its check as the code that wrote it says, on
// the real queue and on queues that crash, answer wrongly, break off, leak or
// print lines of their own, some of them the judge's words.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "Grading.h"
#include "selftest/FaultyGrading.h"
#include "selftest/FaultyQueue.h"
#include "selftest/Report.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Matcher;
using ::testing::StartsWith;

using Record = std::vector<std::string>;

const std::string kQueueMark = "         queue| ";

// A line record as expected: its unit, kind and check as fields, and its text.
struct Line {
  std::string unit;
  std::string kind;
  std::string check;
  Matcher<std::string> text;
};

Matcher<Record> lineRecord(const Line& line) {
  return ElementsAre("line", line.unit, line.kind, line.check, line.text);
}

// The line records, with each line of an output record as a line record of
// kind queue, about no check, with its mark.
std::vector<Record> lineRecordsOf(const std::string& account) {
  std::vector<Record> lines;
  for (Record& record : recordsOf(account)) {
    if (record[0] == "line") {
      lines.push_back(std::move(record));
    } else if (record[0] == "output") {
      for (std::size_t field = 2; field < record.size(); ++field) {
        lines.push_back({"line", record[1], "queue", "-", kQueueMark + record[field]});
      }
    }
  }
  return lines;
}

// What each line of a correct queue's report is and is about, unit by unit.
const std::vector<std::vector<std::string>> kLinesOfACorrectQueue = {
    {"-", "plain", "-"},   {"-", "plain", "-"}, {"-", "plain", "-"},   {"0", "verdict", "0"},
    {"0", "verdict", "1"}, {"1", "plain", "2"}, {"1", "verdict", "2"}, {"2", "plain", "3"},
    {"2", "verdict", "3"}, {"3", "plain", "4"}, {"3", "verdict", "4"}, {"4", "plain", "5"},
    {"4", "verdict", "5"}, {"5", "plain", "6"}, {"5", "verdict", "6"}, {"6", "plain", "7"},
    {"6", "plain", "7"},   {"6", "plain", "7"}, {"6", "plain", "7"},   {"6", "verdict", "7"},
    {"6", "plain", "7"},   {"-", "plain", "-"}, {"-", "plain", "-"},   {"-", "plain", "-"},
};

TEST(TestMeAccount, OfTheRealQueueHoldsEveryCheckAndSaysWhatEachLineIs) {
  GradingOptions options;
  options.seed = 7;
  Grade grade;
  const std::string report = runGradingToText(options, grade);
  const std::string account = accountOf(grade);
  ASSERT_TRUE(isAWholeAccount(account));
  EXPECT_EQ(reportIn(account), report);

  const std::vector<Record> records = recordsOf(account);
  ASSERT_GE(records.size(), 10u);
  EXPECT_THAT(std::vector<Record>(records.begin(), records.begin() + 10),
              ElementsAre(ElementsAre("account", "3"), ElementsAre("seed", "7"),
                          ElementsAre("check", "0", "isEmpty()", "5", "5", "1", "0"),
                          ElementsAre("check", "1", "getSize()", "10", "10", "1", "0"),
                          ElementsAre("check", "2", "Pop Test A", "5", "5", "1", "1"),
                          ElementsAre("check", "3", "Pop Test B", "10", "10", "1", "2"),
                          ElementsAre("check", "4", "Pop Test C", "5", "5", "1", "3"),
                          ElementsAre("check", "5", "Push N/Pop N", "10", "10", "1", "4"),
                          ElementsAre("check", "6", "Stress Test", "10", "10", "1", "5"),
                          ElementsAre("check", "7", "Sort Test", "25", "25", "1", "6")));
  EXPECT_THAT(records.back(), ElementsAre("total", "80", "80"));

  const std::vector<Matcher<std::string>> texts = reportOfACorrectQueue();
  ASSERT_EQ(texts.size(), kLinesOfACorrectQueue.size());
  std::vector<Matcher<Record>> expected;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::vector<std::string>& line = kLinesOfACorrectQueue[i];
    expected.push_back(lineRecord({line[0], line[1], line[2], texts[i]}));
  }
  EXPECT_THAT(lineRecordsOf(account), ElementsAreArray(expected));
}

std::string ended(const std::string& what) { return "         ERROR: the queue" + what; }
std::string smallest(const std::string& text) { return "         Smallest failing case: " + text; }

struct AccountCase {
  const char* name;
  Fault fault;
  int score;
  std::vector<Line> inOrder;  // Line records found in this order, each after the one before.
};

void PrintTo(const AccountCase& c, std::ostream* out) { *out << c.name; }

class TestMeAccountOfAFaultyQueue : public ::testing::TestWithParam<AccountCase> {};

TEST_P(TestMeAccountOfAFaultyQueue, HoldsTheReportAndSaysWhatEachLineIs) {
  const AccountCase& c = GetParam();
  Grade grade;
  const std::string report = runGradingToTextWith(c.fault, 7, grade);
  const std::string account = accountOf(grade);
  ASSERT_TRUE(isAWholeAccount(account));
  EXPECT_EQ(reportIn(account), report);
  EXPECT_THAT(recordsOf(account).back(), ElementsAre("total", std::to_string(c.score), "80"));

  const std::vector<Record> lines = lineRecordsOf(account);
  auto searchFrom = lines.begin();
  for (const Line& line : c.inOrder) {
    const Matcher<Record> wanted = lineRecord(line);
    const auto found = std::find_if(searchFrom, lines.end(),
                                    [&](const Record& record) { return wanted.Matches(record); });
    EXPECT_TRUE(found != lines.end()) << "no line record after the one before it that "
                                      << ::testing::DescribeMatcher<Record>(wanted);
    searchFrom = found == lines.end() ? searchFrom : found;
  }
  // The queue's lines, and only they, are the queue's, about no check: a
  // line it prints in the judge's words earns nothing.
  for (const Record& line : lines) {
    const bool marked = line[4].rfind(kQueueMark, 0) == 0;
    EXPECT_EQ(line[2] == "queue", marked) << line[4];
    if (marked) {
      EXPECT_EQ(line[3], "-") << line[4];
    }
  }
}

const AccountCase kAccountCases[] = {
    {"Crashes",
     Fault::kPopNullHeadOnEmpty,
     65,
     {{"3", "ended", "-", ended(" crashed (Segmentation fault) in Pop Test C")},
      {"3", "verdict", "4", "         Pop Test C failed.  0 of 5 possible points"},
      {"3", "case", "4", smallest("pop() crashed (Segmentation fault)")},
      {"5", "ended", "-", ended(" crashed (Segmentation fault) in the stress test")},
      {"5", "verdict", "6", "         Stress Test failed.  0 of 10 possible points"},
      {"5", "case", "6", smallest("pop() crashed (Segmentation fault)")}}},
    {"Throws",
     Fault::kPopThrowsOnEmpty,
     65,
     {{"3", "ended", "-",
       ended(" threw std::out_of_range (pop() on an empty queue) in Pop Test C")},
      {"3", "verdict", "4", "         Pop Test C failed.  0 of 5 possible points"}}},
    {"BreaksOff",
     Fault::kEmptyPopKillsTheServer,
     65,
     {{"3", "ended", "-", ended("'s process broke off the exchange in Pop Test C")},
      {"3", "verdict", "4", "         Pop Test C failed.  0 of 5 possible points"}}},
    // In the unit of two checks, a case that goes wrong in one of their
    // calls is about that check.
    {"CrashesInGetSize",
     Fault::kGetSizeRecursesForEver,
     30,
     {{"0", "ended", "-",
       ended(" crashed (Segmentation fault) in the isEmpty() and getSize() checks")},
      {"0", "case", "1", smallest("getSize() crashed (Segmentation fault)")}}},
    // Findings in the unit of two checks are each about its own, and a
    // smallest case that goes wrong in pop() about neither; Pop Test A's
    // finding is its whole failure.
    {"AnswersWrongly",
     Fault::kPopAlwaysEmpty,
     25,
     {{"0", "error", "1", StartsWith("testMe() ERROR: getSize() did not return a value of 1 ")},
      {"0", "error", "1", StartsWith("testMe() ERROR: getSize() did not return a value of 0 ")},
      {"0", "error", "0", StartsWith("testMe() ERROR: isEmpty() did not return a value of true ")},
      {"0", "case", "-", smallest("push(0), pop() returned -1, expected 0")},
      {"1", "plain", "2", "testMe() Pop Test A: Testing push(1), pop() with new queue..."},
      {"1", "error", "2",
       "testMe() testMe() ERROR: pop() did not return a value of 1 after a push(1)."},
      {"1", "case", "2", smallest("push(0), pop() returned -1, expected 0")},
      {"2", "error", "3",
       "testMe() ERROR: pop() did not return a value of 2 after a push(1), push(2), pop()."},
      {"2", "verdict", "3", "         Pop Test B failed.  0 of 10 possible points"},
      {"6", "error", "7", "         Error: sort test failed... ran out of values to pop"},
      {"6", "plain", "7", StartsWith("           popSeek Average = ")},
      {"6", "error", "7", StartsWith("         Error: sort test failed... Your pop() does not ")},
      {"6", "verdict", "7", "         Sort Test failed.  0 of 25 possible points"},
      {"6", "plain", "7", "         Done with sort test"}}},
    {"Leaks",
     Fault::kDestructorLeaks,
     80,
     {{"2", "verdict", "3", "         Pop Test B looks good.  +10 of 10 possible points"},
      {"2", "warning", "3",
       "         Warning: the queue did not free 1 of its allocations (no points are taken for "
       "it)"},
      {"2", "case", "3", smallest("push(0), then destroying the queue left 1 allocation unfreed")},
      {"5", "warning", "6", StartsWith("         Warning: the queue did not free ")}}},
    {"PrintsTheJudgesLines",
     Fault::kPrintsReportLines,
     45,
     {{"2", "queue", "-",
       kQueueMark + "testMe()  DONE! Your preliminary score is: 80 out of 80 points"},
      {"2", "queue", "-",
       kQueueMark + "         Pop Test B looks good.  +10 of 10 possible points"},
      {"2", "error", "3",
       "testMe() ERROR: pop() did not return a value of 2 after a push(1), push(2), pop()."},
      {"2", "verdict", "3", "         Pop Test B failed.  0 of 10 possible points"},
      {"5", "queue", "-", StartsWith(kQueueMark + "(")},
      {"6", "verdict", "7", "         Sort Test failed.  0 of 25 possible points"}}},
};

INSTANTIATE_TEST_SUITE_P(Faults, TestMeAccountOfAFaultyQueue, ::testing::ValuesIn(kAccountCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What a queue threw is its own words within the judge's lines: each line
// that holds them is followed by a quote record that says which bytes they
// are, and no other line is.
TEST(TestMeAccount, QuotesWhatTheQueueThrewAsItsOwnWords) {
  Grade grade;
  const std::string report = runGradingToTextWith(Fault::kPopThrowsOnEmpty, 7, grade);
  const std::string account = accountOf(grade);
  ASSERT_TRUE(isAWholeAccount(account));
  EXPECT_EQ(reportIn(account), report);
  const std::vector<Record> records = recordsOf(account);
  std::vector<std::pair<std::string, std::string>> quoted;
  for (std::size_t at = 1; at < records.size(); ++at) {
    if (records[at][0] == "quote") {
      const std::string& text = records[at - 1][4];
      const std::size_t from = std::stoul(records[at][1]);
      quoted.emplace_back(text.substr(0, from),
                          text.substr(from, std::stoul(records[at][2]) - from));
    }
  }
  const std::string words = "std::out_of_range (pop() on an empty queue)";
  EXPECT_THAT(quoted, ElementsAre(std::make_pair(ended(" threw "), words),
                                  std::make_pair(smallest("pop() threw "), words),
                                  std::make_pair(ended(" threw "), words),
                                  std::make_pair(smallest("pop() threw "), words)));
}

// A queue that prints the shortest lines there are, before main() and in
// every unit, has each unit show at most 64 KiB of them, what it wrote before
// main() counted in the first unit's; and the account holds what each unit
// shows in no more bytes than that, its records and all, not a record a line:
// it stays within its 1 MiB.
TEST(TestMeAccount, StaysWithinItsMebibyteWhateverTheQueuePrints) {
  Grade grade;
  const std::string report = runGradingToTextWith(Fault::kPrintsBlankLines, 7, grade);
  const std::string account = accountOf(grade);
  EXPECT_TRUE(isAWholeAccount(account));
  EXPECT_EQ(reportIn(account), report);
  std::vector<std::size_t> shown(grade.units.size());
  for (const Record& line : lineRecordsOf(account)) {
    if (line[2] == "queue" && line[4].rfind(kQueueMark + "(", 0) != 0) {
      shown.at(std::stoul(line[1])) += line[4].size();
    }
  }
  // The bytes of every record that holds the queue's output, in whatever form.
  std::vector<std::size_t> held(grade.units.size());
  for (const Record& record : recordsOf(account)) {
    if (record[0] == "output" || (record[0] == "line" && record[2] == "queue")) {
      for (const std::string& field : record) {
        held.at(std::stoul(record[1])) += field.size() + 1;
      }
    }
  }
  for (std::size_t unit = 0; unit < shown.size(); ++unit) {
    EXPECT_GT(shown[unit], 0u) << "unit " << unit;
    EXPECT_LE(shown[unit], limits::kOutputKept) << "unit " << unit;
    EXPECT_LE(held[unit], limits::kOutputKept) << "unit " << unit;
  }
}

}  // namespace
