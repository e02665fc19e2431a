// Where the values of a read came from, for messages that quote a value as
// the file writes it: ReadData and ReadArrayData fill it when asked.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace m_iomod {

// For each row read (ReadData reads one) the line of the file, and for each
// value given, in visiting order, its words as the row holds them (a
// complex value's two words with one blank between them; a word cut at the
// limit of a word as it was read).
class ValueOrigins {
 public:
  struct Origin {
    long line = 0;
    std::string_view text;
  };
  int rows() const { return static_cast<int>(lines_.size()); }
  int values() const { return values_; }
  // Value k (1..values()) of row r (1..rows()).
  Origin at(int r, int k) const {
    const std::size_t i = static_cast<std::size_t>(r - 1) * static_cast<std::size_t>(values_) +
                          static_cast<std::size_t>(k - 1);
    const std::size_t first = i == 0 ? 0 : ends_[i - 1];
    return {lines_[static_cast<std::size_t>(r - 1)], std::string_view(pool_).substr(first, ends_[i] - first)};
  }

  // Filled by the readers: a read starts it anew, then row by row, value by
  // value, word by word.
  void start(int values) {
    values_ = values;
    lines_.clear();
    pool_.clear();
    ends_.clear();
  }
  void start_row(long line) { lines_.push_back(line); }
  void add_word(std::string_view word, bool first) {
    if (!first) pool_ += ' ';
    pool_.append(word);
  }
  void end_value() { ends_.push_back(pool_.size()); }

 private:
  int values_ = 0;
  std::vector<long> lines_;
  std::string pool_;
  std::vector<std::size_t> ends_;  // end of value i (row-major) in pool_
};

}  // namespace m_iomod
