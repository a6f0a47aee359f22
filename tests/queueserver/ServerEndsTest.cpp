// No queue server outlives its judge, whatever its queue does: one whose
// judge is killed mid-run ends with it, though its requests may still be
// open in another process; one whose requests end ends then, though its
// judge is alive. Either way the processes of its sessions, asleep in the
// queue for ever, end with it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "Exchange.h"
#include "Limits.h"
#include "Messages.h"
#include "Pipes.h"
#include "selftest/FaultyQueue.h"

namespace {

namespace fd = exchange::fd;

using Clock = std::chrono::steady_clock;

// Room for a loaded machine: a start, or an end that the kernel or the
// server's loop brings, takes a few milliseconds of CPU time.
constexpr auto kPatience = std::chrono::seconds(60);

// An entry of the server's environment, which its sessions' processes
// inherit: how they are found once their parents are gone.
std::string markFor(const char* name) {
  return "MAXPQ_TEST_SERVER_MARK=" + std::to_string(getpid()) + "-" + name;
}

bool environmentHolds(const std::filesystem::path& process, const std::string& entry) {
  std::ifstream file(process / "environ", std::ios::binary);
  const std::string environment((std::istreambuf_iterator<char>(file)),
                                std::istreambuf_iterator<char>());
  return environment.find('\0' + entry + '\0') != std::string::npos ||
         environment.compare(0, entry.size() + 1, entry + '\0') == 0;
}

// Running, or able to run: neither a zombie nor dead.
bool isAlive(const std::filesystem::path& process) {
  std::ifstream file(process / "stat");
  const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::size_t afterName = stat.rfind(") ");
  return afterName != std::string::npos && afterName + 2 < stat.size() &&
         stat[afterName + 2] != 'Z' && stat[afterName + 2] != 'X';
}

// The live processes whose environment holds mark.
std::vector<pid_t> marked(const std::string& mark) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename();
    if (!name.empty() && std::isdigit(static_cast<unsigned char>(name[0])) &&
        environmentHolds(entry.path(), mark) && isAlive(entry.path())) {
      found.push_back(static_cast<pid_t>(std::stoi(name)));
    }
  }
  return found;
}

template <typename Condition>
bool within(Condition holds) {
  const Clock::time_point deadline = Clock::now() + kPatience;
  while (!holds()) {
    if (Clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

struct ServerPipes {
  io::Pipe requests;
  io::Pipe replies;
  io::Pipe output;
};

// Runs program with mark and the fault in its environment. Runs in a child.
[[noreturn]] void runMarked(const char* program, std::vector<std::string> arguments,
                            const std::string& mark) {
  const std::string fault = std::string(kFaultVariable) + "=" +
                            std::to_string(static_cast<int>(Fault::kPopSleepsOnEmpty));
  std::vector<std::string> entries{mark, fault};
  for (char** entry = environ; *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
  std::vector<char*> environment;
  for (std::string& entry : entries) {
    environment.push_back(entry.data());
  }
  environment.push_back(nullptr);
  std::vector<char*> argv;
  for (std::string& argument : arguments) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  execve(program, argv.data(), environment.data());
  _exit(127);
}

// Runs the faulty queue's server on the pipes' ends, as the judge would.
[[noreturn]] void becomeServer(const ServerPipes& pipes, const std::string& mark) {
  const int places[][2] = {{pipes.requests.readEnd.get(), fd::kRequests},
                           {pipes.output.writeEnd.get(), fd::kOutput},
                           {pipes.output.writeEnd.get(), fd::kErrors},
                           {pipes.replies.writeEnd.get(), fd::kReplies}};
  for (const auto& [from, to] : places) {
    if (dup2(from, to) != to) {
      _exit(127);
    }
  }
  runMarked(FAULTY_QUEUE_SERVER_PATH, {FAULTY_QUEUE_SERVER_PATH}, mark);
}

// Runs the self-test on the faulty queue's server, its report unread.
[[noreturn]] void becomeJudge(const std::string& mark) {
  const int nothing = open("/dev/null", O_WRONLY);
  if (nothing < 0 || dup2(nothing, STDOUT_FILENO) < 0 || dup2(nothing, STDERR_FILENO) < 0) {
    _exit(127);
  }
  runMarked(SELFTEST_PATH, {SELFTEST_PATH, "--", FAULTY_QUEUE_SERVER_PATH}, mark);
}

// How the server's judge goes.
enum class Going {
  kSelftestKilled,  // The self-test is killed while its units sleep.
  kJudgeKilled,     // The judge is killed; another process holds its ends of the pipes.
  kRequestsClosed,  // The judge closes its requests, and lives on.
};

struct Case {
  const char* name;
  Going going;
  std::size_t running;  // The processes that run once the queue sleeps, at least.
};

void PrintTo(const Case& test, std::ostream* out) { *out << test.name; }

class ServerEnd : public ::testing::TestWithParam<Case> {};

TEST_P(ServerEnd, TakesItsSessionsWithIt) {
  const Case& test = GetParam();
  const std::string mark = markFor(test.name);
  std::optional<io::Pipe> requests = io::makePipe();
  std::optional<io::Pipe> replies = io::makePipe();
  std::optional<io::Pipe> output = io::makePipe();
  ASSERT_TRUE(requests && replies && output);
  ServerPipes pipes{std::move(*requests), std::move(*replies), std::move(*output)};

  // With the judge that is not the self-test killed, this process plays the
  // rest of the judge's family: it holds the pipes open, so that only the
  // judge's end can end the server.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (test.going == Going::kSelftestKilled) {
      becomeJudge(mark);
    }
    if (test.going == Going::kRequestsClosed) {
      becomeServer(pipes, mark);
    }
    if (fork() == 0) {
      becomeServer(pipes, mark);
    }
    for (;;) {
      pause();
    }
  }
  pipes.requests.readEnd.reset();
  pipes.replies.writeEnd.reset();
  pipes.output.writeEnd.reset();
  // One session, asleep in its first pop() for ever; the self-test opens
  // its own.
  const std::string asked =
      exchange::encode(1, exchange::Open{limits::kUnitCpuMilliseconds, limits::kQueueMemoryBytes}) +
      exchange::encode(
          1, exchange::Batch{exchange::StopRule::kNone, {{exchange::Operation::kPop, 0}}});
  ASSERT_TRUE(test.going == Going::kSelftestKilled ||
              io::writeAll(pipes.requests.writeEnd.get(), asked));
  const bool started = within([&] { return marked(mark).size() >= test.running; });

  if (test.going != Going::kRequestsClosed) {
    kill(child, SIGKILL);
  } else {
    pipes.requests.writeEnd.reset();
  }
  const bool ended = started && within([&] { return marked(mark).empty(); });
  const std::vector<pid_t> left = marked(mark);
  for (pid_t process : left) {
    kill(process, SIGKILL);
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  ASSERT_TRUE(started) << "the server and its session's processes never all ran";
  EXPECT_TRUE(ended) << left.size() << " of the server's processes outlived its judge";
}

const Case kCases[] = {
    // The self-test, its server and a unit's process.
    {"SelftestKilled", Going::kSelftestKilled, 3},
    // The server and its session's process.
    {"JudgeKilled", Going::kJudgeKilled, 2},
    {"RequestsClosed", Going::kRequestsClosed, 2},
};

INSTANTIATE_TEST_SUITE_P(Goings, ServerEnd, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
