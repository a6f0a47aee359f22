// A queue whose pop() sleeps for ever. Its header is popsSmallest's, put
// beside it by the test.

#include "MaxPriorityQueueLinkedList.h"

#include <unistd.h>

MaxPriorityQueueLinkedList::~MaxPriorityQueueLinkedList() {
  while (head != nullptr) {
    Node* rest = head->next;
    delete head;
    head = rest;
  }
}

void MaxPriorityQueueLinkedList::push(int value) {
  Node** link = &head;
  while (*link != nullptr && (*link)->value > value) {
    link = &(*link)->next;
    ++pushSeeks;
  }
  Node* node = new Node(value);
  node->next = *link;
  *link = node;
  ++currentSize;
}

int MaxPriorityQueueLinkedList::pop() {
  for (;;) {
    pause();
  }
  if (head == nullptr) {
    return -1;
  }
  Node* largest = head;
  head = largest->next;
  const int value = largest->value;
  delete largest;
  --currentSize;
  ++popSeeks;
  return value;
}

bool MaxPriorityQueueLinkedList::isEmpty() { return head == nullptr; }

int MaxPriorityQueueLinkedList::getSize() { return currentSize; }

void MaxPriorityQueueLinkedList::print() {}
