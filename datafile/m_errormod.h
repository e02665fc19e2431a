// Framed error messages of the data-file library, error records, and the
// allocation check used by the libraries built on it.
//
// A message block opens (on the first message of the run only) with an
// empty line and two lines of 84 asterisks, holds one free-form line per
// message, and closes with two asterisk lines and an empty line. A fatal
// message closes the block and ends the run with exit status 1. A program
// that catches its stops (core::throw_stop) makes each stop the end of a
// request: the next message opens its frame whole again, and the stop's
// core::Stopped carries the message lines (what()). Several threads may
// print at once; each has its own requests and its own saved message.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/onebased.h"

namespace m_errormod {

// One reportable error condition.
struct ErrorType {
  std::string ErrorName;  // 30-character field; compared with trailing blanks ignored
  // Message lines 1 to NMessages (150-character fields).
  core::Array1<std::string> message = core::Array1<std::string>(5);
  std::string ErrorAction;  // "STOP" or "WARN", any case, leading blanks allowed
  bool IsSet = false;
  int NMessages = 0;
};

// Prints one message line. `message` absent: the saved message, else
// "Unknown Error". `NoStop` absent: close the block and stop (status 1);
// present and not 0: close the block and return; 0: return, block open.
void errorsm(std::optional<std::string_view> message = std::nullopt,
             std::optional<int> NoStop = std::nullopt);

// errorsm(message) with no NoStop, for callers that need the compiler to
// know the call does not return.
[[noreturn]] void fatal(std::optional<std::string_view> message = std::nullopt);

// Prints every line of `messg`, all but the last with `flag` (0 when
// absent), the last with 1, which closes the block. Never stops; prints
// nothing for an empty list.
void errormm(core::Span1<const std::string> messg, std::optional<int> flag = std::nullopt);

// A non-zero allocation status is fatal with `message`.
void checkallocation(int status, std::string_view message);

// Reports a record that IsSet: "ERROR:" and its lines then a stop for a
// STOP action; "WARNING:" and its lines, block left open, true for WARN.
// False and nothing printed otherwise.
bool checkerror(const ErrorType& errtype);

// checkerror on each record in order; a STOP record ends the run there.
void checkerrors(core::Span1<const ErrorType> errortypes);

// Saves the message that errorsm prints when called without one (cut to
// 300 characters), for the calling thread.
void seterrormessage(std::string_view message);
bool errormessageisset();

// Returns the module to its start-of-run state for the calling thread (no
// message printed yet, nothing saved: core::end_request). For tests, which
// run many cases in one process.
void reset_module_state();

}  // namespace m_errormod
