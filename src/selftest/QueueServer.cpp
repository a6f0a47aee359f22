#include "QueueServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include "Pipes.h"

namespace {

using exchange::Message;
namespace fd = exchange::fd;

// The address-space limit this program had before limitOwnMemory() lowered
// it, for the servers it starts; set once, early in main().
std::optional<rlimit> limitBeforeOwn;

// A descriptor moved above the standard ones and the server's own, so that
// placing the pipes on the server's descriptors never overwrites one of them.
io::Descriptor high(io::Descriptor low) {
  return io::Descriptor(fcntl(low.get(), F_DUPFD_CLOEXEC, fd::kFirstUnused));
}

// Both ends of a pipe, moved high as above; empty, with errno set, when there
// is none to be had.
std::optional<io::Pipe> highPipe() {
  std::optional<io::Pipe> pipe = io::makePipe();
  if (!pipe) {
    return std::nullopt;
  }
  io::Pipe moved{high(std::move(pipe->readEnd)), high(std::move(pipe->writeEnd))};
  if (!moved.readEnd.isOpen() || !moved.writeEnd.isOpen()) {
    return std::nullopt;
  }
  return moved;
}

// The ends a server's program is given, before it is placed on its own
// descriptors.
struct ServerEnds {
  int requests;  // The read end of the requests,
  int output;    // the write ends of its output,
  int replies;   // of its replies,
  int failure;   // and of the exec's failure.
};

// Runs in the child: places the pipes on the server's descriptors and runs
// its program under the limit the judge had before its own; when that fails,
// the errno goes on the failure pipe.
[[noreturn]] void becomeServer(const ServerEnds& ends, char* const* argv) {
  int failure = ends.failure;
  bool placed = !limitBeforeOwn || setrlimit(RLIMIT_AS, &*limitBeforeOwn) == 0;
  placed = placed && dup2(ends.failure, fd::kExecFailure) == fd::kExecFailure;
  if (placed) {
    failure = fd::kExecFailure;
    const int places[][2] = {{ends.requests, fd::kRequests},
                             {ends.output, fd::kOutput},
                             {ends.output, fd::kErrors},
                             {ends.replies, fd::kReplies}};
    for (const auto& [from, to] : places) {
      placed = placed && dup2(from, to) == to;
    }
    placed = placed && io::closeFrom(fd::kFirstUnused) &&
             fcntl(fd::kExecFailure, F_SETFD, FD_CLOEXEC) == 0;
  }
  signal(SIGPIPE, SIG_DFL);
  if (placed) {
    execvp(argv[0], argv);
  }
  const int error = errno;
  if (write(failure, &error, sizeof error) < 0) {
    _exit(127);
  }
  _exit(127);
}

std::string besideThisProgram(const char* name) {
  char path[PATH_MAX] = {};
  const ssize_t size = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string self = size > 0 ? std::string(path, static_cast<std::size_t>(size)) : "";
  const std::size_t slash = self.rfind('/');
  return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/" + name;
}

// Writes what it can of pending to a non-blocking pipe whose reader may be
// gone, and drops what it wrote; false when the pipe is broken. SIGPIPE may
// not end the judge, which keeps its default action for its own output.
bool writeSome(int fd, std::string& pending) {
  sigset_t pipeSignal;
  sigset_t before;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
  bool ok = true;
  while (!pending.empty()) {
    const ssize_t wrote = write(fd, pending.data(), pending.size());
    if (wrote > 0) {
      pending.erase(0, static_cast<std::size_t>(wrote));
      continue;
    }
    if (wrote < 0 && errno == EINTR) {
      continue;
    }
    if (wrote < 0 && errno == EPIPE) {
      const timespec now{0, 0};
      sigtimedwait(&pipeSignal, nullptr, &now);  // The one this write raised.
    }
    ok = wrote < 0 && errno == EAGAIN;
    break;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return ok;
}

}  // namespace

// One start of the server.
struct QueueServer::Process {
  // How far its start has come.
  enum class Stage {
    kPreamble,  // What comes on its replies is the queue's, until the hello begins.
    kHello,     // Its hello has begun: the next frame is the hello.
    kReady,     // Its hello was this exchange's.
  };

