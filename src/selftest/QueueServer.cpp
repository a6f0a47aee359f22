#include "QueueServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <stdexcept>

namespace {

using exchange::FrameWriter;
using exchange::Message;

// A descriptor moved above the standard ones and the server's own, so that
// placing the pipes on 0 to 4 in the server never overwrites one of them.
int high(int fd) {
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 10);
  close(fd);
  return moved;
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
  pid_t pid = -1;
  int requests = -1;  // Ours to write.
  int replies = -1;   // Ours to read, as are the server's standard output and error.
  int output = -1;
  std::string unsent;  // Requests not yet written.
  FrameSplitter frames;
  bool greeted = false;  // It said it is ready.
  bool broken = false;
  std::string beforeReady;  // What it wrote before it was ready.
  std::string preamble;     // What came on its replies before its hello.
  int execFailure = -1;     // Where its exec's errno comes, if it failed.
};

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
  if (first.execFailure < 0) {
    return;
  }
  int error = 0;
  ssize_t got = 0;
  while ((got = read(first.execFailure, &error, sizeof error)) < 0 && errno == EINTR) {
  }
  close(first.execFailure);
  first.execFailure = -1;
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
    for (int fd : {process->requests, process->replies, process->execFailure, process->output}) {
      if (fd >= 0) {
        close(fd);
      }
    }
  }
}

std::unique_ptr<QueueServer::Process> QueueServer::start() {
  int requests[2] = {-1, -1};
  int replies[2] = {-1, -1};
  int output[2] = {-1, -1};
  if (pipe2(requests, O_CLOEXEC) != 0 || pipe2(replies, O_CLOEXEC) != 0 ||
      pipe2(output, O_CLOEXEC) != 0) {
    return nullptr;
  }
  for (int* fds : {requests, replies, output}) {
    fds[0] = high(fds[0]);
    fds[1] = high(fds[1]);
  }
  // A plain fork, not posix_spawn's: the judge goes on while the server's
  // program is loaded. An exec that fails writes its errno on a pipe of its
  // own, which closes unwritten once the exec succeeds.
  int failure[2] = {-1, -1};
  if (pipe2(failure, O_CLOEXEC) != 0) {
    return nullptr;
  }
  std::vector<char*> argv;
  for (std::string& word : command) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(requests[0], 0);
    dup2(output[1], 1);
    dup2(output[1], 2);
    dup2(replies[1], 3);
    dup2(failure[1], 4);
    close_range(5, ~0U, 0);
    fcntl(4, F_SETFD, FD_CLOEXEC);
    signal(SIGPIPE, SIG_DFL);
    execvp(argv[0], argv.data());
    const int error = errno;
    if (write(4, &error, sizeof error) < 0) {
      _exit(127);
    }
    _exit(127);
  }
  close(requests[0]);
  close(replies[1]);
  close(output[1]);
  close(failure[1]);
  if (pid < 0) {
    close(requests[1]);
    close(replies[0]);
    close(output[0]);
    close(failure[0]);
    return nullptr;
  }
  auto process = std::make_unique<Process>();
  process->pid = pid;
  process->requests = requests[1];
  process->replies = replies[0];
  process->output = output[0];
  process->execFailure = failure[0];
  for (int fd : {process->requests, process->replies, process->output}) {
    fcntl(fd, F_SETFL, O_NONBLOCK);
  }
  return process;
}

void QueueServer::markBroken(Process& process) {
  if (!process.broken) {
    process.broken = true;
    process.unsent.clear();
    kill(process.pid, SIGKILL);
  }
}

