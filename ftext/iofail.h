// Failures of the file layer: one line on standard error naming the file
// and the line, then a stop with status 2.
#pragma once

#include <string>
#include <string_view>

namespace ftext {

// `line` <= 0 leaves the line out. Bytes of `file` and `what` that a
// terminal would not show as text are written escaped (printable).
[[noreturn]] void io_fail(std::string_view file, long line, std::string_view what);

// `text` with every control byte, DEL and every byte that is not part of a
// well-formed UTF-8 character (or encodes a C1 control) written as \xHH, so
// that a message quoting input shows it without acting on the terminal.
std::string printable(std::string_view text);

}  // namespace ftext
