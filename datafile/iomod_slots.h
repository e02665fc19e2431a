// The positional value scheme shared by ReadData, ReadArrayData, WriteData
// and WriteArrayData: up to ten values (or one-dimensional arrays) named by
// position 1..10, each of one of six element types, visited in one fixed
// order.
//
// A caller lists what it passes as slots of (position, reference), e.g.
//   m_iomod::ReadData(name, {{1, &rs}, {2, &egap}});
//   m_iomod::WriteData(name, {{1, 5}, {2, 2.5}, {3, "poles.dat"}});
//   m_iomod::ReadArrayData(name, {{1, wpscl}, {2, gamma}, {3, ampfac}});
// The element type follows from the referenced C++ type. The slot {k, x} of
// type T stands for the argument named after T and k: {3, &d} with a double d
// is `double3`, {1, col} with a std::vector<std::int32_t> is `int1`.
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/onebased.h"

namespace m_iomod {

// The six element types, in visiting order within one position. The numeric
// value is the index of the alternative in every slot variant below.
enum class ElementType : int { Int = 0, Real = 1, Double = 2, Complex = 3, DComplex = 4, String = 5 };

inline constexpr int kPositions = 10;  // positions 1..kPositions
inline constexpr int kElementTypes = 6;

// The type word of a type as it stands in a "#DT#" line: "Int", "Real",
// "Double", "Complex", "DComplex", "String".
std::string_view type_word(ElementType t);
// Words that one value of the type takes on a data row (2 for the complex types).
int words_per_value(ElementType t);

// A text output of the readers: the value is cut or blank-padded to `width`
// characters (width < 0: kept at its own length).
struct TextField {
  std::string* s = nullptr;
  int width = -1;
  TextField(std::string* str, int w = -1) : s(str), width(w) {}  // NOLINT: implicit on purpose
};

// A text column of ReadArrayData: every element cut or blank-padded to `width`.
struct TextColumn {
  core::Span1<std::string> v;
  int width = -1;
};

namespace detail {
template <class C>
using element_of = std::remove_cv_t<std::remove_pointer_t<decltype(std::declval<C&>().data())>>;
template <class C>
int size_of(const C& c) {
  return static_cast<int>(c.size());
}
}  // namespace detail

// ---------------------------------------------------------------- scalars

// One output value of ReadData: where to store it.
struct ReadValue {
  using Ref = std::variant<std::int32_t*, float*, double*, std::complex<float>*, std::complex<double>*,
                           TextField>;
  int position;
  Ref ref;

  ReadValue(int p, std::int32_t* v) : position(p), ref(v) {}
  ReadValue(int p, float* v) : position(p), ref(v) {}
  ReadValue(int p, double* v) : position(p), ref(v) {}
  ReadValue(int p, std::complex<float>* v) : position(p), ref(v) {}
  ReadValue(int p, std::complex<double>* v) : position(p), ref(v) {}
  ReadValue(int p, std::string* v) : position(p), ref(TextField(v)) {}
  ReadValue(int p, TextField v) : position(p), ref(v) {}

  ElementType type() const { return static_cast<ElementType>(ref.index()); }
};

// One input value of WriteData: the value itself.
struct WriteValue {
  using Ref = std::variant<std::int32_t, float, double, std::complex<float>, std::complex<double>,
                           std::string_view>;
  int position;
  Ref ref;

  WriteValue(int p, std::int32_t v) : position(p), ref(v) {}
  WriteValue(int p, float v) : position(p), ref(v) {}
  WriteValue(int p, double v) : position(p), ref(v) {}
  WriteValue(int p, std::complex<float> v) : position(p), ref(v) {}
  WriteValue(int p, std::complex<double> v) : position(p), ref(v) {}
  WriteValue(int p, std::string_view v) : position(p), ref(v) {}
  WriteValue(int p, const char* v) : position(p), ref(std::string_view(v)) {}
  WriteValue(int p, const std::string& v) : position(p), ref(std::string_view(v)) {}

  ElementType type() const { return static_cast<ElementType>(ref.index()); }
};

// ---------------------------------------------------------------- columns

// One output array of ReadArrayData: a view of the caller's storage, element
// i (1-based) is row i. Built from any contiguous container of one of the
// six element types (std::vector, core::Array1, core::Span1, std::array).
struct ReadColumn {
  using Ref = std::variant<core::Span1<std::int32_t>, core::Span1<float>, core::Span1<double>,
                           core::Span1<std::complex<float>>, core::Span1<std::complex<double>>, TextColumn>;
  int position;
  Ref ref;

  template <class C>
    requires(!std::is_same_v<std::remove_cvref_t<C>, TextColumn>)
  ReadColumn(int p, C&& c) : position(p), ref(make(c)) {}
  ReadColumn(int p, TextColumn c) : position(p), ref(c) {}

