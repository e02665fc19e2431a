// Arrays indexed from 1, as every table of the system is numbered.
#pragma once

#include <cassert>
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/memory.h"

namespace core {

// An allocator whose elements made without a value are left unset when
// they are numbers or other trivially copyable values (std::complex among
// them, whose own default constructor would zero it), and are
// default-constructed otherwise: for arrays that are written before they
// are read. Large arrays go on huge pages where the system has them.
template <class T>
struct DefaultInitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };
  DefaultInitAllocator() = default;
  template <class U>
  DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}  // NOLINT
  T* allocate(std::size_t n) {
    if (n > std::size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
    const std::size_t bytes = n * sizeof(T);
    if (bytes < detail::kLargeArrayBytes) return std::allocator<T>::allocate(n);
    void* p = ::operator new(bytes, std::align_val_t{detail::kLargeArrayBytes});
    advise_huge_pages(p, bytes);
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (n * sizeof(T) < detail::kLargeArrayBytes) {
      std::allocator<T>::deallocate(p, n);
    } else {
      ::operator delete(p, std::align_val_t{detail::kLargeArrayBytes});
    }
  }
  template <class U>
  void construct(U* p) {
    // Trivially copyable and destructible types begin their lifetime with
    // the storage; nothing to do for them.
    if constexpr (!(std::is_trivially_copyable_v<U> && std::is_trivially_destructible_v<U>)) {
      ::new (static_cast<void*>(p)) U;
    }
  }
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
};

// Tag of the Array1 constructor that leaves numbers unset.
struct Uninitialized {};
inline constexpr Uninitialized uninitialized{};

// Non-owning view of n consecutive elements, element i at position i - 1.
template <class T>
class Span1 {
 public:
  Span1() = default;
  Span1(T* data, int n) : p_(data), n_(n) {}
  template <class C>
  Span1(C& c) : p_(c.data()), n_(static_cast<int>(c.size())) {}  // NOLINT: implicit on purpose
  T& operator()(int i) const {
    assert(i >= 1 && i <= n_);
    return p_[i - 1];
  }
  int size() const { return n_; }
  T* data() const { return p_; }
  // The view of elements first .. first + count - 1.
  Span1 sub(int first, int count) const { return Span1(p_ + (first - 1), count); }

 private:
  T* p_ = nullptr;
  int n_ = 0;
};

// Owning array indexed from 1.
template <class T>
class Array1 {
 public:
  Array1() = default;
  explicit Array1(int n, const T& v = T()) : v_(n > 0 ? static_cast<std::size_t>(n) : 0, v) {}
  // n elements left unset (numbers) or default-constructed (classes).
  Array1(int n, Uninitialized) : v_(n > 0 ? static_cast<std::size_t>(n) : 0) {}
  T& operator()(int i) {
    assert(i >= 1 && i <= size());
    return v_[static_cast<std::size_t>(i - 1)];
  }
  const T& operator()(int i) const {
    assert(i >= 1 && i <= size());
    return v_[static_cast<std::size_t>(i - 1)];
  }
  int size() const { return static_cast<int>(v_.size()); }
  T* data() { return v_.data(); }
  const T* data() const { return v_.data(); }
  Span1<T> view() { return Span1<T>(v_.data(), size()); }
  Span1<const T> view() const { return Span1<const T>(v_.data(), size()); }

 private:
  std::vector<T, DefaultInitAllocator<T>> v_;
};

}  // namespace core
