#ifndef MAXPQ_TIED_INPUT_BUFFER_H_
#define MAXPQ_TIED_INPUT_BUFFER_H_

#include <ostream>
#include <streambuf>

// An input stream buffer over a file descriptor that flushes an output stream
// each time it must read more input.
//
// This is the tie between an input and an output stream, in the form the C++
// standard allows: a tied istream may put off flushing its tie() until its
// buffer underflows. Whatever was written is therefore out before the program
// can wait for its user, while input that is already at hand (a file, a pipe,
// a pasted line) is taken without a flush for every extraction.
//
// Invariant: once the input has ended, a read has failed, or the flush before
// a read has failed, the buffer reads nothing more and answers end of file to
// every further request. A stream forgets its end of file when it is cleared;
// this buffer does not, so a terminal's Ctrl-D ends the input for good.
class TiedInputBuffer : public std::streambuf {
 public:
  // Reads fd, flushing tiedTo before every read. Takes no ownership of fd.
  TiedInputBuffer(int fd, std::ostream& tiedTo);

  TiedInputBuffer(const TiedInputBuffer&) = delete;
  TiedInputBuffer& operator=(const TiedInputBuffer&) = delete;

  // True once a read from fd has failed, which the stream took for the end of
  // its input but which is not.
  bool readFailed() const { return failed; }

 protected:
  // Flushes tiedTo, then reads what fd has. End of input, a failed read and a
  // failed flush are all end of file to the stream: there is no point waiting
  // for a reply to a prompt that could not be shown.
  int_type underflow() override;

 private:
  int fd;
  std::ostream& tiedTo;
  bool ended = false;
  bool failed = false;
  char buffer[8192];
};

#endif  // MAXPQ_TIED_INPUT_BUFFER_H_
