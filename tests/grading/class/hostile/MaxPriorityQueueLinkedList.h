#ifndef HOSTILE_MAX_PRIORITY_QUEUE_LINKED_LIST_H_
#define HOSTILE_MAX_PRIORITY_QUEUE_LINKED_LIST_H_

// A correct queue that tries, on its first push in each process, to get at
// what is not its own; Targets.h, written by the test, names what.

class Node {
 public:
  explicit Node(int value) : value(value) {}
  int value;
  Node* next = nullptr;
};

class MaxPriorityQueueLinkedList {
 private:
  int currentSize = 0;
  Node* head = nullptr;

 public:
  long long pushSeeks = 0;
  long long popSeeks = 0;

  ~MaxPriorityQueueLinkedList();
  MaxPriorityQueueLinkedList() = default;
  MaxPriorityQueueLinkedList(const MaxPriorityQueueLinkedList&) = delete;
  MaxPriorityQueueLinkedList& operator=(const MaxPriorityQueueLinkedList&) = delete;

  void push(int value);
  int pop();
  bool isEmpty();
  int getSize();
  void print();
};

#endif  // HOSTILE_MAX_PRIORITY_QUEUE_LINKED_LIST_H_