  pid_t pid = -1;
  io::Descriptor requests;  // Ours to write.
  io::Descriptor replies;   // Ours to read, as are the server's standard output and error.
  io::Descriptor output;
  io::Descriptor execFailure;  // Where its exec's errno comes, if it failed.
  std::string unsent;          // Requests not yet written.
  exchange::FrameSplitter frames;
  Stage stage = Stage::kPreamble;
  bool broken = false;
  bool refused = false;     // It broke the exchange: what it sent is not taken.
  std::string beforeReady;  // What it wrote before it was ready, its first kStartFailureKept bytes.
  std::string preamble;     // What came on its replies before its hello.
  std::string refusal;      // Why its hello was not taken, if it was not.

  bool greeted() const { return stage == Stage::kReady; }
};

bool QueueServer::limitOwnMemory(std::size_t bytes) {
  if (limits::kSanitized) {
    return true;  // A sanitizer's runtime maps far more than it uses.
  }
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0) {
    return false;
  }
  const rlimit before = limit;
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, bytes);
  if (setrlimit(RLIMIT_AS, &limit) != 0) {
    return false;
  }
  limitBeforeOwn = before;
  return true;
}

QueueServer::QueueServer(std::vector<std::string> command) : command(std::move(command)) {
  if (this->command.empty()) {
    this->command.push_back(besideThisProgram("maxpq-queue-server"));
  }
  std::unique_ptr<Process> first = start();
  if (!first) {
    throw std::runtime_error("cannot start " + this->command[0] + ": " + std::strerror(errno));
  }
  processes.push_back(std::move(first));
}

void QueueServer::checkStarted() {
  Process& first = *processes.front();
  if (!first.execFailure.isOpen()) {
    return;
  }
  int error = 0;
  ssize_t got = 0;
  while ((got = read(first.execFailure.get(), &error, sizeof error)) < 0 && errno == EINTR) {
  }
  first.execFailure.reset();
  if (got == sizeof error) {
    throw std::runtime_error("cannot start " + command[0] + ": " + std::strerror(error));
  }
}

