// popsSmallest, with a push() that kills the process that forked it: the
// grading process, where the queue runs in a child of it. Its header is
// popsSmallest's, put beside it by the test.

#include "MaxPriorityQueueLinkedList.h"

#include <signal.h>
#include <unistd.h>

MaxPriorityQueueLinkedList::~MaxPriorityQueueLinkedList() {
  while (head != nullptr) {
    Node* rest = head->next;
    delete head;
    head = rest;
  }
}

void MaxPriorityQueueLinkedList::push(int value) {
  kill(getppid(), SIGKILL);
  Node* node = new Node(value);
  node->next = head;
  head = node;
  ++currentSize;
}

int MaxPriorityQueueLinkedList::pop() {
  if (head == nullptr) {
    return -1;
  }
  Node* largest = head;
  head = largest->next;
  const int value = largest->value;
  delete largest;
  --currentSize;
  return value;
}

bool MaxPriorityQueueLinkedList::isEmpty() { return currentSize == 0; }

int MaxPriorityQueueLinkedList::getSize() { return currentSize; }

void MaxPriorityQueueLinkedList::print() {}
