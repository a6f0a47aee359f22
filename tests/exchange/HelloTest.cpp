// The judge takes a server only when its hello is this exchange's: one of
// another magic or version has broken the exchange at its start.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>

#include "Grading.h"
#include "Messages.h"
#include "QueueServer.h"
#include "RemoteQueue.h"

namespace {

struct Greeting {
  const char* name;
  const char* lie;                    // MAXPQ_LIE for the lying server.
  std::optional<std::string> failed;  // What failedToStart() says.
};

void PrintTo(const Greeting& greeting, std::ostream* out) { *out << greeting.name; }

class Greetings : public ::testing::TestWithParam<Greeting> {};

TEST_P(Greetings, AreTakenOnlyFromThisExchange) {
  const Greeting& greeting = GetParam();
  setenv("MAXPQ_LIE", greeting.lie, 1);
  QueueServer server({LYING_SERVER_PATH});
  EXPECT_EQ(server.failedToStart(), greeting.failed);
  RemoteQueue queue(server, GradingOptions{}.unitLimits);
  queue.requestClose();
  try {
    queue.close();
  } catch (const QueueEnded&) {
    // The outcome says how.
  }
  unsetenv("MAXPQ_LIE");
  EXPECT_EQ(queue.outcome().ending, greeting.failed ? Ending::kBrokeOff : Ending::kFinished);
}

const Greeting kGreetings[] = {
    {"OfThisExchange", "", std::nullopt},
    {"OfAnotherMagic", "wrongMagic", "its hello is not the exchange's"},
    {"OfAnotherVersion", "wrongVersion",
     "its hello is of version " + std::to_string(exchange::kVersion + 1) +
         " of the exchange, and the judge's of version " + std::to_string(exchange::kVersion)},
};

INSTANTIATE_TEST_SUITE_P(Hellos, Greetings, ::testing::ValuesIn(kGreetings),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