  ElementType type() const { return static_cast<ElementType>(ref.index()); }
  // Number of elements of the referenced array.
  int size() const;

 private:
  template <class C>
  static Ref make(C& c) {
    using T = detail::element_of<C>;
    static_assert(!std::is_const_v<std::remove_pointer_t<decltype(c.data())>>,
                  "ReadArrayData needs writable arrays");
    if constexpr (std::is_same_v<T, std::string>) {
      return TextColumn{core::Span1<std::string>(c.data(), detail::size_of(c)), -1};
    } else {
      static_assert(std::is_same_v<T, std::int32_t> || std::is_same_v<T, float> || std::is_same_v<T, double> ||
                        std::is_same_v<T, std::complex<float>> || std::is_same_v<T, std::complex<double>>,
                    "not one of the six element types");
      return core::Span1<T>(c.data(), detail::size_of(c));
    }
  }
};

// One input array of WriteArrayData: a read-only view of the caller's storage.
struct WriteColumn {
  using Ref = std::variant<core::Span1<const std::int32_t>, core::Span1<const float>, core::Span1<const double>,
                           core::Span1<const std::complex<float>>, core::Span1<const std::complex<double>>,
                           core::Span1<const std::string>>;
  int position;
  Ref ref;

  template <class C>
  WriteColumn(int p, const C& c) : position(p), ref(make(c)) {}

  ElementType type() const { return static_cast<ElementType>(ref.index()); }
  int size() const;

 private:
  template <class C>
  static Ref make(const C& c) {
    using T = detail::element_of<const C>;
    static_assert(std::is_same_v<T, std::int32_t> || std::is_same_v<T, float> || std::is_same_v<T, double> ||
                      std::is_same_v<T, std::complex<float>> || std::is_same_v<T, std::complex<double>> ||
                      std::is_same_v<T, std::string>,
                  "not one of the six element types");
    return core::Span1<const T>(c.data(), detail::size_of(c));
  }
};

// ---------------------------------------------------------------- visiting

// The visiting order: positions 1..10 ascending and, within a position, the
// types in the order Int, Real, Double, Complex, DComplex, String. Slots that
// share position and type keep the caller's order (the later one is then
// refused by the routine's "multiple arguments in place" check).
// A slot position outside 1..10 is a fault of the calling code: the run ends
// (status 1) with a message naming `routine` and the position.
template <class Slot>
std::vector<const Slot*> in_visiting_order(std::span<const Slot> slots, std::string_view routine);

// Ends the run as in_visiting_order does for a position outside 1..10.
void check_slot_position(int position, std::string_view routine);

// Calls visit(slot) for every slot in the visiting order.
template <class Slot, class Visit>
void visit_slots(std::span<const Slot> slots, std::string_view routine, Visit&& visit) {
  // The few slots of a call are ordered on the stack.
  constexpr std::size_t kFew = 32;
  if (slots.size() > kFew) {
    for (const Slot* s : in_visiting_order(slots, routine)) visit(*s);
    return;
  }
  std::array<const Slot*, kFew> order;
  std::size_t n = 0;
  for (const Slot& s : slots) {
    check_slot_position(s.position, routine);
    order[n++] = &s;
  }
  const auto key = [](const Slot* s) { return s->position * kElementTypes + static_cast<int>(s->type()); };
  for (std::size_t i = 1; i < n; ++i) {  // insertion sort: stable
    const Slot* s = order[i];
    std::size_t j = i;
    for (; j > 0 && key(order[j - 1]) > key(s); --j) order[j] = order[j - 1];
    order[j] = s;
  }
  for (std::size_t i = 0; i < n; ++i) visit(*order[i]);
}

// The slot at position 1 that comes last in the visiting order, or nullptr
// when nothing stands at position 1. ReadArrayData sizes its table by this
// slot (the last one present of int1, real1, ..., string1).
template <class Slot>
const Slot* last_at_position_one(std::span<const Slot> slots);

extern template std::vector<const ReadValue*> in_visiting_order(std::span<const ReadValue>, std::string_view);
extern template std::vector<const WriteValue*> in_visiting_order(std::span<const WriteValue>, std::string_view);
extern template std::vector<const ReadColumn*> in_visiting_order(std::span<const ReadColumn>, std::string_view);
extern template std::vector<const WriteColumn*> in_visiting_order(std::span<const WriteColumn>, std::string_view);
extern template const ReadColumn* last_at_position_one(std::span<const ReadColumn>);
extern template const WriteColumn* last_at_position_one(std::span<const WriteColumn>);

}  // namespace m_iomod
