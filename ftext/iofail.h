// Failures of the file layer: one line on standard error naming the file
// and the line, then a stop with status 2.
#pragma once

#include <string_view>

namespace ftext {

// `line` <= 0 leaves the line out.
[[noreturn]] void io_fail(std::string_view file, long line, std::string_view what);

}  // namespace ftext
