#include "QueueServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace {

using exchange::End;
using exchange::FrameWriter;
using exchange::Message;

constexpr int kStartsAtMost = 8;             // Servers started in one run.
constexpr long long kKillGraceMs = 1000;     // For a server to confirm a kill.
constexpr long long kStopGraceMs = 2000;     // For a server to end once told to.
constexpr std::size_t kStrayKept = 64 * 1024;

// A descriptor moved above the standard ones and the server's fourth, so
// that placing the pipes on 0 to 3 in the server never overwrites one of them.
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

// Writes to a pipe whose reader may be gone, without SIGPIPE ending the judge
// (which keeps SIGPIPE's default action for its own output); false on failure.
bool writeQuietly(int fd, const std::string& bytes) {
  sigset_t pipeSignal;
  sigset_t before;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
  bool ok = true;
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) {
      continue;
    }
    if (wrote <= 0) {
      ok = false;
      if (errno == EPIPE) {
        const timespec now{0, 0};
        sigtimedwait(&pipeSignal, nullptr, &now);  // The one this write raised.
      }
      break;
    }
    done += static_cast<std::size_t>(wrote);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return ok;
}

// Text of the graded code's that a report line will hold: control
// characters would let it start lines, or rewrite them on a terminal.
std::string printable(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      c = '?';
    }
  }
  return text;
}

void append(exchange::Output& to, const exchange::Output& more, std::size_t most) {
  const std::size_t kept = std::min(more.text.size(), most - std::min(most, to.text.size()));
  to.text.append(more.text, 0, kept);
  to.leftOut += more.leftOut + (more.text.size() - kept);
}

}  // namespace

// One start of the server.
struct QueueServer::Process {
  pid_t pid = -1;
  int requests = -1;  // Ours to write.
  int replies = -1;   // Ours to read, as are the server's standard output and error.
  int output = -1;
  int stop[2] = {-1, -1};  // A byte here ends the reading of replies.
  bool greeted = false;    // It said it is ready.
  bool broken = false;
  std::string beforeReady;  // What it wrote before it was ready.
  std::thread reader;
};

QueueServer::QueueServer(std::vector<std::string> command) : command(std::move(command)) {
  if (this->command.empty()) {
    this->command.push_back(besideThisProgram("maxpq-queue-server"));
  }
  std::unique_ptr<Process> first = start();
  if (!first) {
    throw std::runtime_error("cannot start " + this->command[0] + ": " + std::strerror(errno));
  }
  std::lock_guard<std::mutex> lock(mutex);
  processes.push_back(std::move(first));
  processes.back()->reader = std::thread(&QueueServer::readReplies, this, std::ref(*processes.back()));
}

