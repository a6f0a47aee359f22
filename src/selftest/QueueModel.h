#ifndef MAXPQ_SELFTEST_QUEUE_MODEL_H_
#define MAXPQ_SELFTEST_QUEUE_MODEL_H_

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "Outcome.h"

// The queue's contract, held as a sorted multiset: what a correct queue
// answers to every call of a sequence made on a new queue.

// The index of the first answered call whose answer a correct queue would not
// have given; empty when every answer is right.
std::optional<std::size_t> firstWrongAnswer(const std::vector<Call>& calls);

// What a correct queue answers to calls[index], after the calls before it.
int expectedAnswer(const std::vector<Call>& calls, std::size_t index);

// The indexes of every answered call whose answer a correct queue would not
// have given, in order. A correct queue's answers follow from the calls
// alone, so each answer is judged whatever the answers before it were.
std::vector<std::size_t> wrongAnswers(const std::vector<Call>& calls);

// How the wrong answer to calls[index] is written after its call: "returned
// 0, expected 1".
std::string describeWrongAnswer(const std::vector<Call>& calls, std::size_t index);

// How a call is written in a report: "push(5)", "pop()", "getSize()", "isEmpty()".
std::string describeCall(const Call& call);

// How an answer to call is written: "-1", "3", "true", "false".
std::string describeAnswer(const Call& call, int answer);

#endif  // MAXPQ_SELFTEST_QUEUE_MODEL_H_
