// Ending the run. Every stop of the system goes through here, so that
// buffered output is flushed and the exit status is the one decided for
// each kind of failure.
#pragma once

#include <string_view>

namespace ftext {

// Exit statuses of the system.
inline constexpr int kExitOk = 0;
inline constexpr int kExitDetected = 1;   // failure the system detects and reports itself
inline constexpr int kExitFileLayer = 2;  // missing file, unreadable number, read past the end, failed write
inline constexpr int kExitRegions = 6;    // integrator region table exhausted

// Flushes standard output and standard error and ends the process.
[[noreturn]] void stop_run(int status);

// A failure of the file layer: one line on standard error naming the file
// and the line, then exit status 2. `line` <= 0 leaves the line out.
[[noreturn]] void io_fail(std::string_view file, long line, std::string_view what);

// Writes one line (a line end is appended) to standard output / standard error.
void out_line(std::string_view text);
void err_line(std::string_view text);

}  // namespace ftext