QueueServer::~QueueServer() {
  std::vector<std::thread> readers;
  {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto& process : processes) {
      if (process->requests >= 0) {
        close(process->requests);  // The server ends when its requests do.
        process->requests = -1;
      }
    }
  }
  const long long deadline = nowMilliseconds() + kStopGraceMs;
  for (auto& process : processes) {
    int status = 0;
    while (waitpid(process->pid, &status, WNOHANG) == 0 && nowMilliseconds() < deadline) {
      const timespec pause{0, 1000000};
      nanosleep(&pause, nullptr);
    }
    kill(process->pid, SIGKILL);
    waitpid(process->pid, &status, 0);
    const char byte = 's';
    writeQuietly(process->stop[1], std::string(1, byte));
    process->reader.join();
    for (int fd : {process->replies, process->output, process->stop[0], process->stop[1]}) {
      close(fd);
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
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, requests[0], 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  posix_spawn_file_actions_adddup2(&actions, output[1], 2);
  posix_spawn_file_actions_adddup2(&actions, replies[1], 3);
  posix_spawn_file_actions_addclosefrom_np(&actions, 4);
  std::vector<char*> argv;
  for (std::string& word : command) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(requests[0]);
  close(replies[1]);
  close(output[1]);
  if (failed != 0) {
    close(requests[1]);
    close(replies[0]);
    close(output[0]);
    errno = failed;
    return nullptr;
  }
  auto process = std::make_unique<Process>();
  if (pipe2(process->stop, O_CLOEXEC) != 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return nullptr;
  }
  process->pid = pid;
  process->requests = requests[1];
  process->replies = replies[0];
  process->output = output[0];
  return process;
}

void QueueServer::markBroken(Process& process) {
  // Under the lock.
  if (!process.broken) {
    process.broken = true;
    kill(process.pid, SIGKILL);
  }
  arrived.notify_all();
}

void QueueServer::readReplies(Process& process) {
  FrameSplitter frames;
  bool repliesOpen = true;
  bool outputOpen = true;
  char block[1 << 16];
  // Whatever the server left running may hold its pipes open for ever: the
  // reading ends when this server is done with, not when they close.
  while (repliesOpen || outputOpen) {
    pollfd watched[3] = {{repliesOpen ? process.replies : -1, POLLIN, 0},
                         {outputOpen ? process.output : -1, POLLIN, 0},
                         {process.stop[0], POLLIN, 0}};
    if (poll(watched, 3, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    if (watched[2].revents != 0) {
      break;
    }
    if (watched[1].revents != 0) {
      const ssize_t got = read(process.output, block, sizeof block);
      if (got <= 0) {
        outputOpen = got < 0 && errno == EINTR;
      } else {
        std::lock_guard<std::mutex> lock(mutex);
        const exchange::Output more{std::string(block, static_cast<std::size_t>(got)), 0};
        append(stray, more, kStrayKept);
        if (!process.greeted && process.beforeReady.size() < 4096) {
          process.beforeReady.append(block, static_cast<std::size_t>(
                                                std::min<ssize_t>(got, 4096)));
        }
      }
    }
    if (watched[0].revents == 0) {
      continue;
    }
    const ssize_t got = read(process.replies, block, sizeof block);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (got <= 0) {
      repliesOpen = false;
      markBroken(process);
      continue;
    }
    frames.add(block, static_cast<std::size_t>(got));
    while (!process.broken) {
      const std::optional<std::string> body = frames.next();
      if (!body) {
        if (frames.broken()) {
          markBroken(process);
        }
        break;
      }
      const std::optional<Reply> reply = parseReply(*body);
      if (!process.greeted) {
        process.greeted = reply && reply->message == Message::kHello && reply->session == 0 &&
                          reply->version == exchange::kVersion;
        if (!process.greeted) {
          markBroken(process);
        }
        arrived.notify_all();
        continue;
      }
      const auto owner = reply ? owners.find(reply->session) : owners.end();
      if (owner == owners.end() || owner->second != &process ||
          reply->message == Message::kHello) {
        markBroken(process);  // Malformed, or for no session it holds.
        break;
      }
      if (forgotten.count(reply->session) != 0) {
        continue;  // Its session is over: the end of a process it killed, say.
      }
      mailboxes[reply->session].push_back(*reply);
      arrived.notify_all();
    }
  }
  std::lock_guard<std::mutex> lock(mutex);
  markBroken(process);
}

exchange::Output QueueServer::takeStrayOutput() {
  std::lock_guard<std::mutex> lock(mutex);
  exchange::Output taken = std::move(stray);
  stray = exchange::Output{};
  return taken;
}

std::optional<std::string> QueueServer::failedToStart() {
  std::unique_lock<std::mutex> lock(mutex);
  Process& first = *processes.front();
  arrived.wait(lock, [&] { return first.greeted || first.broken; });
  if (first.greeted) {
    return std::nullopt;
  }
  return first.beforeReady;
}

std::uint32_t QueueServer::open(const FrameWriter& request) {
  std::unique_lock<std::mutex> lock(mutex);
  if (processes.back()->broken) {
    if (static_cast<int>(processes.size()) >= kStartsAtMost) {
      return 0;
    }
    std::unique_ptr<Process> next = start();
    if (!next) {
      return 0;
    }
    processes.push_back(std::move(next));
    processes.back()->reader =
        std::thread(&QueueServer::readReplies, this, std::ref(*processes.back()));
  }
  const std::uint32_t session = ++lastSession;
  owners[session] = processes.back().get();
  lock.unlock();
  FrameWriter frame = request;
  send(session, frame);  // A failure shows when the session waits for its reply.
  return session;
}

bool QueueServer::send(std::uint32_t session, FrameWriter& request) {
  std::string bytes = request.frame();
  std::memcpy(&bytes[5], &session, sizeof session);
  std::lock_guard<std::mutex> lock(mutex);
  Process* process = owners.count(session) != 0 ? owners[session] : nullptr;
  if (process == nullptr || process->broken || process->requests < 0) {
    return false;
  }
  // A request is small, and the server reads them as they come: the write
  // under the lock keeps frames whole without blocking for long.
  if (!writeQuietly(process->requests, bytes)) {
    markBroken(*process);
    return false;
  }
  return true;
}

QueueServer::Wait QueueServer::await(std::uint32_t session, long long deadline, Reply& reply) {
  std::unique_lock<std::mutex> lock(mutex);
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline - nowMilliseconds());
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
    if (arrived.wait_until(lock, until) == std::cv_status::timeout &&
        mailboxes[session].empty()) {
      return Wait::kLate;
    }
  }
}

void QueueServer::breakDown(std::uint32_t session) {
  std::lock_guard<std::mutex> lock(mutex);
  const auto owner = owners.find(session);
  if (owner != owners.end()) {
    markBroken(*owner->second);
  }
}

void QueueServer::forget(std::uint32_t session) {
  std::lock_guard<std::mutex> lock(mutex);
  forgotten.insert(session);
  mailboxes.erase(session);
}

RemoteQueue::RemoteQueue(QueueServer& server, const Limits& limits)
    : server(server), limits(limits), deadline(nowMilliseconds() + limits.wallMilliseconds) {
  FrameWriter frame(Message::kOpen, 0);
  frame.put(static_cast<std::uint32_t>(limits.cpuMilliseconds));
  frame.put(static_cast<std::uint64_t>(limits.memoryBytes));
  session = server.open(frame);
  open = true;
  result.phase = Phase::kCreating;
  Request request;
  request.message = Message::kOpen;
  if (session == 0) {
    open = false;
    result.ending = Ending::kBrokeOff;
    return;
  }
  try {
    exchange(request, frame);
    result.phase = Phase::kInUse;
  } catch (const QueueEnded&) {
    // The outcome says how; every later request throws again.
  }
}

RemoteQueue::~RemoteQueue() {
  if (open) {
    FrameWriter kill(Message::kKill, 0);
    server.send(session, kill);
  }
  if (session != 0) {
    server.forget(session);
  }
}

Reply RemoteQueue::exchange(const Request& request, FrameWriter& frame) {
  if (!open) {
    throw QueueEnded{};
  }
  Reply reply;
  QueueServer::Wait waited = QueueServer::Wait::kBroken;
  if (request.message == Message::kOpen || server.send(session, frame)) {
    waited = server.await(session, deadline, reply);
  }
  const Phase phase = request.message == Message::kClose ? Phase::kDestroying : result.phase;
  if (waited == QueueServer::Wait::kLate) {
    FrameWriter kill(Message::kKill, 0);
    server.send(session, kill);
    if (server.await(session, nowMilliseconds() + kKillGraceMs, reply) !=
        QueueServer::Wait::kReply) {
      server.breakDown(session);
    }
    if (reply.message == Message::kEnded && request.message == Message::kBatch &&
        fitsRequest(reply, request)) {
      endFrom(reply, request);  // For the calls it made before.
    }
    result.limit = secondsText(limits.wallMilliseconds);
    endWith(Ending::kTimedOut, phase);
  }
  if (waited == QueueServer::Wait::kBroken || !fitsRequest(reply, request)) {
    endWith(Ending::kBrokeOff, phase);
  }
  append(written, reply.output, exchange::kOutputKept);
  if (reply.message == Message::kEnded) {
    endFrom(reply, request);
    open = false;
    if (result.ending != Ending::kFinished) {
      throw QueueEnded{};
    }
  }
  return reply;
}

void RemoteQueue::endWith(Ending ending, Phase phase) {
  if (open) {
    FrameWriter kill(Message::kKill, 0);
    server.send(session, kill);
    open = false;
  }
  result.ending = ending;
  result.phase = phase;
  throw QueueEnded{};
}

void RemoteQueue::endFrom(const Reply& ended, const Request& request) {
  for (std::size_t i = 0; i < ended.answers.size(); ++i) {
    Call call = request.calls[i];
    call.answer = ended.answers[i];
    call.answered = true;
    result.calls.push_back(call);
  }
  if (ended.inCall) {
    Call call = request.calls[ended.answers.size()];
    call.answered = false;
    result.calls.push_back(call);
  }
  result.phase = request.message == Message::kOpen    ? Phase::kCreating
                 : request.message == Message::kClose ? Phase::kDestroying
                                                      : Phase::kInUse;
  switch (ended.end) {
    case End::kClosed:
      result.ending = Ending::kFinished;
      result.phase = Phase::kDestroyed;
      result.leaked = ended.leaked;
      break;
    case End::kSignal:
      // SIGPROF and SIGXCPU are the CPU limits, and SIGKILL the last of them.
      if (ended.detail == SIGPROF || ended.detail == SIGXCPU || ended.detail == SIGKILL) {
        result.ending = Ending::kTimedOut;
        result.limit = secondsText(limits.cpuMilliseconds);
      } else {
        result.ending = Ending::kCrashed;
        result.signal = ended.detail;
      }
      break;
    case End::kExit:
      result.ending = Ending::kExited;
      result.exitStatus = ended.detail;
      break;
    case End::kThrew:
    case End::kThrewStd:
      result.ending = Ending::kThrew;
      result.thrownType = printable(ended.type);
      result.thrownWhat = printable(ended.what);
      result.thrownIsStd = ended.end == End::kThrewStd;
      break;
    case End::kOutOfMemory:
      result.ending = Ending::kOutOfMemory;
      break;
    case End::kKilled:  // Not asked for.
    case End::kBroken:
      result.ending = Ending::kBrokeOff;
      break;
  }
}

std::vector<int> RemoteQueue::ask(const std::vector<Call>& calls, exchange::StopRule stop) {
  Request request;
  request.message = Message::kBatch;
  request.calls = calls;
  request.stop = stop;
  FrameWriter frame(Message::kBatch, 0);
  frame.put(static_cast<std::uint8_t>(stop));
  frame.put(static_cast<std::uint32_t>(calls.size()));
  for (const Call& call : calls) {
    frame.put(static_cast<std::uint8_t>(call.operation));
    frame.put(static_cast<std::int32_t>(call.argument));
  }
  const Reply reply = exchange(request, frame);
  std::vector<int> answers(reply.answers.begin(), reply.answers.end());
  for (std::size_t i = 0; i < answers.size(); ++i) {
    Call call = calls[i];
    call.answer = answers[i];
    call.answered = true;
    result.calls.push_back(call);
  }
  return answers;
}

std::pair<std::int64_t, std::int64_t> RemoteQueue::seekTotals() {
  Request request;
  request.message = Message::kSeeks;
  FrameWriter frame(Message::kSeeks, 0);
  const Reply reply = exchange(request, frame);
  return {reply.pushSeeks, reply.popSeeks};
}

void RemoteQueue::close() {
  Request request;
  request.message = Message::kClose;
  FrameWriter frame(Message::kClose, 0);
  exchange(request, frame);
}

exchange::Output RemoteQueue::takeOutput() {
  exchange::Output taken = std::move(written);
  written = exchange::Output{};
  return taken;
}
