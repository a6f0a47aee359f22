// The queue with one deliberate fault, chosen when this file is compiled
// (QUEUE_FAULT names a Fault), and linked in place of the real queue so that
// testMe() can be graded on what it makes of the fault.

#include <cstdint>

#include "MaxPriorityQueueLinkedList.h"

namespace {

enum class Fault {
  PopAlwaysEmpty,  // pop() answers -1 and removes nothing
  EmptyTooSoon,    // isEmpty() is true while two values are still held
  SizeOffByOne,    // getSize() answers one more than is held
  PopKeepsNode,    // pop() answers the largest value but leaves it held
  PopSmallest,     // pop() removes and answers the smallest value
  NoSeeks,         // the seek totals never grow
};

constexpr Fault kFault = Fault::QUEUE_FAULT;

}  // namespace

MaxPriorityQueueLinkedList::~MaxPriorityQueueLinkedList() {
  while (head != nullptr) {
    Node* rest = head->next;
    delete head;
    head = rest;
  }
}

Node::Node(int value) : value(value) {}

void MaxPriorityQueueLinkedList::push(int value) {
  Node** link = &head;
  while (*link != nullptr && (*link)->value > value) {
    link = &(*link)->next;
    if (kFault != Fault::NoSeeks) {
      ++pushSeeks;
    }
  }
  Node* node = new Node(value);
  node->next = *link;
  *link = node;
  ++currentSize;
}

int MaxPriorityQueueLinkedList::pop() {
  if (kFault == Fault::PopAlwaysEmpty || head == nullptr) {
    return -1;
  }
  if (kFault == Fault::PopKeepsNode) {
    return head->value;
  }
  Node** link = &head;
  if (kFault == Fault::PopSmallest) {
    while ((*link)->next != nullptr) {
      link = &(*link)->next;
    }
  }
  Node* removed = *link;
  *link = removed->next;
  if (kFault != Fault::NoSeeks) {
    ++popSeeks;
  }
  --currentSize;
  const int value = removed->value;
  delete removed;
  return value;
}

bool MaxPriorityQueueLinkedList::isEmpty() {
  return kFault == Fault::EmptyTooSoon ? currentSize <= 2 : currentSize == 0;
}

int MaxPriorityQueueLinkedList::getSize() {
  return kFault == Fault::SizeOffByOne ? currentSize + 1 : currentSize;
}
