#include "MaxPriorityQueueLinkedList.h"

#include <cstddef>
#include <iostream>
#include <memory>

Node::Node(int value) : value(value) {}

MaxPriorityQueueLinkedList::~MaxPriorityQueueLinkedList() {
  // A loop rather than a recursive node destructor: a long list must not
  // exhaust the stack.
  while (head != nullptr) {
    Node* rest = head->next;
    delete head;
    head = rest;
  }
}

void MaxPriorityQueueLinkedList::push(int value) {
  // link is the pointer that will point at the new node: head itself, or the
  // next field of the last node larger than value.
  Node** link = &head;
  std::size_t steppedPast = 0;
  while (*link != nullptr && (*link)->value > value) {
    link = &(*link)->next;
    ++steppedPast;
  }
  // Everything that can run out of memory comes first, so that a push that
  // throws leaves the queue as it was.
  auto node = std::make_unique<Node>(value);
  listing.insert(steppedPast, value);
  node->next = *link;
  *link = node.release();
  ++currentSize;
  pushSeeks += static_cast<std::int64_t>(steppedPast);
}

int MaxPriorityQueueLinkedList::pop() {
  if (head == nullptr) {
    return -1;
  }
  Node* largest = head;
  head = largest->next;
  ++popSeeks;
  --currentSize;
  const int value = largest->value;
  delete largest;
  listing.eraseFront();
  return value;
}

bool MaxPriorityQueueLinkedList::isEmpty() { return head == nullptr; }

int MaxPriorityQueueLinkedList::getSize() { return currentSize; }

void MaxPriorityQueueLinkedList::print() {
  if (isEmpty()) {
    std::cout << "printQueue(): Max Prirority Queue is empty" << std::endl;
    return;
  }
  std::cout << "print(Current Size: " << currentSize << "): ";
  std::cout.write(listing.data(), static_cast<std::streamsize>(listing.size()));
  std::cout.flush();
}
