/*
 * Runs the grading of a queue with its printed report captured, and supplies what tests compare
 * the result with. The three run functions are layers: runTestMe() calls runGrading(), which
 * splits the text that runGradingToText() collects. The account is separate text, one record to a
 * line with tabs between fields. Both reportIn() and isAWholeAccount() read it through
 * recordsOf(), the first to rebuild the report and the second to check the form from the first
 * record to the last.
 */
#include "selftest/Report.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <set>
#include <sstream>
#include <utility>

#include "UnitRun.h"
#include "support/CoutCapture.h"

std::vector<std::string> runTestMe() {
  Grade grade;
  return runGrading(GradingOptions{}, grade);
}

std::vector<std::string> runGrading(GradingOptions options, Grade& grade) {
  return linesOf(runGradingToText(std::move(options), grade));
}

std::string runGradingToText(GradingOptions options, Grade& grade) {
  // options is this function's own copy, so filling in the server leaves the caller's options as
  // they were.
  if (options.serverCommand.empty()) {
    options.serverCommand = {QUEUE_SERVER_PATH};
  }
  // The capture has to exist before gradeQueue() starts, and be taken only after it returns, for
  // the whole report to be in the text.
  CoutCapture capture;
  grade = gradeQueue(options);
  return capture.take();
}

std::vector<int> stressDraws(unsigned seed) {
  // Reseeds the generator the whole process shares, so any other use of rand() after this call
  // continues from here.
  std::srand(seed);
  std::vector<int> draws;
  for (int i = 0; i < 1000; ++i) {
    // rand() % 1000 is 0 to 999, so each draw is an even number from -1000 (for 0) to 998 (for
    // 999).
    draws.push_back(2 * (std::rand() % 1000) - 1000);
  }
  return draws;
}

std::vector<int> sortDraws(unsigned seed) {
  std::srand(seed);
  std::vector<int> draws;
  for (int i = 0; i < 1000; ++i) {
    draws.push_back(std::rand());
  }
  return draws;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::istringstream stream(text);
  std::vector<std::string> lines;
  // A closing line end adds no empty element, but an empty line inside the text does: "a\n\nb\n"
  // gives "a", "", "b".
  for (std::string line; std::getline(stream, line);) {
    lines.push_back(line);
  }
  return lines;
}

std::string scoreLine(int score) {
  return "testMe()  DONE! Your preliminary score is: " + std::to_string(score) +
         " out of 80 points";
}

std::vector<::testing::Matcher<std::string>> reportOfACorrectQueue() {
  const std::string footer(59, '-');
  // Plain strings become matchers for equality, and the regex has to match its whole line. The
  // points of the eight checks, 5+10+5+10+5+10+10+25, make the 80 of the score line.
  return {
      "------------------------------",
      "        TESTING HW",
      "------------------------------",
      "testMe() isEmpty() looks good.  +5 points",
      "testMe() getSize() looks good.  +10 points",
      "testMe() Pop Test A: Testing push(1), pop() with new queue...",
      "         Pop Test A looks good.  +5 of 5 possible points",
      "testMe() Pop Test B: Testing push(1), push(2),pop() with new queue...",
      "         Pop Test B looks good.  +10 of 10 possible points",
      "testMe() Pop Test C: Testing pop() on empty queue == -1...",
      "         Pop Test C looks good.  +5 of 5 possible points",
      "testMe() Push N/Pop N: Testing N pushes and N pops with new queue...",
      "         Push N/Pop N looks good.  +10 of 10 possible points",
      "testMe() Stress test: Pushing and Popping randomly 1000  times...",
      "         Stress Test looks good.  +10 of 10 possible points",
      "testMe() Sort test: Pushing 1000  times, then popping 1000 times.. should produce a "
      "descending sorted list... ",
      ::testing::MatchesRegex("           pushSeek Average = [0-9]+ vs Nlog2\\(N\\) = 9965\\.78"),
      "         checking descending... ",
      "           popSeek Average = 1 vs Nlog2(N) = 9965.78",
      "         Sort Test looks good.  +25 of 25 possible points",
      "         Done with sort test",
      footer,
      scoreLine(80),
      footer,
  };
}

std::vector<std::vector<std::string>> recordsOf(const std::string& account) {
  std::vector<std::vector<std::string>> records;
  for (std::size_t start = 0; start < account.size();) {
    // Without a further line end, find() gives npos and min() cuts it to the size, which is how an
    // unfinished last record is kept.
    const std::size_t end = std::min(account.find('\n', start), account.size());
    std::vector<std::string> fields;
    for (std::size_t at = start;;) {
      // The next tab may lie in a later record, so it is cut to this record's end. Empty fields
      // are kept: "a\t\tb" gives three, and an empty line gives one empty field, so record[0]
      // exists in every record.
      const std::size_t tab = std::min(account.find('\t', at), end);
      fields.push_back(account.substr(at, tab - at));
      if (tab == end) {
        break;
      }
      at = tab + 1;
    }
    records.push_back(std::move(fields));
    start = end + 1;
  }
  return records;
}

std::string reportIn(const std::string& account) {
  std::string report;
  for (const std::vector<std::string>& record : recordsOf(account)) {
    if (record[0] == "line" && record.size() == 5) {
      report += record[4] + "\n";
    } else if (record[0] == "output") {
      // Fields from 2 on are each a line of output; field 1 is an index and is left out.
      for (std::size_t field = 2; field < record.size(); ++field) {
        report += kQueueMark + record[field] + "\n";
      }
    }
  }
  return report;
}

