// Free-form (list-directed) input: numbers and texts separated by blanks,
// commas or line ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace ftext {

// A text target: the value is cut or blank-padded to `width`
// (width < 0: taken at its own length).
struct TextTarget {
  std::string* s;
  int width = -1;
};
using ListTarget = std::variant<std::int32_t*, float*, double*, TextTarget>;

// One read from `unit`: starts on a new line, continues over further lines
// while targets remain, ignores the rest of its last line. A comma with no
// value before it leaves its target unchanged; a slash ends the read with
// the remaining targets unchanged; r*v repeats v r times.
// Returns 0, kEnd (the file ended before the targets were filled) or a
// positive code (a value that is not valid for its target).
int read_list_status(int unit, std::span<const ListTarget> targets);
int read_list_status(int unit, std::initializer_list<ListTarget> targets);
// As above; any failure ends the run with a message naming the file and
// line (status 2).
void read_list(int unit, std::span<const ListTarget> targets);
void read_list(int unit, std::initializer_list<ListTarget> targets);

// Where a read found the value of a target: the line of the unit (0 when
// the target kept its value) and the value as written.
struct ValueSource {
  long line = 0;
  std::string text;
};
// As read_list; sources[k] (one per target) tells where targets[k] came from.
void read_list(int unit, std::span<const ListTarget> targets, std::span<ValueSource> sources);

// How one read ended: its status (as read_list_status gives it) and, for a
// value not valid for its target (kErrValue), which target and the value as
// written, cut to a bounded excerpt.
struct ReadOutcome {
  int code = 0;
  std::size_t target = 0;
  std::string bad;
};
// As read_list, returning how the read ended instead of stopping; the
// sources of the values taken before a failure are filled.
ReadOutcome read_list_outcome(int unit, std::span<const ListTarget> targets, std::span<ValueSource> sources);
// Ends the run with the message that read_list gives for the failed read `r`
// of `targets` (status 2).
[[noreturn]] void fail_list_read(int unit, std::span<const ListTarget> targets, const ReadOutcome& r);

// An internal read: `text` is the whole input (one line). Same rules;
// kEnd when the text runs out before the targets are filled.
int read_list_text(std::string_view text, std::span<const ListTarget> targets);
int read_list_text(std::string_view text, std::initializer_list<ListTarget> targets);

// The common case of a one-value read of `text` (as read_list_text with one
// target does), without the general reader: after blanks, one plain number
// ([sign] digits [. digits] [E|e|D|d [sign] digits]; an integer: [sign]
// digits) ended by the end of the text, a blank, a comma or a slash. True
// with the value the general reader gives; false, `out` unchanged, for any
// other text (a repeat count, a null value, Inf or NaN, a value out of range
// or not valid, ...), which the general reader then decides.
bool read_plain(std::string_view text, double& out);
bool read_plain(std::string_view text, float& out);
bool read_plain(std::string_view text, std::int32_t& out);

// read_list_text with one target: the plain case first, then the general reader.
int read_list_one(std::string_view text, const ListTarget& target);

// Single-value conversions of one free-form value (no separators in `word`
// beyond what a value may hold); false when `word` is not a valid value.
bool parse_int32(std::string_view word, std::int32_t& out);
bool parse_real32(std::string_view word, float& out);
bool parse_real64(std::string_view word, double& out);

}  // namespace ftext