QueueServer::~QueueServer() {
  // Every reply the judge wanted has come: nothing the server would do now is
  // of use, and its sessions' processes end with it.
  for (auto& process : processes) {
    kill(process->pid, SIGKILL);
  }
  for (auto& process : processes) {
    int status = 0;
    while (waitpid(process->pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

std::unique_ptr<QueueServer::Process> QueueServer::start() {
  std::optional<io::Pipe> requests = highPipe();
  std::optional<io::Pipe> replies = requests ? highPipe() : std::nullopt;
  std::optional<io::Pipe> output = replies ? highPipe() : std::nullopt;
  // A plain fork, not posix_spawn's: the judge goes on while the server's
  // program is loaded. An exec that fails writes its errno on a pipe of its
  // own, which closes unwritten once the exec succeeds.
  std::optional<io::Pipe> failure = output ? highPipe() : std::nullopt;
  if (!failure) {
    return nullptr;
  }
  // Ours alone: the server's ends are other descriptions of the pipes.
  for (const io::Descriptor* end : {&requests->writeEnd, &replies->readEnd, &output->readEnd}) {
    if (!io::makeNonBlocking(end->get())) {
      return nullptr;
    }
  }
  std::vector<char*> argv;
  for (std::string& word : command) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    becomeServer({requests->readEnd.get(), output->writeEnd.get(), replies->writeEnd.get(),
                  failure->writeEnd.get()},
                 argv.data());
  }
  if (pid < 0) {
    return nullptr;
  }
  auto process = std::make_unique<Process>();
  process->pid = pid;
  process->requests = std::move(requests->writeEnd);
  process->replies = std::move(replies->readEnd);
  process->output = std::move(output->readEnd);
  process->execFailure = std::move(failure->readEnd);
  return process;
}

void QueueServer::markBroken(Process& process) {
  if (!process.broken) {
    process.broken = true;
    process.unsent.clear();
    kill(process.pid, SIGKILL);
  }
}

void QueueServer::refuse(Process& process) {
  process.refused = true;
  markBroken(process);
}

bool QueueServer::takeDue(const Reply& reply) {
  const auto owed = due.find(reply.session);
  if (owed == due.end()) {
    return false;  // Its kEnded came: it has nothing more to say.
  }
  if (reply.message == Message::kEnded) {
    due.erase(owed);  // Whenever its process ends, and whatever it was asked.
    return true;
  }
  if (owed->second == 0) {
    return false;
  }
  --owed->second;
  return true;
}

void QueueServer::readReplies(Process& process) {
  const io::Drained drained =
      io::drain(process.replies.get(), [&](const char* bytes, std::size_t size) {
        if (process.stage == Process::Stage::kPreamble) {
          readPreamble(process, bytes, size);
        } else {
          process.frames.add(bytes, size);
        }
        while (!process.broken && process.stage != Process::Stage::kPreamble) {
          const std::optional<std::string_view> body = process.frames.next();
          if (!body) {
            if (process.frames.broken()) {
              refuse(process);
            }
            break;
          }
          if (process.stage == Process::Stage::kHello) {
            takeHello(process, *body);
            continue;
          }
          const std::optional<Reply> reply = parseReply(*body);
          const auto owner = reply ? owners.find(reply->session) : owners.end();
          if (owner == owners.end() || owner->second != &process || !takeDue(*reply)) {
            refuse(process);  // Malformed, for no session it holds, or for no request.
            break;
          }
          if (forgotten.count(reply->session) == 0) {
            mailboxes[reply->session].push_back(*reply);
          }
        }
      });
  if (drained == io::Drained::kClosed) {
    markBroken(process);
  }
}

void QueueServer::readPreamble(Process& process, const char* bytes, std::size_t size) {
  // Code of the graded queue's own runs in the server before its main(), and
  // may write to any descriptor it finds: what comes before the hello is the
  // queue's output, not the exchange's. The hello is known by its size and
  // header, so that one of another magic or version is known too.
  static const std::string helloStart =
      exchange::encode(exchange::kHelloSession, exchange::Hello{})
          .substr(0, exchange::kSizeField + exchange::kHeaderSize);
  process.preamble.append(bytes, size);
  const std::size_t at = process.preamble.find(helloStart);
  if (at == std::string::npos) {
    if (process.preamble.size() > limits::kLongestPreamble) {
      markBroken(process);
    }
    return;
  }
  stray.append(exchange::Output{process.preamble.substr(0, at), 0}, limits::kOutputKept);
  process.stage = Process::Stage::kHello;
  process.frames.add(process.preamble.data() + at, process.preamble.size() - at);
  process.preamble.clear();
  process.preamble.shrink_to_fit();
}

void QueueServer::takeHello(Process& process, std::string_view body) {
  std::uint32_t session = 0;
  const std::optional<exchange::Hello> hello = exchange::decode<exchange::Hello>(body, session);
  if (hello && hello->magic == exchange::kMagic && hello->version == exchange::kVersion) {
    process.stage = Process::Stage::kReady;
    return;
  }
  if (!hello || hello->magic != exchange::kMagic) {
    process.refusal = "its hello is not the exchange's";
  } else {
    process.refusal = "its hello is of version " + std::to_string(hello->version) +
                      " of the exchange, and the judge's of version " +
                      std::to_string(exchange::kVersion);
  }
  markBroken(process);
}

void QueueServer::readStray(Process& process) {
  if (!process.output.isOpen()) {
    return;
  }
  const io::Drained drained =
      io::drain(process.output.get(), [&](const char* bytes, std::size_t size) {
        stray.append(bytes, size, limits::kOutputKept);  // Without a copy: it may come without end.
        if (!process.greeted()) {
          const std::size_t room = limits::kStartFailureKept -
                                   std::min(limits::kStartFailureKept, process.beforeReady.size());
          process.beforeReady.append(bytes, std::min(size, room));
        }
      });
  if (drained == io::Drained::kClosed) {
    process.output.reset();
  }
}

void QueueServer::pump(long long deadline) {
  // Which of a process's pipes a watched descriptor is.
  enum class Pipe { kRequests, kReplies, kOutput };
  std::vector<pollfd> watched;
  std::vector<std::pair<Process*, Pipe>> which;
  for (auto& process : processes) {
    if (process->broken && !process->output.isOpen()) {
      continue;
    }
    if (!process->broken) {
      if (!process->unsent.empty()) {
        watched.push_back({process->requests.get(), POLLOUT, 0});
        which.emplace_back(process.get(), Pipe::kRequests);
      }
      watched.push_back({process->replies.get(), POLLIN, 0});
      which.emplace_back(process.get(), Pipe::kReplies);
    }
    if (process->output.isOpen()) {
      watched.push_back({process->output.get(), POLLIN, 0});
      which.emplace_back(process.get(), Pipe::kOutput);
    }
  }
  const long long left = std::max(0LL, deadline - nowMilliseconds());
  if (poll(watched.data(), watched.size(), static_cast<int>(std::min(left, 60000LL))) <= 0) {
    return;
  }
  for (std::size_t i = 0; i < watched.size(); ++i) {
    if (watched[i].revents == 0) {
      continue;
    }
    Process& process = *which[i].first;
    switch (which[i].second) {
      case Pipe::kRequests:
        if (!writeSome(process.requests.get(), process.unsent)) {
          markBroken(process);
        }
        break;
      case Pipe::kReplies:
        readReplies(process);
        break;
      case Pipe::kOutput:
        readStray(process);
        break;
    }
  }
}

exchange::Output QueueServer::takeStrayOutput() {
  for (auto& process : processes) {
    readStray(*process);
  }
  exchange::Output taken = std::move(stray);
  stray = exchange::Output{};
  return taken;
}

std::optional<std::string> QueueServer::failedToStart() {
  checkStarted();
  // A server whose start hangs (code of the queue's that runs before its
  // main(), say) is given as long as a unit, and then ended.
  Process& first = *processes.front();
  const long long deadline = nowMilliseconds() + limits::kUnitWallMilliseconds;
  while (!first.greeted() && !first.broken && nowMilliseconds() < deadline) {
    pump(deadline);
  }
  if (first.greeted()) {
    return std::nullopt;
  }
  markBroken(first);
  readStray(first);
  return first.refusal.empty() ? first.beforeReady : first.refusal;
}

std::uint32_t QueueServer::open() {
  if (processes.back()->broken) {
    if (static_cast<int>(processes.size()) >= limits::kServerStarts) {
      return 0;
    }
    std::unique_ptr<Process> next = start();
    if (!next) {
      // No pipe or process to be had: the judge's own failure.
      throw std::runtime_error(std::string("cannot start the queue server again: ") +
                               std::strerror(errno));
    }
    processes.push_back(std::move(next));
  }
  const std::uint32_t session = ++lastSession;
  owners[session] = processes.back().get();
  due[session] = 0;
  return session;
}

bool QueueServer::sendFrame(std::uint32_t session, Message message, std::string frame) {
  const auto owner = owners.find(session);
  if (owner == owners.end() || owner->second->broken) {
    return false;
  }
  // A kill is answered by the kEnded of what it ends, which is owed anyway.
  const auto owed = due.find(session);
  if (message != Message::kKill && owed != due.end()) {
    ++owed->second;
  }
  // Written by the next pump, with every request sent before it: a unit's
  // requests, and the units', go in as few writes as they fit.
  owner->second->unsent += frame;
  return true;
}

QueueServer::Wait QueueServer::await(std::uint32_t session, long long deadline, Reply& reply) {
  for (;;) {
    std::deque<Reply>& box = mailboxes[session];
    if (!box.empty()) {
      reply = std::move(box.front());
      box.pop_front();
      return Wait::kReply;
    }
    const auto owner = owners.find(session);
    if (owner == owners.end() || owner->second->broken) {
      return owner != owners.end() && owner->second->refused ? Wait::kRefused : Wait::kBroken;
    }
    if (nowMilliseconds() >= deadline) {
      return Wait::kLate;
    }
    pump(deadline);
  }
}

void QueueServer::breakDown(std::uint32_t session) {
  const auto owner = owners.find(session);
  if (owner != owners.end()) {
    markBroken(*owner->second);
  }
}

void QueueServer::forget(std::uint32_t session) {
  forgotten.insert(session);
  mailboxes.erase(session);
}
