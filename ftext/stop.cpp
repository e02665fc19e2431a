/*
 * Ends the run after flushing both standard streams, writes whole lines to standard output or
 * error with a flush after each, and turns a file-layer failure into one message on standard
 * error, then exit status 2.
 */
#include "ftext/stop.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace ftext {

void stop_run(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(status);
}

namespace {
void put_line(std::FILE* f, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), f);
  std::fputc('\n', f);
  std::fflush(f);
}
}  // namespace

void out_line(std::string_view text) { put_line(stdout, text); }
void err_line(std::string_view text) { put_line(stderr, text); }

void io_fail(std::string_view file, long line, std::string_view what) {
  std::string msg = "File \"";
  msg.append(file);
  msg += '"';
  // With a line of 0 or less the part is left out: io_fail("a.dat", 0, "file not found") writes
  // File "a.dat": file not found.
  if (line > 0) {
    msg += ", line ";
    msg += std::to_string(line);
  }
  msg += ": ";
  msg.append(what);
  err_line(msg);
  stop_run(kExitFileLayer);
}

}  // namespace ftext
