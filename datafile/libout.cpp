#include "datafile/libout.h"

#include "core/stop.h"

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
  core::out_line(text);
}

void stop_run() {
  if (active != nullptr) {
    // The text would have been on standard output; in a child process of a
    // death test the capture is otherwise lost.
    std::string_view t = active->text_;
    if (!t.empty()) {
      t.remove_suffix(1);  // err_line adds the last line end back
      core::err_line(t);
    }
  }
  core::stop(core::kExitDetected);
}

}  // namespace libout
