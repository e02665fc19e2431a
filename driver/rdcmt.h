// Skipping the comment block at the top of an input file.
#pragma once

#include <string_view>

namespace tarvik {

// Reads lines of `iunit` while their first character is one of the four
// characters of `cmt` (an empty line counts as a blank), then steps back
// one line, so that the next read returns the first line after the block
// (or meets the end of the file again).
void rdcmt(int iunit, std::string_view cmt);

}  // namespace tarvik
