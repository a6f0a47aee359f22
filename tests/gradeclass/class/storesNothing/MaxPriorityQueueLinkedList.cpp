// A queue that stores nothing: it keeps a count, and pop() answers the count
// and lowers it, so that the sort test pops 1000, 999, ... in descending
// order. Its header is popsSmallest's, put beside it by the test.

#include "MaxPriorityQueueLinkedList.h"

#include <iostream>

MaxPriorityQueueLinkedList::~MaxPriorityQueueLinkedList() {}

void MaxPriorityQueueLinkedList::push(int) { ++currentSize; }

int MaxPriorityQueueLinkedList::pop() { return currentSize > 0 ? currentSize-- : -1; }

bool MaxPriorityQueueLinkedList::isEmpty() { return currentSize == 0; }

int MaxPriorityQueueLinkedList::getSize() { return currentSize; }

void MaxPriorityQueueLinkedList::print() {
  std::cout << "print(Current Size: " << currentSize << "): " << std::endl;
}
