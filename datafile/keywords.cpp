#include "datafile/keywords.h"

#include "datafile/str.h"

namespace datafile {

std::string keyword(std::string_view s, std::size_t width) {
  std::string k(str::adjust_left(s).substr(0, width));
  str::upper(k);
  return std::string(str::trim_right(k));
}

std::optional<bool> is_pad(std::string_view FileType, std::size_t width) {
  const std::string w = keyword(FileType, width);
  if (w == "PAD") return true;
  if (w == "TXT") return false;
  return std::nullopt;
}

bool is_all(std::string_view FileName) { return keyword(FileName, 10) == "ALL"; }

}  // namespace datafile