namespace {

// A whole decimal number below bound, as a field holds it; -1 when it is not one.
long long numberIn(const std::string& field, long long bound) {
  // Ten digits at most keep stoll() within range. A leading zero is refused, so each number has
  // one spelling: "0" is 0, but "07" is -1.
  if (field.empty() || field.size() > 10 ||
      field.find_first_not_of("0123456789") != std::string::npos ||
      (field.size() > 1 && field[0] == '0')) {
    return -1;
  }
  const long long value = std::stoll(field);
  // With a bound of 0 or less no field passes, which the quote check in isAWholeAccount() relies
  // on.
  return value < bound ? value : -1;
}

}  // namespace

::testing::AssertionResult isAWholeAccount(const std::string& account) {
  if (account.size() > (std::size_t{1} << 20)) {
    return ::testing::AssertionFailure() << "the account has " << account.size() << " bytes";
  }
  if (account.empty() || account.back() != '\n') {
    return ::testing::AssertionFailure() << "the account does not end in a line end";
  }
  const std::vector<std::vector<std::string>> records = recordsOf(account);
  const std::set<std::string> kinds = {"verdict", "error", "ended", "warning", "case", "plain"};
  std::size_t at = 0;
  // Holds at by reference, so the message names the record reached when fault is called; at must
  // be up to date before each check.
  const auto fault = [&](const std::string& what) {
    return ::testing::AssertionFailure() << "record " << at << ": " << what;
  };
  if (records.size() < 3 || records[0] != std::vector<std::string>{"account", "3"}) {
    return fault("not \"account\\t3\"");
  }
  at = 1;
  if (records[1].size() != 2 || records[1][0] != "seed" || numberIn(records[1][1], 1LL << 32) < 0) {
    return fault("not a seed");
  }
  long long points = 0;
  long long most = 0;
  long long units = 0;
  std::size_t checks = 0;
  for (at = 2; at < records.size() && records[at][0] == "check"; ++at, ++checks) {
    const std::vector<std::string>& check = records[at];
    // The size is tested first, as the other tests index up to field 6. The index must equal the
    // count so far, so checks run 0, 1, 2 without gaps or repeats.
    if (check.size() != 7 || numberIn(check[1], 1000) != static_cast<long long>(checks) ||
        check[2].empty() || numberIn(check[3], 1000) < 0 || numberIn(check[4], 1000) < 0 ||
        numberIn(check[3], 1000) > numberIn(check[4], 1000) ||
        (check[5] != "0" && check[5] != "1") || numberIn(check[6], 1000) < 0) {
      return fault("not the check record of check " + std::to_string(checks));
    }
    points += numberIn(check[3], 1000);
    most += numberIn(check[4], 1000);
    // One more than the highest unit index seen: indexes 0, 0, 2 give 3. It bounds the unit field
    // of the line and output records below.
    units = std::max(units, numberIn(check[6], 1000) + 1);
  }
  if (checks == 0) {
    return fault("no check record");
  }
  for (; at < records.size() && records[at][0] == "model"; ++at) {
    const std::vector<std::string>& model = records[at];
    if (model.size() != 3 || numberIn(model[1], static_cast<long long>(checks)) < 0 ||
        model[2].empty()) {
      return fault("not a model record");
    }
  }
  const std::set<std::string> lineRecords = {"line", "output", "quote"};
  for (; at < records.size() && lineRecords.count(records[at][0]) != 0; ++at) {
    const std::vector<std::string>& line = records[at];
    if (line[0] == "output") {
      if (line.size() < 3 || numberIn(line[1], units) < 0) {
        return fault("not an output record");
      }
      continue;
    }
    if (line[0] == "quote") {
      const std::vector<std::string>& quoted = records[at - 1];
      // A quote must directly follow a line record, whose five fields were checked on the previous
      // turn. After anything else, another quote included, the bound is -1 and the quote is
      // refused.
      const long long text = quoted[0] == "line" ? static_cast<long long>(quoted[4].size()) : -1;
      // The two numbers are a start and an end past it, within the text: for "abc", 0 and 3 pass,
      // while 3 and 3 do not.
      if (line.size() != 3 || numberIn(line[1], text) < 0 ||
          numberIn(line[2], text + 1) <= numberIn(line[1], text)) {
        return fault("not a quote of the line record before it");
      }
      continue;
    }
    // A "-" may stand in place of the unit index or the check index.
    if (line.size() != 5 || (line[1] != "-" && numberIn(line[1], units) < 0) ||
        kinds.count(line[2]) == 0 ||
        (line[3] != "-" && numberIn(line[3], static_cast<long long>(checks)) < 0)) {
      return fault("not a line record");
    }
  }
  // The loops stop at the first record of another kind, so a misplaced one is caught here.
  // Comparing at with the size first keeps records[at] in range when the total is absent.
  if (at + 1 != records.size() || records[at].size() != 3 || records[at][0] != "total") {
    return fault("not the last record, total");
  }
  // Totals are read below 1000 too, so an account whose points add up to 1000 or more is refused.
  if (numberIn(records[at][1], 1000) != points || numberIn(records[at][2], 1000) != most) {
    return fault("a total that is not the sum of the checks'");
  }
  return ::testing::AssertionSuccess();
}
