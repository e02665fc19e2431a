// The data-file library's standard-output text and its one way of ending a
// run. Every line the library prints goes through put_line and every stop
// through stop_run, so tests can capture the text and check the stop.
#pragma once

#include <string>
#include <string_view>

namespace libout {

// Writes one line (a line end is appended) of the library's text to
// standard output, or to the active Capture.
void put_line(std::string_view text);

// Ends the run after a failure the library reports itself: core::stop with
// status 1.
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
  std::string text_;
  Capture* outer_;
};

}  // namespace libout
