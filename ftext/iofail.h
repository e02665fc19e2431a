// Failures of the file layer: one line on standard error naming the file
// and the line, then a stop with status 2.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ftext {

// `line` <= 0 leaves the line out. Bytes of `file` and `what` that a
// terminal would not show as text are written escaped (printable).
[[noreturn]] void io_fail(std::string_view file, long line, std::string_view what);

// The system's text for the error `err` (an errno value), as the file
// layer's messages give it after "cannot ...: ".
std::string reason(int err);

// `text` with every control byte, DEL and every byte that is not part of a
// well-formed UTF-8 character (or encodes a C1 control) written as \xHH, so
// that a message quoting input shows it without acting on the terminal.
std::string printable(std::string_view text);

// How much of a token a message quotes (bytes).
inline constexpr std::size_t kExcerptBytes = 80;

// printable(text) for a token that a message quotes: a text longer than
// kExcerptBytes is cut there (at the start of a UTF-8 character) and said
// to go on, with its whole length, as in `12345...` + "... (52428800 bytes in all)",
// so that a huge token gives a line of bounded size.
std::string excerpt(std::string_view text);

}  // namespace ftext
