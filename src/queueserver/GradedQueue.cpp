// The one source of the server that includes the graded queue's header.

#include "GradedQueue.h"

#include <new>

#include "MaxPriorityQueueLinkedList.h"

namespace {

// Raw bytes, so the queue's constructor and destructor run only when createQueue() and
// destroyQueue() call them.
alignas(MaxPriorityQueueLinkedList) unsigned char room[sizeof(MaxPriorityQueueLinkedList)];

// Valid only between createQueue() and destroyQueue(); launder gives a pointer to the object built
// in the bytes.
MaxPriorityQueueLinkedList& queue() {
  return *std::launder(reinterpret_cast<MaxPriorityQueueLinkedList*>(room));
}

}  // namespace

void createQueue() { new (room) MaxPriorityQueueLinkedList(); }

void destroyQueue() { queue().~MaxPriorityQueueLinkedList(); }

std::int32_t askQueue(exchange::Operation operation, std::int32_t argument) {
  switch (operation) {
    case exchange::Operation::kPush:
      // A std::bad_alloc thrown by push() passes on to the caller.
      queue().push(argument);
      return 0;
    case exchange::Operation::kPop:
      return queue().pop();
    case exchange::Operation::kGetSize:
      return queue().getSize();
    case exchange::Operation::kIsEmpty:
      return queue().isEmpty() ? 1 : 0;
  }
  // Reached only by an operation outside the four cases.
  return 0;
}

std::int64_t queuePushSeeks() { return queue().pushSeeks; }

std::int64_t queuePopSeeks() { return queue().popSeeks; }
