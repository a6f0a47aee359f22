/*
 * Refills an input stream's buffer by one read() per underflow, until ended latches.
 */
#include "TiedInputBuffer.h"

#include <unistd.h>

#include <cerrno>

TiedInputBuffer::TiedInputBuffer(int fd, std::ostream& tiedTo) : fd(fd), tiedTo(tiedTo) {}

TiedInputBuffer::int_type TiedInputBuffer::underflow() {
  if (ended) {
    return traits_type::eof();
  }
  tiedTo.flush();
  ssize_t count = 0;
  // After a failed flush count stays 0, which sets ended but not failed.
  if (tiedTo) {
    do {
      count = read(fd, buffer, sizeof buffer);
    } while (count < 0 && errno == EINTR);
  }
  if (count <= 0) {
    ended = true;
    failed = count < 0;
    return traits_type::eof();
  }
  setg(buffer, buffer, buffer + count);
  // Converted so that a 0xFF byte is not taken for eof().
  return traits_type::to_int_type(buffer[0]);
}
