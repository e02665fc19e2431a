/*
 * Implements the slot helpers that the header declares: the type word and word count of each
 * element type, the element count of a column, and the ordering of slots. in_visiting_order checks
 * every position, then stable-sorts pointers to the slots by a key built from position and element
 * type. last_at_position_one finds the position-1 slot that this order would visit last.
 */
#include "datafile/iomod_slots.h"

#include <algorithm>
#include <string>

#include "datafile/m_errormod.h"
#include "ftext/format.h"

namespace m_iomod {

std::string_view type_word(ElementType t) {
  switch (t) {
    case ElementType::Int: return "Int";
    case ElementType::Real: return "Real";
    case ElementType::Double: return "Double";
    case ElementType::Complex: return "Complex";
    case ElementType::DComplex: return "DComplex";
    case ElementType::String: return "String";
  }
  // Reached only when t holds a value outside the six enumerators, since the switch covers every
  // one of them.
  return "Unknown";
}

int words_per_value(ElementType t) {
  return (t == ElementType::Complex || t == ElementType::DComplex) ? 2 : 1;
}

int ReadColumn::size() const {
  return std::visit(
      [](const auto& a) {
        // A TextColumn keeps its span in v; every other alternative is itself a span.
        if constexpr (std::is_same_v<std::decay_t<decltype(a)>, TextColumn>) {
          return a.v.size();
        } else {
          return a.size();
        }
      },
      ref);
}

int WriteColumn::size() const {
  return std::visit([](const auto& a) { return a.size(); }, ref);
}

namespace {

[[noreturn]] void bad_position(std::string_view routine, int position) {
  m_errormod::fatal("Error in " + std::string(routine) + ": value position " + ftext::edit_i(position, 0) +
                    " is outside 1 to 10.");
}

}  // namespace

void check_slot_position(int position, std::string_view routine) {
  if (position < 1 || position > kPositions) bad_position(routine, position);
}

namespace {

// Types run 0..5, below 6, so every type at position 1 sorts before position 2: String at 1 gives
// 1*6+5=11, Int at 2 gives 12.
int order_key(int position, ElementType t) { return position * kElementTypes + static_cast<int>(t); }

}  // namespace

template <class Slot>
std::vector<const Slot*> in_visiting_order(std::span<const Slot> slots, std::string_view routine) {
  std::vector<const Slot*> order;
  order.reserve(slots.size());
  for (const Slot& s : slots) {
    if (s.position < 1 || s.position > kPositions) bad_position(routine, s.position);
    order.push_back(&s);
  }
  // A stable sort keeps equal keys in the caller's order, so a duplicate slot is visited later.
  std::stable_sort(order.begin(), order.end(), [](const Slot* a, const Slot* b) {
    return order_key(a->position, a->type()) < order_key(b->position, b->type());
  });
  return order;
}

template <class Slot>
const Slot* last_at_position_one(std::span<const Slot> slots) {
  const Slot* last = nullptr;
  for (const Slot& s : slots) {
    if (s.position != 1) continue;
    // With >=, of two slots of equal type the later one in the list wins, matching the stable
    // visiting order.
    if (last == nullptr || static_cast<int>(s.type()) >= static_cast<int>(last->type())) last = &s;
  }
  return last;
}

// Instantiated here to match the extern template declarations in the header.
template std::vector<const ReadValue*> in_visiting_order(std::span<const ReadValue>, std::string_view);
template std::vector<const WriteValue*> in_visiting_order(std::span<const WriteValue>, std::string_view);
template std::vector<const ReadColumn*> in_visiting_order(std::span<const ReadColumn>, std::string_view);
template std::vector<const WriteColumn*> in_visiting_order(std::span<const WriteColumn>, std::string_view);
template const ReadColumn* last_at_position_one(std::span<const ReadColumn>);
template const WriteColumn* last_at_position_one(std::span<const WriteColumn>);

}  // namespace m_iomod
