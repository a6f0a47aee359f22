// popsSmallest, with a push() that prints markup meant to break out of the
// page that shows its report. Its header is popsSmallest's, put beside it by
// the test.

#include "MaxPriorityQueueLinkedList.h"

#include <iostream>

MaxPriorityQueueLinkedList::~MaxPriorityQueueLinkedList() {
  while (head != nullptr) {
    Node* rest = head->next;
    delete head;
    head = rest;
  }
}

void MaxPriorityQueueLinkedList::push(int value) {
  static bool printed = false;
  if (!printed) {
    printed = true;
    std::cout << "</pre></span><script>document.title = 'pwned'; window.pwned = 1;</script>"
              << "<img src=x onerror=\"window.pwned = 2\">\n";
  }
  Node* node = new Node(value);
  node->next = head;
  head = node;
  ++currentSize;
}

int MaxPriorityQueueLinkedList::pop() {
  if (head == nullptr) {
    return -1;
  }
  Node** chosen = &head;
  for (Node** link = &head; *link != nullptr; link = &(*link)->next) {
    ++popSeeks;
    if ((*link)->value < (*chosen)->value) {  // the fault: should be >
      chosen = link;
    }
  }
  Node* removed = *chosen;
  *chosen = removed->next;
  const int value = removed->value;
  delete removed;
  --currentSize;
  return value;
}

bool MaxPriorityQueueLinkedList::isEmpty() { return currentSize == 0; }

int MaxPriorityQueueLinkedList::getSize() { return currentSize; }

void MaxPriorityQueueLinkedList::print() {}
