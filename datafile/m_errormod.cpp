#include "datafile/m_errormod.h"

#include <algorithm>
#include <string>

#include "datafile/libout.h"
#include "datafile/str.h"
#include "ftext/format.h"

namespace m_errormod {

namespace {

bool FirstCall = true;
std::string SavedErrorMessage;
bool ErrorMessageSet = false;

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
  if (FirstCall) {
    libout::put_line("");
    libout::put_line(stars());
    libout::put_line(stars());
    FirstCall = false;
  }
  std::string_view text = message ? *message : ErrorMessageSet ? std::string_view(SavedErrorMessage) : "Unknown Error";
  libout::put_line(ftext::list_line({str::trim_right(text)}));
  if (!NoStop) {
    close_block();
    libout::stop_run();
  }
  if (*NoStop != 0) close_block();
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
  SavedErrorMessage = std::string(message.substr(0, 300));
  ErrorMessageSet = true;
}

bool errormessageisset() { return ErrorMessageSet; }

void reset_module_state() {
  FirstCall = true;
  SavedErrorMessage.clear();
  ErrorMessageSet = false;
}

}  // namespace m_errormod
