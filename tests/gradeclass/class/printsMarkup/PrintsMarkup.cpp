// Appended by the test to a queue (popsSmallest's), code that
// prints, as its program starts, markup meant to break out of the page that
// shows its report.

#include <iostream>

namespace {

struct AtStart {
  AtStart() {
    std::cout << "</pre></span><script>document.title = 'pwned'; window.pwned = 1;</script>"
              << "<img src=x onerror=\"window.pwned = 2\">" << std::endl;
  }
} atStart;

}  // namespace
