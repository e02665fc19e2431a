// The unit/file layer: files named by small integer units, read and written
// as sequential text lines. Units 5 and 6 (standard input and output) are
// always in use.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ftext {

// I/O status codes, as collected by callers that ask for them:
// 0 success, kEnd at the end of the file, kEor at the end of a line in a
// character read, a positive code for any other failure.
inline constexpr int kIoOk = 0;
inline constexpr int kEnd = -1;
inline constexpr int kEor = -2;
inline constexpr int kErrOpen = 10;      // file could not be opened / created
inline constexpr int kErrNotFound = 11;  // status "OLD" on a missing file
inline constexpr int kErrExists = 12;    // status "NEW" on an existing file
inline constexpr int kErrBadWord = 13;   // unknown status, position or action word
inline constexpr int kErrNoUnit = 14;    // unit not open / not usable
inline constexpr int kErrAccess = 15;    // read on a write-only unit or the reverse
inline constexpr int kErrWrite = 16;     // write or close failed
inline constexpr int kErrValue = 18;     // free-form value not valid for its target
inline constexpr int kErrMemory = 19;    // the file does not fit in the memory left

inline constexpr int kStdin = 5;
inline constexpr int kStdout = 6;

// The unit table is the process's. Every function here that uses it holds
// one lock while it does, so that threads may work on units at once, each
// on its own (lines of one unit that two threads use at once interleave,
// and a view of a unit's line lasts only while no other thread moves it).
// UnitsLock holds that lock for a scope: the data-file library holds it for
// the whole of each of its operations, which use the registry of open files
// beside the table. It may be taken again by the thread that holds it; a
// stop inside its scope lets it go as the stop's exception leaves the
// scope (with the default handler the process ends holding it).
//
// The lines noted for a stop's message (core::note_stop_line) are dropped
// when the outermost scope ends: a stop takes them before that, so a
// Stopped carries what the failing operation wrote, and an operation that
// returns leaves none behind.
class UnitsLock {
 public:
  UnitsLock();
  ~UnitsLock();
  UnitsLock(const UnitsLock&) = delete;
  UnitsLock& operator=(const UnitsLock&) = delete;

  // Whether the calling thread holds the lock.
  static bool held();
};

// Opens `name` (trailing blanks dropped) on `unit` as a sequential text file.
// A UTF-8 byte-order mark at the start of an existing file is skipped: reads,
// rewinds and step-backs start after it.
// status: "OLD" (must exist), "NEW" (must not exist), "REPLACE" (new empty
// file replaces an old one), "UNKNOWN" (open if present, else create), "SCRATCH";
// position: "ASIS", "REWIND", "APPEND"; action: "READ", "WRITE", "READWRITE".
// Words are case-insensitive, leading and trailing blanks ignored.
// A unit opened with action "READ" takes the whole file when it is opened:
// a pipe (FIFO) is read to its end then, so that rewinds read it again; a
// file of another kind that is not a regular one (a device) is refused
// (kErrOpen), never taken as empty. A unit that writes takes an existing
// regular file whole when it opens it at "APPEND". Room of 1 MiB or more for the
// bytes is judged against the memory left (core::available_memory) before
// it is made: the room for a regular file's size at once, and each growth
// of it while a pipe, or a file that grows while it is read, goes on. Room
// that does not fit is refused with kErrMemory, and nothing is kept.
// Returns 0 or a positive code; never stops.
int open_unit(int unit, std::string_view name, std::string_view status = "UNKNOWN",
              std::string_view position = "ASIS", std::string_view action = "READWRITE");
// As open_unit, with the reason of a failure in `why`: the system's words
// where it has them, as io_fail gives them after the file's name; for
// kErrMemory what did not fit, "The file <name> of <n> bytes needs <m> MiB
// of memory; <k> MiB are available" ("of more than <n> bytes" for a file
// whose size was not known or that grew: <n> bytes were read by then).
int open_unit(int unit, std::string_view name, std::string_view status, std::string_view position,
              std::string_view action, std::string& why);