void QueueServer::readReplies(Process& process) {
  char block[1 << 16];
  for (;;) {
    const ssize_t got = read(process.replies, block, sizeof block);
    if (got < 0) {
      if (errno != EINTR && errno != EAGAIN) {
        markBroken(process);
      }
      return;
    }
    if (got == 0) {
      markBroken(process);
      return;
    }
    if (!process.greeted) {
      readPreamble(process, block, static_cast<std::size_t>(got));
      if (!process.greeted) {
        continue;
      }
    } else {
      process.frames.add(block, static_cast<std::size_t>(got));
    }
    while (!process.broken) {
      const std::optional<std::string> body = process.frames.next();
      if (!body) {
        if (process.frames.broken()) {
          markBroken(process);
        }
        break;
      }
      const std::optional<Reply> reply = parseReply(*body);
      const auto owner = reply ? owners.find(reply->session) : owners.end();
      if (owner == owners.end() || owner->second != &process || reply->message == Message::kHello) {
        markBroken(process);  // Malformed, or for no session it holds.
        break;
      }
      if (forgotten.count(reply->session) == 0) {
        mailboxes[reply->session].push_back(*reply);
      }
    }
  }
}

void QueueServer::readPreamble(Process& process, const char* bytes, std::size_t size) {
  // Code of the graded queue's own runs in the server before its main(), and
  // may write to any descriptor it finds: what comes before the hello is the
  // queue's output, not the exchange's.
  static const std::string hello = [] {
    FrameWriter frame(Message::kHello, 0);
    frame.put(exchange::kVersion);
    return frame.frame();
  }();
  process.preamble.append(bytes, size);
  const std::size_t at = process.preamble.find(hello);
  if (at == std::string::npos) {
    if (process.preamble.size() > limits::kLongestPreamble) {
      markBroken(process);
    }
    return;
  }
  stray.append(exchange::Output{process.preamble.substr(0, at), 0}, limits::kOutputKept);
  process.greeted = true;
  process.frames.add(process.preamble.data() + at + hello.size(),
                     process.preamble.size() - at - hello.size());
  process.preamble.clear();
  process.preamble.shrink_to_fit();
}

void QueueServer::readStray(Process& process) {
  char block[1 << 16];
  while (process.output >= 0) {
    const ssize_t got = read(process.output, block, sizeof block);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0 && errno == EAGAIN) {
      return;
    }
    if (got <= 0) {
      close(process.output);
      process.output = -1;
      return;
    }
    const auto size = static_cast<std::size_t>(got);
    stray.append(exchange::Output{std::string(block, size), 0}, limits::kOutputKept);
    if (!process.greeted) {
      process.beforeReady.append(block, std::min<std::size_t>(size, 4096));
    }
  }
}

void QueueServer::pump(long long deadline) {
  std::vector<pollfd> watched;
  std::vector<std::pair<Process*, int>> which;  // 0 requests, 1 replies, 2 output.
  for (auto& process : processes) {
    if (process->broken && process->output < 0) {
      continue;
    }
    if (!process->broken) {
      if (!process->unsent.empty()) {
        watched.push_back({process->requests, POLLOUT, 0});
        which.emplace_back(process.get(), 0);
      }
      watched.push_back({process->replies, POLLIN, 0});
      which.emplace_back(process.get(), 1);
    }
    if (process->output >= 0) {
      watched.push_back({process->output, POLLIN, 0});
      which.emplace_back(process.get(), 2);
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
      case 0:
        if (!writeSome(process.requests, process.unsent)) {
          markBroken(process);
        }
        break;
      case 1:
        readReplies(process);
        break;
      case 2:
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
  while (!first.greeted && !first.broken && nowMilliseconds() < deadline) {
    pump(deadline);
  }
  if (first.greeted) {
    return std::nullopt;
  }
  markBroken(first);
  readStray(first);
  return first.beforeReady;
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
  return session;
}

bool QueueServer::send(std::uint32_t session, FrameWriter& request) {
  std::string bytes = request.frame();
  std::memcpy(&bytes[5], &session, sizeof session);
  const auto owner = owners.find(session);
  if (owner == owners.end() || owner->second->broken) {
    return false;
  }
  // Written by the next pump, with every request sent before it: a unit's
  // requests, and the units', go in as few writes as they fit.
  owner->second->unsent += bytes;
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
      return Wait::kBroken;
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
