/*
 * Skips the comment lines at the top of an input unit, judging each line by its first character.
 */
#include "driver/rdcmt.h"

#include <string_view>

#include "ftext/units.h"

namespace tarvik {

void rdcmt(int iunit, std::string_view cmt) {
  // Unfilled markers stay blanks, so with a shorter cmt, blank-led and empty lines count as
  // comments too.
  char tmpcmt[4] = {' ', ' ', ' ', ' '};
  for (std::size_t k = 0; k < 4 && k < cmt.size(); ++k) tmpcmt[k] = cmt[k];
  std::string_view line;  // viewed, not copied: a first line may be long
  while (true) {
    const int code = ftext::read_line_view(iunit, line);
    if (code == ftext::kEnd) break;
    if (code != ftext::kIoOk) ftext::io_fail_unit(iunit, "read failed");
    const char first = line.empty() ? ' ' : line[0];
    bool comment = false;
    for (char c : tmpcmt) comment = comment || first == c;
    if (!comment) break;
  }
  // Undoes the last read, so the caller's next read repeats it.
  ftext::backspace(iunit);
}

}  // namespace tarvik
