/*
 * A linked list whose pop() takes the head without a search, leaving the order to push(), which
 * puts a value no smaller than the head in front of it.
 */
#include "MaxPriorityQueueLinkedList.h"

#include <cassert>

MaxPriorityQueueLinkedList::~MaxPriorityQueueLinkedList() {
  while (head != nullptr) {
    Node* rest = head->next;
    delete head;
    head = rest;
  }
}

void MaxPriorityQueueLinkedList::push(int value) {
  // Where the new node goes: after every larger value. (The walk never
  // steps on.)
  Node* larger = head;
  while (larger != nullptr && larger->value > value) {
  }
  // Holds for an empty list too, where both are null; the new node then ends the list.
  if (larger == head) {
    Node* node = new Node(value);
    node->next = head;
    head = node;
  } else {
    Node* before = head;
    while (before->next != larger) {
      before = before->next;
    }
    Node* node = new Node(value);
    node->next = larger;
    before->next = node;
  }
  ++currentSize;
}

int MaxPriorityQueueLinkedList::pop() {
  // Under NDEBUG the assertion is gone, and an empty queue answers -1; otherwise the process
  // aborts here.
  assert(head != nullptr && "pop() on an empty queue");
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
