#include "MaxPriorityQueueLinkedList.h"

#include <charconv>
#include <cstddef>
#include <iostream>
#include <limits>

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
  if (head == nullptr) {
    return -1;
  }
  Node* largest = head;
  head = largest->next;
  ++popSeeks;
  --currentSize;
  const int value = largest->value;
  delete largest;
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

  // The console lists the whole queue after every entry, so this loop is the
  // program's hot path: values are formatted into a block and written a block
  // at a time, not one stream insertion each.
  constexpr std::size_t kEntryMax = std::numeric_limits<int>::digits10 + 4;  // "-2147483648, "
  char block[64 * 1024];
  char* end = block;
  for (const Node* node = head; node != nullptr; node = node->next) {
    if (static_cast<std::size_t>(block + sizeof block - end) < kEntryMax) {
      std::cout.write(block, end - block);
      end = block;
    }
    end = std::to_chars(end, block + sizeof block, node->value).ptr;
    *end++ = ',';
    *end++ = ' ';
  }
  std::cout.write(block, end - block);
  std::cout << std::endl;
}
