#ifndef OTHER_MAX_PRIORITY_QUEUE_LINKED_LIST_H_
#define OTHER_MAX_PRIORITY_QUEUE_LINKED_LIST_H_

// Another implementation of the queue, to be graded: it keeps its list
// unsorted and searches it on every pop, but the search keeps the smallest
// value instead of the largest. Its private members are its own.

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

#endif  // OTHER_MAX_PRIORITY_QUEUE_LINKED_LIST_H_
