/*
 * Sends library lines to the innermost live Capture, found through the outer_ chain, else to
 * core::out_line; stops use kExitDetected.
 */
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

void stop_run() { core::stop(core::kExitDetected); }

}  // namespace libout
