// The keywords that the data-file routines take from their callers, each
// judged in one place.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace datafile {

// The file type, "TXT" or "PAD" in any case, judged on its first `width`
// characters: true for PAD, false for TXT, nothing for any other word.
std::optional<bool> is_pad(std::string_view FileType, std::size_t width);

// The name "ALL" (any case, blanks around it) that stands for every file.
bool is_all(std::string_view FileName);

}  // namespace datafile
