#include "QueueModel.h"

#include <functional>
#include <queue>
#include <utility>
#include <vector>

namespace {

// Plays calls[0..end) on a model queue and calls visit(index, expected) for
// each call that has an answer; stops when visit returns false. The model is
// a heap in one array: every answer of a run is judged against it, and the
// judge waits for that between a unit's last answer and its verdict.
template <typename Visit>
void playModel(const std::vector<Call>& calls, std::size_t end, Visit visit) {
  std::vector<int> room;
  room.reserve(end);
  std::priority_queue<int, std::vector<int>> held(std::less<int>(), std::move(room));
  for (std::size_t i = 0; i < end; ++i) {
    int expected = 0;
    switch (calls[i].operation) {
      case Operation::kPush:
        held.push(calls[i].argument);
        continue;
      case Operation::kPop:
        if (held.empty()) {
          expected = -1;
        } else {
          expected = held.top();
          held.pop();
        }
        break;
      case Operation::kGetSize:
        expected = static_cast<int>(held.size());
        break;
      case Operation::kIsEmpty:
        expected = held.empty() ? 1 : 0;
        break;
    }
    if (!visit(i, expected)) {
      return;
    }
  }
}

}  // namespace

std::optional<std::size_t> firstWrongAnswer(const std::vector<Call>& calls) {
  std::optional<std::size_t> wrong;
  playModel(calls, calls.size(), [&](std::size_t i, int expected) {
    if (calls[i].answered && calls[i].answer != expected) {
      wrong = i;
      return false;
    }
    return true;
  });
  return wrong;
}

int expectedAnswer(const std::vector<Call>& calls, std::size_t index) {
  int answer = 0;
  playModel(calls, index + 1, [&](std::size_t i, int expected) {
    answer = expected;
    return i < index;
  });
  return answer;
}

std::vector<std::size_t> wrongAnswers(const std::vector<Call>& calls) {
  std::vector<std::size_t> wrong;
  playModel(calls, calls.size(), [&](std::size_t i, int expected) {
    if (calls[i].answered && calls[i].answer != expected) {
      wrong.push_back(i);
    }
    return true;
  });
  return wrong;
}

std::string describeWrongAnswer(const std::vector<Call>& calls, std::size_t index) {
  const Call& call = calls[index];
  return "returned " + describeAnswer(call, call.answer) + ", expected " +
         describeAnswer(call, expectedAnswer(calls, index));
}

std::string describeCall(const Call& call) {
  switch (call.operation) {
    case Operation::kPush:
      return "push(" + std::to_string(call.argument) + ")";
    case Operation::kPop:
      return "pop()";
    case Operation::kGetSize:
      return "getSize()";
    case Operation::kIsEmpty:
      return "isEmpty()";
  }
  return "";
}

std::string describeAnswer(const Call& call, int answer) {
  if (call.operation == Operation::kIsEmpty) {
    return answer != 0 ? "true" : "false";
  }
  return std::to_string(answer);
}
