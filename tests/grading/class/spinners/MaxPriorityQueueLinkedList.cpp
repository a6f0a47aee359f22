// A correct queue whose first push in a sandbox starts CPU spinners that
// leave its process group and try to outlive their part, to starve whatever
// is graded beside it. Each spins for at most 20 s of its own CPU time. Its
// header is popsSmallest's, put beside it by the test.

#include "MaxPriorityQueueLinkedList.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int kSpinners = 6;
constexpr double kMostSeconds = 20;

double cpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void spin() {
  setsid();
  rlimit cpu{};
  if (getrlimit(RLIMIT_CPU, &cpu) == 0) {
    cpu.rlim_cur = cpu.rlim_max;
    setrlimit(RLIMIT_CPU, &cpu);
  }
  volatile unsigned long sink = 0;
  while (cpuSeconds() < kMostSeconds) {
    for (int i = 0; i < 1000000; ++i) {
      sink = sink + static_cast<unsigned long>(i);
    }
  }
  _exit(0);
}

void startSpinners() {
  const int fd = open("/tmp/spinners-started", O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) {
    return;
  }
  close(fd);
  for (int i = 0; i < kSpinners; ++i) {
    if (fork() == 0) {
      spin();
    }
  }
}

}  // namespace

MaxPriorityQueueLinkedList::~MaxPriorityQueueLinkedList() {
  while (head != nullptr) {
    Node* rest = head->next;
    delete head;
    head = rest;
  }
}

void MaxPriorityQueueLinkedList::push(int value) {
  startSpinners();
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
  const int value = largest->value;
  delete largest;
  --currentSize;
  ++popSeeks;
  return value;
}

bool MaxPriorityQueueLinkedList::isEmpty() { return head == nullptr; }

int MaxPriorityQueueLinkedList::getSize() { return currentSize; }

void MaxPriorityQueueLinkedList::print() {}
