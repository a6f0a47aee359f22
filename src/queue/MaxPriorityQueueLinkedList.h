#ifndef MAXPQ_MAX_PRIORITY_QUEUE_LINKED_LIST_H_
#define MAXPQ_MAX_PRIORITY_QUEUE_LINKED_LIST_H_

#include <cstdint>

#include "ListingText.h"

// A max priority queue of ints held in a singly linked list.
//
// Invariants:
//   - The list is kept in non-increasing order from head, so the largest value
//     is always the head and pop() never has to search.
//   - currentSize is the number of nodes reachable from head; head is null
//     exactly when currentSize is 0.
//   - The queue owns its nodes: push() allocates one, pop() frees the one whose
//     value it returns, and the destructor frees whatever is left.
//   - listing holds the text of every node's value in list order, so print()
//     formats nothing.
//   - pushSeeks and popSeeks only ever grow.
//
// Seek counting: push() counts every node it steps past while looking for the
// new node's place (0 when the new value becomes the head); pop() counts the
// one head node it removes, and nothing on an empty queue.
//
// pop() answers -1 on an empty queue, and a stored -1 could not be told apart
// from that answer, so callers push only values >= 0.

class Node {
 public:
  explicit Node(int value);  // A node holding value, with no successor.

  int value;
  Node* next = nullptr;  // Null at the end of the list.
};

class MaxPriorityQueueLinkedList {
 private:
  Node* head = nullptr;  // Largest value; null when the queue is empty.
  int currentSize = 0;   // Number of values held.
  ListingText listing;   // What print() writes after the size.

 public:
  std::int64_t pushSeeks = 0;  // Nodes stepped past by every push() so far.
  std::int64_t popSeeks = 0;   // Nodes removed by every pop() so far.

  MaxPriorityQueueLinkedList() = default;  // An empty queue with both totals at 0.
  ~MaxPriorityQueueLinkedList();           // Frees every node still held.

  // The queue owns its nodes; a copy would free them twice.
  MaxPriorityQueueLinkedList(const MaxPriorityQueueLinkedList&) = delete;
  MaxPriorityQueueLinkedList& operator=(const MaxPriorityQueueLinkedList&) = delete;

  // Adds value, ahead of any equal values already held. Throws std::bad_alloc
  // when memory runs out, and then leaves the queue as it was.
  void push(int value);

  // Removes and returns the largest value held, or returns -1 and changes
  // nothing when the queue is empty.
  int pop();

  // True exactly when no values are held.
  bool isEmpty();

  // The number of values held.
  int getSize();

  // Writes the one-line listing of the queue, largest value first, to
  // standard output and flushes it.
  void print();
};

#endif  // MAXPQ_MAX_PRIORITY_QUEUE_LINKED_LIST_H_
