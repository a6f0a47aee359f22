#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "Exchange.h"
#include "SessionProcess.h"
#include "Sessions.h"

namespace queueserver {

namespace {

using exchange::FrameReader;
using exchange::Message;

}  // namespace

// Takes one request of the judge's; it is carried out in ready().
void handleRequest(const char* body, std::size_t size) {
  FrameReader reader(body, size);
  std::uint8_t message = 0;
  std::uint32_t id = 0;
  if (!reader.get(message) || !reader.get(id)) {
    return;
  }
  Queued queued;
  queued.request = static_cast<Message>(message);
  if (queued.request == Message::kOpen) {
    SessionLimits limits{};
    if (sessions.count(id) == 0 && reader.get(limits.cpuMilliseconds) &&
        reader.get(limits.memoryBytes) && reader.finished()) {
      Session& session = sessions[id];
      session.limits = limits;
      session.queued.push_back(queued);
    }
    return;
  }
  const auto found = sessions.find(id);
  if (found == sessions.end()) {
    return;  // Its process has ended, and its kEnded is sent.
  }
  Session& session = found->second;
  if (queued.request == Message::kKill) {
    session.killRequested = true;
    endProcess(session);
    return;
  }
  if (queued.request == Message::kBatch) {
    std::uint8_t stop = 0;
    std::uint32_t count = 0;
    if (!reader.get(stop) || !reader.get(count) || count > exchange::kLongestBatch) {
      return;
    }
    queued.stop = static_cast<exchange::StopRule>(stop);
    queued.operations.resize(count);
    queued.arguments.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint8_t operation = 0;
      reader.get(operation);
      reader.get(queued.arguments[i]);
      queued.operations[i] = static_cast<exchange::Operation>(operation);
    }
  }
  if (reader.finished() &&
      (queued.request == Message::kBatch || queued.request == Message::kSeeks ||
       queued.request == Message::kClose)) {
    session.queued.push_back(std::move(queued));
  }
}

}  // namespace queueserver
