// Owning 2-D table indexed (row, column) from 1, as the data files lay out
// their tables: one data line fills one row.
#pragma once

#include <cassert>
#include <cstddef>
#include <vector>

#include "core/onebased.h"

namespace datafile {

// Elements are stored column by column, so that one column of a table is a
// contiguous 1-based view (`column(j)`) that the numerical kernels can take.
template <class T>
class Array2 {
 public:
  Array2() = default;
  Array2(int rows, int cols, const T& v = T()) { resize(rows, cols, v); }

  // New extents; every element becomes `v` (the old contents are dropped,
  // as with a fresh allocation). Negative extents count as zero.
  void resize(int rows, int cols, const T& v = T()) {
    rows_ = rows > 0 ? rows : 0;
    cols_ = cols > 0 ? cols : 0;
    v_.assign(static_cast<std::size_t>(rows_) * static_cast<std::size_t>(cols_), v);
  }

  // Extents: rows is the first, columns the second.
  int rows() const { return rows_; }
  int cols() const { return cols_; }
  bool empty() const { return v_.empty(); }

  T& operator()(int i, int j) {
    assert(i >= 1 && i <= rows_ && j >= 1 && j <= cols_);
    return v_[index(i, j)];
  }
  const T& operator()(int i, int j) const {
    assert(i >= 1 && i <= rows_ && j >= 1 && j <= cols_);
    return v_[index(i, j)];
  }

  // Column j as a 1-based view of its rows.
  core::Span1<T> column(int j) {
    assert(j >= 1 && j <= cols_);
    return core::Span1<T>(v_.data() + index(1, j), rows_);
  }
  core::Span1<const T> column(int j) const {
    assert(j >= 1 && j <= cols_);
    return core::Span1<const T>(v_.data() + index(1, j), rows_);
  }

  T* data() { return v_.data(); }
  const T* data() const { return v_.data(); }

 private:
  std::size_t index(int i, int j) const {
    return static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(rows_) +
           static_cast<std::size_t>(i - 1);
  }

  int rows_ = 0;
  int cols_ = 0;
  std::vector<T> v_;
};

}  // namespace datafile
