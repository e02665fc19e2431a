/*
 * Judges caller keywords by comparing the normalized text from core::keyword with fixed upper-case
 * words.
 */
#include "datafile/keywords.h"

#include "core/text.h"

namespace datafile {

using core::keyword;

std::optional<bool> is_pad(std::string_view FileType, std::size_t width) {
  const std::string w = keyword(FileType, width);
  if (w == "PAD") return true;
  if (w == "TXT") return false;
  return std::nullopt;
}

// Only the first 10 characters are judged.
bool is_all(std::string_view FileName) { return keyword(FileName, 10) == "ALL"; }

}  // namespace datafile
