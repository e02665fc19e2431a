#include "datafile/libout.h"

#include "ftext/stop.h"

namespace libout {

namespace {
Capture* active = nullptr;
}

Capture::Capture() : outer_(active) { active = this; }
Capture::~Capture() { active = outer_; }

void put_line(std::string_view text) {
  if (active != nullptr) {
    active->text_.append(text);
    active->text_.push_back('\n');
    return;
  }
  ftext::out_line(text);
}

void stop_run() {
  if (active != nullptr) {
    // The text would have been on standard output; in a child process of a
    // death test the capture is otherwise lost.
    std::string_view t = active->text_;
    if (!t.empty()) {
      t.remove_suffix(1);  // err_line adds the last line end back
      ftext::err_line(t);
    }
  }
  ftext::stop_run(ftext::kExitDetected);
}

}  // namespace libout
