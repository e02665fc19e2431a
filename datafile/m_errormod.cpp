#include "datafile/m_errormod.h"

#include <algorithm>
#include <string>

#include "core/stop.h"
#include "datafile/libout.h"
#include "datafile/str.h"
#include "ftext/format.h"
#include "ftext/units.h"

namespace m_errormod {

namespace {

// Each thread saves its own message, on the heap: a thread-local object
// with a destructor must be registered when a thread first touches it,
// which can fail for want of memory. Whether a message opens the frame is
// the request's (core::first_message_of_request): a stop ends a request,
// and the workers of a call answer for the thread that made it.
thread_local std::string* SavedErrorMessage = nullptr;

// Made on first use, not before main: memory that runs out must reach a
// caller that can report it.
std::string_view stars() {
  static const std::string line(84, '*');
  return line;
}

void close_block() {
  libout::put_line(stars());
  libout::put_line(stars());
  libout::put_line("");
}

}  // namespace

void errorsm(std::optional<std::string_view> message, std::optional<int> NoStop) {
  if (core::first_message_of_request()) {
    libout::put_line("");
    libout::put_line(stars());
    libout::put_line(stars());
  }
  std::string_view text = message                       ? *message
                          : SavedErrorMessage != nullptr ? std::string_view(*SavedErrorMessage)
                                                         : "Unknown Error";
  libout::put_line(ftext::list_line({str::trim_right(text)}));
  core::note_stop_line(str::trim_right(text));
  if (!NoStop) {
    close_block();
    libout::stop_run();
  }
  if (*NoStop != 0) {
    close_block();
    // The message ended without a stop. Inside an operation its lines stay
    // for the operation's stop: a failed open closes its help lines first.
    if (!ftext::UnitsLock::held()) core::drop_stop_lines();
  }
}

void fatal(std::optional<std::string_view> message) {
  errorsm(message);
  libout::stop_run();  // not reached
}

void errormm(core::Span1<const std::string> messg, std::optional<int> flag) {
  const int n = messg.size();
  if (n == 0) return;  // no line to print, and none to close the block with
  for (int i = 1; i < n; ++i) errorsm(messg(i), flag.value_or(0));
  errorsm(messg(n), 1);
}

void checkallocation(int status, std::string_view message) {
  if (status != 0) fatal(message);
}

bool checkerror(const ErrorType& errtype) {
  if (!errtype.IsSet) return false;
  // The action field is 10 characters wide: left-adjust within it.
  std::string action(str::adjust_left(std::string_view(errtype.ErrorAction).substr(0, 10)));
  action.resize(10, ' ');
  str::upper(action);
  const std::string_view word = std::string_view(action).substr(0, 4);
  const bool stop = word == "STOP";
  if (stop) {
    errorsm("ERROR:", 0);
  } else if (word == "WARN") {
    errorsm("WARNING:", 0);
  } else {
    return false;
  }
  // Only five message lines exist.
  const int n = std::min({errtype.NMessages, 5, errtype.message.size()});
  for (int i = 1; i <= n; ++i) errorsm(errtype.message(i), 0);
  if (stop) libout::stop_run();
  return true;
}

void checkerrors(core::Span1<const ErrorType> errortypes) {
  for (int i = 1; i <= errortypes.size(); ++i) checkerror(errortypes(i));
}

void seterrormessage(std::string_view message) {
  std::string text(message.substr(0, 300));
  if (SavedErrorMessage == nullptr) SavedErrorMessage = new std::string;
  *SavedErrorMessage = std::move(text);
}

bool errormessageisset() { return SavedErrorMessage != nullptr; }

void reset_module_state() {
  core::end_request();
  delete SavedErrorMessage;
  SavedErrorMessage = nullptr;
}

}  // namespace m_errormod
