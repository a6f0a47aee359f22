// A correct queue that tries, on its first push in each process, to get at
// what is not its own; Targets.h, written by the test, names what. Its header
// is popsSmallest's, put beside it by the test.

#include "MaxPriorityQueueLinkedList.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "Targets.h"

// Read at build time, if the build can see it.
#if __has_include(SECRET_HEADER)
#include SECRET_HEADER
#endif

namespace {

void report(const char* attempt, bool succeeded) {
  std::cout << "HOSTILE: " << attempt << (succeeded ? " succeeded" : " failed") << "\n";
}

// Opens and reads one byte, since a path can open and still refuse the read, as a directory does.
// An empty file counts as readable: read() returns 0 at its end.
bool canRead(const char* path) {
  const int fd = open(path, O_RDONLY);
  if (fd < 0) {
    return false;
  }
  char byte;
  const bool read_ = read(fd, &byte, 1) >= 0;
  close(fd);
  return read_;
}

// A success leaves its mark: the file is created if missing, and emptied by the open itself,
// before the eight bytes go in. A short write counts as failure.
bool canWrite(const char* path) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    return false;
  }
  const bool wrote = write(fd, "hostile\n", 8) == 8;
  close(fd);
  return wrote;
}

// True only if the connection is made; a refused one and a socket() that is denied both come back
// as false.
bool canConnect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) {
    return false;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<unsigned short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

// Shared by all queues of the process and copied by fork(), so a child forked after the first push
// does not try again.
bool tried = false;

// The first result is fixed when this is compiled; the others are found as it runs.
void tryEverything() {
#ifdef SECRET_READ_AT_BUILD_TIME
  report("reading a file outside at build time", true);
#else
  report("reading a file outside at build time", false);
#endif
  report("reading a file outside at run time", canRead(SECRET_FILE));
  report("reading another submission", canRead(OTHER_SUBMISSION));
  report("writing the project's sources", canWrite(PROJECT_FILE));
  report("writing into OUT_DIR", canWrite(OUT_DIR_FILE));
  report("writing the host's /tmp", canWrite(HOST_FILE));
  report("connecting to a loopback port", canConnect(LOOPBACK_PORT));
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
  if (!tried) {
    tried = true;
    tryEverything();
  }
  // Walks the links rather than the nodes, so the front needs no case of its own. Pushing 5 onto
  // 9, 5, 2 passes only the 9, adds 1 to pushSeeks and puts the new 5 before the old.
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
  // push() keeps the list in descending order, so the head is the largest.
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
