// The queue with at most one deliberate fault (see FaultyQueue.h). A program
// built from this file takes MAXPQ_INITIAL_FAULT, when defined, as its fault.

#include "selftest/FaultyQueue.h"

#include <cstdlib>
#include <new>

#include "MaxPriorityQueueLinkedList.h"

#ifndef MAXPQ_INITIAL_FAULT
#define MAXPQ_INITIAL_FAULT kNone
#endif

Fault activeFault = Fault::MAXPQ_INITIAL_FAULT;
std::vector<QueueCalls> queueCalls;

namespace {

bool faulty(Fault fault) { return activeFault == fault; }

QueueCalls& callsOfThisQueue() {
  if (queueCalls.empty()) {
    queueCalls.emplace_back();
  }
  return queueCalls.back();
}

}  // namespace

Node::Node(int value) : value(value) {}

MaxPriorityQueueLinkedList::~MaxPriorityQueueLinkedList() {
  while (head != nullptr) {
    Node* rest = head->next;
    delete head;
    head = rest;
  }
  queueCalls.emplace_back();  // the next queue's record
}

void MaxPriorityQueueLinkedList::push(int value) {
  callsOfThisQueue().pushed.push_back(value);
  if (faulty(Fault::kOutOfMemoryOnFullQueue) && currentSize == 500) {
    throw std::bad_alloc();
  }
  if (faulty(Fault::kOddSeekTotals)) {
    pushSeeks += head == nullptr ? 8 : 5;
  }
  Node** link = &head;
  while (*link != nullptr && (*link)->value > value) {
    link = &(*link)->next;
    if (!faulty(Fault::kNoSeeks) && !faulty(Fault::kOddSeekTotals)) {
      ++pushSeeks;
    }
  }
  Node* node = new Node(value);
  node->next = *link;
  *link = node;
  ++currentSize;
}

int MaxPriorityQueueLinkedList::pop() {
  ++callsOfThisQueue().pops;
  if (faulty(Fault::kAbortsOnFullQueue) && currentSize == 1000) {
    std::abort();
  }
  if (head == nullptr) {
    return faulty(Fault::kEmptyPopAnswersZero) ? 0 : -1;
  }
  if (faulty(Fault::kPopAlwaysEmpty)) {
    return -1;
  }
  if (faulty(Fault::kPopKeepsNode)) {
    return head->value;
  }
  Node** link = &head;
  if (faulty(Fault::kPopSmallest)) {
    while ((*link)->next != nullptr) {
      link = &(*link)->next;
    }
  }
  const int value = (*link)->value;
  const int removals = faulty(Fault::kPopRemovesTwo) ? 2 : 1;
  for (int i = 0; i < removals && *link != nullptr; ++i) {
    Node* removed = *link;
    *link = removed->next;
    delete removed;
    --currentSize;
  }
  if (faulty(Fault::kOddSeekTotals)) {
    popSeeks += head == nullptr ? 8 : 7;
  } else if (!faulty(Fault::kNoSeeks)) {
    ++popSeeks;
  }
  return value;
}

bool MaxPriorityQueueLinkedList::isEmpty() {
  if (faulty(Fault::kEmptyTooSoon)) {
    return currentSize <= 2;
  }
  if (faulty(Fault::kNewQueueNotEmpty) && popSeeks == 0) {
    return false;
  }
  return head == nullptr;
}

int MaxPriorityQueueLinkedList::getSize() {
  if (faulty(Fault::kSizeOneOver)) {
    return currentSize + 1;
  }
  return faulty(Fault::kSizeOneShort) ? currentSize - 1 : currentSize;
}