// As open_unit, but a failure ends the run through io_fail (status 2) with
// the reason (from the system where it has one); a file that does not fit
// in the memory left ends it with " ERROR: <what did not fit>." on standard
// output (status 1), as the other refusals of memory.
void open_or_fail(int unit, std::string_view name, std::string_view status = "UNKNOWN",
                  std::string_view position = "ASIS", std::string_view action = "READWRITE");

// For the result writer (resultset/), which creates its temporaries
// itself: connects `unit` to the new, empty file `name` that `fd` holds
// open for reading and writing, as open_unit with status "REPLACE" and
// action "WRITE" would, without opening the file again by its name (which
// could meet another file by then). The file layer's messages give `shown`
// (the result the temporary will replace) in place of `name`. The unit
// owns `fd` from here on, also when this fails. Returns 0 or a positive
// code (errno tells why).
int open_unit_on(int unit, int fd, std::string_view name, std::string_view shown);

// Inquiries.
bool unit_in_use(int unit);                               // 5 and 6 always
bool file_exists(std::string_view name);                  // regular file or other, by name
std::optional<int> unit_of_file(std::string_view name);   // is the file open, and where
std::optional<std::string> name_of_unit(int unit);        // name of the file open on unit
// Whether `unit` is open under the name `name` (trailing blanks dropped), by
// the names alone: no call to the file system.
bool unit_open_as(int unit, std::string_view name);
long line_number(int unit);  // number of the line the unit stands in (1 = first line)

// Sequential reads. A line end is "\n" or "\r\n"; a last line without a line
// end is a line. Returns 0, kEnd or a positive code; `line` is changed only
// when a line is read.
int read_line(int unit, std::string& line);
// As read_line, for a file unit: `line` views the unit's own copy of the
// line, valid until the unit is written, closed or reopened.
int read_line_view(int unit, std::string_view& line);
// As read_line; the end of the file or a failure ends the run (status 2).
std::string read_line_or_fail(int unit);

// Non-advancing reads within the current line.
// read_char: 0 with the next character, kEor at the line end (the line end
// is consumed, the next read starts on the next line), kEnd at the end of file.
int read_char(int unit, char& c);
// read_chars: the next n characters; kEor (line end consumed, `out` holds what
// was left of the line) when fewer than n are left, kEnd at the end of file.
int read_chars(int unit, std::size_t n, std::string& out);
// Skips the rest of the current line (to just after its line end).
void skip_line(int unit);
// The characters read_char would give before it meets the line end, from
// where the unit stands, without moving: 0, or kEnd at the end of the file
// (or another status, as read_char gives it). `rest` views the unit's own
// copy of the line, valid until the unit is written, closed or reopened.
int peek_line(int unit, std::string_view& rest);
// Moves on as n read_char calls within the line would, and then, when
// `line_end`, past the line end as the read_char that meets it would.
// n is at most the size of what peek_line gives.
void skip_chars(int unit, std::size_t n, bool line_end);

// Writes. A record is written in pieces and ended with end_record.
// Every write is checked: a failure ends the run (status 2).
void write_piece(int unit, std::string_view text);
void end_record(int unit);
void write_line(int unit, std::string_view text);  // piece + end
// `nlines` whole records at once: `text` is their texts, each followed by a
// line end. A failure names the first of them.
void write_lines(int unit, std::string_view text, long nlines);

// Positioning and closing; a failure ends the run (status 2).
void rewind(int unit);
// Steps back one line: to the start of the current line when a character
// read has consumed part of it, else to the start of the previous line;
// after a read met the end of the file, to just before the end again.
void backspace(int unit);
void close_unit(int unit);
// As close_unit, returning 0 or a positive code instead of stopping.
int close_unit_status(int unit);

// Ends the run with a file-layer message naming the file on `unit` and the
// line it stands in.
[[noreturn]] void io_fail_unit(int unit, std::string_view what);

}  // namespace ftext
