// The data-file library's standard-output text and its one way of ending a
// run. Every line the library prints goes through put_line and every stop
// through stop_run, so tests can capture the text and run stops in a child
// process.
#pragma once

#include <string>
#include <string_view>

namespace libout {

// Writes one line (a line end is appended) of the library's text to
// standard output, or to the active Capture.
void put_line(std::string_view text);

// Ends the run after a failure the library reports itself: exit status 1.
// While a Capture is active its text is first copied to standard error, so
// that a death test can match what would have gone to standard output.
[[noreturn]] void stop_run();

// While alive, put_line appends its lines (each followed by "\n") here
// instead of writing them to standard output. Captures nest; the innermost
// one receives the lines.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  const std::string& text() const { return text_; }
  void clear() { text_.clear(); }

 private:
  friend void put_line(std::string_view text);
  friend void stop_run();
  std::string text_;
  Capture* outer_;
};

}  // namespace libout
