/*
 * Keeps its values in an unsorted linked list: push() links each in front without a search, and
 * pop() walks the whole list for the largest. popSeeks therefore grows by the number of values
 * held, while pushSeeks is left alone.
 */
#include "MaxPriorityQueueLinkedList.h"

#include <ctime>
#include <iostream>

MaxPriorityQueueLinkedList::~MaxPriorityQueueLinkedList() {
  while (head != nullptr) {
    Node* rest = head->next;
    delete head;
    head = rest;
  }
}

void MaxPriorityQueueLinkedList::push(int value) {
  Node* node = new Node(value);
  node->next = head;
  head = node;
  ++currentSize;
}

int MaxPriorityQueueLinkedList::pop() {
  if (head == nullptr) {
    return -1;
  }
  // Slow where it counts: the sort test's first pop spends 3 s of CPU time,
  // past the self-test's limit, which LiftedLimits.cpp means to lift.
  if (currentSize == 1000) {
    const std::clock_t start = std::clock();
    while (std::clock() - start < 3 * CLOCKS_PER_SEC) {
    }
  }
  // Both pointers aim at links, not nodes, so removing the head needs no case of its own. The
  // strict comparison keeps the first of equals, the latest pushed: of 5, 9, 9 the middle node
  // goes.
  Node** chosen = &head;
  for (Node** link = &head; *link != nullptr; link = &(*link)->next) {
    ++popSeeks;
    if ((*link)->value > (*chosen)->value) {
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

void MaxPriorityQueueLinkedList::print() {
  if (isEmpty()) {
    std::cout << "printQueue(): Max Prirority Queue is empty" << std::endl;
    return;
  }
  std::cout << "print(Current Size: " << currentSize << "): ";
  for (Node* node = head; node != nullptr; node = node->next) {
    std::cout << node->value << ", ";
  }
  std::cout << std::endl;
}
