#ifndef STUDENT_BUGS_MAX_PRIORITY_QUEUE_LINKED_LIST_H_
#define STUDENT_BUGS_MAX_PRIORITY_QUEUE_LINKED_LIST_H_

// A queue with two mistakes students make: an assertion that pop() is never
// asked of an empty queue, and a search in push() that forgets to step on,
// an endless loop without side effects that an optimizer may delete.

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

#endif  // STUDENT_BUGS_MAX_PRIORITY_QUEUE_LINKED_LIST_H_
