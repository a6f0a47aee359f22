#ifndef MAXPQ_TESTS_COUT_CAPTURE_H_
#define MAXPQ_TESTS_COUT_CAPTURE_H_

#include <iostream>
#include <sstream>
#include <string>

// Collects everything written to std::cout while it lives.
class CoutCapture {
 public:
  CoutCapture() : saved(std::cout.rdbuf(captured.rdbuf())) {}
  ~CoutCapture() { std::cout.rdbuf(saved); }
  CoutCapture(const CoutCapture&) = delete;
  CoutCapture& operator=(const CoutCapture&) = delete;

  // What has been written so far; taking it empties the capture.
  std::string take() {
    std::string text = captured.str();
    captured.str("");
    return text;
  }

 private:
  std::ostringstream captured;
  std::streambuf* saved;
};

#endif  // MAXPQ_TESTS_COUT_CAPTURE_H_
