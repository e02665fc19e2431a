/*
 * Keeps the process-wide registry of data files at positions 1 to nfiles. Each record holds its
 * unit, formats, per-section line counts and type lines, and two error records. Every public
 * function takes ftext::UnitsLock, and takes it again when it calls another, as addiofile does
 * with indexiofile. addiofile builds a record through initiofile and appends it, while
 * deleteiofile shifts later records down so positions stay contiguous. setiofileinfo and
 * GetIOFileInfo walk one shared field table, so each given input or non-null output maps onto its
 * record field.
 */
#include "datafile/m_iofiles.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include "core/memory.h"
#include "core/text.h"
#include "datafile/keywords.h"
#include "datafile/libout.h"
#include "datafile/str.h"
#include "ftext/format.h"
#include "ftext/units.h"

namespace m_iofiles {

using m_errormod::errorsm;
using m_errormod::fatal;

namespace {

// The registry: positions 1 to nfiles are in use, under ftext::UnitsLock
// with the units the files stand on. Made on first use, not before main:
// its records take megabytes, and memory that runs out must reach a caller
// that can report it. Never destroyed: a thread that ends the process with
// a stop leaves the others' records as they are.
core::Array1<IOFile>& registry() {
  // Judged before they are made: in a control group an allocation never
  // fails, and touching more than the group allows gets the process killed.
  static core::Array1<IOFile>& table = *[] {
    // A file's estimated footprint is the record plus one string and one int for each of
    // kMaxSections sections, checked for kMaxFiles files.
    constexpr std::uint64_t record = sizeof(IOFile) + kMaxSections * (sizeof(std::string) + sizeof(int));
    // A failed fit becomes status 1, which checkallocation reports through fatal before anything
    // is allocated.
    m_errormod::checkallocation(core::fits_in_memory(kMaxFiles, record) ? 0 : 1,
                                "Error: Failed to allocate space for the registry of data files.");
    return new core::Array1<IOFile>(kMaxFiles);
  }();
  return table;
}
int nfiles = 0;

bool same_name(std::string_view a, std::string_view b) {
  // Trailing blanks are ignored, but leading ones and case are not: "a.dat  " matches "a.dat", but
  // " a.dat" does not.
  return str::trim_right(a) == str::trim_right(b);
}

using core::keyword;  // as stored and compared: left-adjusted, upper-case, cut, trailing blanks removed

// The text cut to, or blank-padded to, `width` characters.
std::string field(std::string_view s, std::size_t width) {
  std::string f(s.substr(0, width));
  f.resize(width, ' ');
  return f;
}

// Builds a one-line WARN record whose message is cut to the 150-character field; IsSet stays
// false, so checkerror ignores it until it is set.
m_errormod::ErrorType error_record(std::string_view name, std::string message) {
  m_errormod::ErrorType e;
  e.ErrorName = std::string(name);
  e.message(1) = message.substr(0, 150);
  e.ErrorAction = "WARN";
  e.IsSet = false;
  e.NMessages = 1;
  return e;
}

// Position of a registered file; an unregistered one ends the run with the
// message of `function`.
int position_or_stop(std::string_view FileName, std::string_view function) {
  // indexiofile returns 0 for an unregistered name. The first line uses NoStop 0 to leave the
  // block open, so both lines share one frame before fatal stops.
  const int i = indexiofile(FileName);
  if (i == 0) {
    errorsm("Error in function: " + std::string(function), 0);
    fatal("File: " + std::string(FileName) + " does not exist.");
  }
  return i;
}

int section_position_or_stop(std::string_view FileName) {
  const int i = indexiofile(FileName);
  if (i == 0) fatal("Error in function IsNewSection. File: " + std::string(FileName) + " does not exist.");
  return i;
}

// The file's error record named ErrorName; an unregistered file or a name
// that matches no record ends the run.
m_errormod::ErrorType& error_record_or_stop(std::string_view FileName, std::string_view ErrorName,
                                            std::string_view function) {
  // indexioerror already stops on an unregistered file, so 0 here means only that neither error
  // record has this name.
  const int k = indexioerror(FileName, ErrorName);
  if (k == 0) {
    errorsm("Error in function: " + std::string(function), 0);
    fatal("File " + std::string(FileName) + " has no error record named " + std::string(ErrorName) + ".");
  }
  // The caller holds UnitsLock, so the file's position cannot move between indexioerror and this
  // second lookup.
  return registry()(indexiofile(FileName)).ioerrors(k);
}

}  // namespace

void initiofile(IOFile& record, std::string_view FileName) {
  // The defaults are those of a new record; what a new registration keeps
  // is carried over.
  IOFile fresh;
  fresh.FileName = std::string(FileName);
  fresh.Initialized = true;
  // The carried fields are moved out of record, which the final assignment then overwrites whole.
  fresh.FileAction = std::move(record.FileAction);
  fresh.UnitNumber = record.UnitNumber;
  fresh.IsOpen = record.IsOpen;
  fresh.ioerrors = std::move(record.ioerrors);
  const m_errormod::ErrorType defaults[2] = {
      error_record("ArrayTooSmall", "Array too small to hold data in file " + fresh.FileName + "."),
      error_record("ArrayTooLarge", "Array too large when compared to data in file " + fresh.FileName + "."),
  };
  for (int k = 1; k <= 2; ++k) {
    m_errormod::ErrorType& e = fresh.ioerrors(k);
    e.ErrorName = defaults[k - 1].ErrorName;
    e.message(1) = defaults[k - 1].message(1);
    e.ErrorAction = defaults[k - 1].ErrorAction;
    e.IsSet = defaults[k - 1].IsSet;
    e.NMessages = defaults[k - 1].NMessages;
  }
  record = std::move(fresh);
}

bool addiofile(std::string_view FileName) {
  const ftext::UnitsLock lock;
  // An already registered name returns false and leaves its record unchanged.
  if (indexiofile(FileName) != 0) return false;
  if (nfiles == kMaxFiles) {
    errorsm("Error in function: addiofile", 0);
    fatal("File: " + std::string(FileName) + " cannot be registered: " + ftext::edit_i(kMaxFiles, 0) +
          " data files are registered already.");
  }
  IOFile record;
  initiofile(record, FileName);
  // nfiles is raised first so the new record lands at the first free position.
  ++nfiles;
  copyiofile(registry()(nfiles), record);
  registry()(nfiles).Initialized = true;
  return true;
}

int indexiofile(std::string_view FileName) {
  const ftext::UnitsLock lock;
  // Linear search in registry order; the first matching position is returned, or 0 when none
  // matches.
  for (int i = 1; i <= nfiles; ++i) {
    if (same_name(registry()(i).FileName, FileName)) return i;
  }
  return 0;
}

bool deleteiofile(std::string_view FileName) {
  const ftext::UnitsLock lock;
  // ALL empties the registry by count alone; old records stay in their slots until addiofile
  // copies new ones over them.
  if (datafile::is_all(FileName)) {
    nfiles = 0;
    return true;
  }
  const int i = indexiofile(FileName);
  if (i == 0) return false;
  // Deleting position 2 of 4 moves 3 to 2 and 4 to 3, resets slot 4 and leaves nfiles at 3, so
  // positions saved earlier may now name other files.
  for (int j = i; j < nfiles; ++j) registry()(j) = std::move(registry()(j + 1));
  registry()(nfiles) = IOFile();
  --nfiles;
  return true;
}

void copyiofile(IOFile& destination, const IOFile& source) { destination = source; }

namespace {

// How setiofileinfo stores a field.
enum class How { kAsGiven, kFileFormat, kFileAction, kSections, kTypeLine };

// The fields that setiofileinfo and GetIOFileInfo carry, one entry each, in
// the order setiofileinfo stores them: a type line goes to the slot of the
// section count that the same call sets.
template <class F>
void for_each_field(F&& f) {
  f(&IOFileInfoIn::UnitNumber, &IOFileInfoOut::UnitNumber, &IOFile::UnitNumber, How::kAsGiven);
  f(&IOFileInfoIn::NSections, &IOFileInfoOut::NSections, &IOFile::NSections, How::kSections);
  f(&IOFileInfoIn::DataTypeLine, &IOFileInfoOut::DataTypeLine, &IOFile::DataTypeLine, How::kTypeLine);
  f(&IOFileInfoIn::IFormat, &IOFileInfoOut::IFormat, &IOFile::IFormat, How::kAsGiven);
  f(&IOFileInfoIn::RFormat, &IOFileInfoOut::RFormat, &IOFile::RFormat, How::kAsGiven);
  f(&IOFileInfoIn::DFormat, &IOFileInfoOut::DFormat, &IOFile::DFormat, How::kAsGiven);
  f(&IOFileInfoIn::CFormat, &IOFileInfoOut::CFormat, &IOFile::CFormat, How::kAsGiven);
  f(&IOFileInfoIn::DCFormat, &IOFileInfoOut::DCFormat, &IOFile::DCFormat, How::kAsGiven);
  f(&IOFileInfoIn::SFormat, &IOFileInfoOut::SFormat, &IOFile::SFormat, How::kAsGiven);
  f(&IOFileInfoIn::FileFormat, &IOFileInfoOut::FileFormat, &IOFile::FileFormat, How::kFileFormat);
  f(&IOFileInfoIn::ExistedOnOpen, &IOFileInfoOut::ExistedOnOpen, &IOFile::ExistedOnOpen, How::kAsGiven);
  f(&IOFileInfoIn::IsOpen, &IOFileInfoOut::IsOpen, &IOFile::IsOpen, How::kAsGiven);
  f(&IOFileInfoIn::FileAction, &IOFileInfoOut::FileAction, &IOFile::FileAction, How::kFileAction);
  f(&IOFileInfoIn::EOFReached, &IOFileInfoOut::EOFReached, &IOFile::EOFReached, How::kAsGiven);
}

}  // namespace

void setiofileinfo(std::string_view FileName, const IOFileInfoIn& in) {
  const ftext::UnitsLock lock;
  IOFile& f = registry()(position_or_stop(FileName, "SetIOFileOptions"));
  for_each_field([&](auto given, auto, auto field, How how) {
    const auto& v = in.*given;
    if (!v) return;
    using Field = std::decay_t<decltype(f.*field)>;
    if constexpr (std::is_same_v<Field, core::Array1<std::string>>) {
      // The type line goes to the current section's slot: with NSections 3 it replaces
      // DataTypeLine(3), and with NSections 0 it is dropped.
      if (f.NSections != 0) (f.*field)(f.NSections) = std::string(*v);
    } else if constexpr (std::is_same_v<Field, std::string>) {
      // A FileFormat of " pad" is stored as "PAD", cut to 5 characters, and FileAction is cut to
      // 9; the format strings are stored as given.
      f.*field = how == How::kFileFormat   ? keyword(*v, 5)
                 : how == How::kFileAction ? keyword(*v, 9)
                                           : std::string(*v);
    } else {
      // Only the section count is range-checked; other integers and the flags are copied as given.
      if constexpr (std::is_same_v<Field, int>) {
        // There are type-line slots for sections 1 to kMaxSections only.
        if (how == How::kSections && (*v < 0 || *v > kMaxSections)) {
          errorsm("Error in function: SetIOFileOptions", 0);
          fatal("File: " + std::string(FileName) + " section " + ftext::edit_i(*v, 0) + " is outside 0 to " +
                ftext::edit_i(kMaxSections, 0) + ".");
        }
      }
      f.*field = *v;
    }
  });
}

void GetIOFileInfo(std::string_view FileName, const IOFileInfoOut& out) {
  const ftext::UnitsLock lock;
  const IOFile& f = registry()(position_or_stop(FileName, "GetIOFileInfo"));
  for_each_field([&](auto, auto wanted, auto field, How) {
    // Null output pointers are skipped, so a caller gets only the fields it points to.
    auto* to = out.*wanted;
    if (to == nullptr) return;
    if constexpr (std::is_same_v<std::decay_t<decltype(f.*field)>, core::Array1<std::string>>) {
      // Before the first section there is no type line: report none declared.
      *to = f.NSections > 0 ? (f.*field)(f.NSections) : "Unknown";
    } else {
      *to = f.*field;
    }
  });
}

bool readingnewsection(std::string_view FileName, int section) {
  const ftext::UnitsLock lock;
  // True exactly when the count is section + 1: section 2 gives true with NSections 3 and false
  // with NSections 2.
  return registry()(section_position_or_stop(FileName)).NSections == section + 1;
}

bool writingnewsection(std::string_view FileName, std::string_view line) {
  const ftext::UnitsLock lock;
  const IOFile& f = registry()(section_position_or_stop(FileName));
  // Before the first section, or for a blank line, nothing counts as a new section.
  if (f.NSections <= 0) return false;
  if (str::trim_right(line).empty()) return false;
  // Otherwise the section is new when the line differs from the current section's type line, with
  // trailing blanks ignored.
  return !same_name(line, f.DataTypeLine(f.NSections));
}

void GetFileStackInfo(int& n, std::optional<core::Span1<std::string>> filenames,
                      std::optional<core::Span1<int>> unitnumbers) {
  const ftext::UnitsLock lock;
  if (filenames) {
    // Each requested array must hold nfiles entries; only positions 1 to nfiles are written, and
    // the rest keep their contents.
    if (filenames->size() < nfiles) fatal("Array to hold file names passed to GetFileStackInfo is not large enough.");
    for (int i = 1; i <= nfiles; ++i) (*filenames)(i) = registry()(i).FileName;
  }
  if (unitnumbers) {
    if (unitnumbers->size() < nfiles) fatal("Array to hold unit numbers passed to GetFileStackInfo is not large enough.");
    for (int i = 1; i <= nfiles; ++i) (*unitnumbers)(i) = registry()(i).UnitNumber;
  }
  n = nfiles;
}

int NFiles() {
  const ftext::UnitsLock lock;
  return nfiles;
}

const IOFile& filestack(int position) {
  const ftext::UnitsLock lock;
  // Positions run from 1 to nfiles; anything else, including any position on an empty registry,
  // ends the run.
  if (position < 1 || position > nfiles) {
    fatal("Registry position " + ftext::edit_i(position, 0) + " is outside the " + ftext::edit_i(nfiles, 0) +
          " registered data files.");
  }
  // The reference names a slot: the lock ends on return, and a later deleteiofile or addiofile can
  // change the record it shows.
  return registry()(position);
}

int indexioerror(std::string_view FileName, std::string_view ErrorName) {
  const ftext::UnitsLock lock;
  const int i = indexiofile(FileName);
  if (i == 0) fatal("ERROR: IOFile does not exist for file " + std::string(FileName) + ".");
  for (int k = 1; k <= 2; ++k) {
    if (same_name(registry()(i).ioerrors(k).ErrorName, ErrorName)) return k;
  }
  return 0;
}

void getioerrorinfo(std::string_view FileName, std::string_view ErrorName, const IOErrorInfoOut& out) {
  const ftext::UnitsLock lock;
  const m_errormod::ErrorType& e = error_record_or_stop(FileName, ErrorName, "getioerrorinfo");
  if (out.message) {
    if (out.message->size() < e.NMessages) {
      fatal("Array to hold the messages of " + std::string(ErrorName) + " for file " + std::string(FileName) +
            " is not large enough.");
    }
    for (int m = 1; m <= e.NMessages; ++m) (*out.message)(m) = e.message(m);
  }
  if (out.ErrorAction) *out.ErrorAction = e.ErrorAction;
  if (out.IsSet) *out.IsSet = e.IsSet;
  if (out.NMessages) *out.NMessages = e.NMessages;
}

void setioerrorinfo(std::string_view FileName, std::string_view ErrorName, const IOErrorInfoIn& in) {
  const ftext::UnitsLock lock;
  m_errormod::ErrorType& e = error_record_or_stop(FileName, ErrorName, "setioerrorinfo");
  if (in.message) {
    const int n = in.message->size();
    // More lines than the record has slots ends the run; with the default 5 slots, 6 lines stop.
    if (n > e.message.size()) {
      fatal("Error record " + std::string(ErrorName) + " of file " + std::string(FileName) + " holds at most " +
            ftext::edit_i(e.message.size(), 0) + " message lines; " + ftext::edit_i(n, 0) + " were given.");
    }
    // The given lines replace the present ones.
    for (int m = 1; m <= n; ++m) e.message(m) = (*in.message)(m).substr(0, 150);
    for (int m = n + 1; m <= e.message.size(); ++m) e.message(m).clear();
    e.NMessages = n;
  }
  // The action is stored in the case given; checkerror upper-cases it when judging.
  if (in.ErrorAction) e.ErrorAction = std::string(in.ErrorAction->substr(0, 10));
  if (in.IsSet) e.IsSet = *in.IsSet;
}

void printfilestackinfo() {
  const ftext::UnitsLock lock;
  libout::put_line(ftext::list_line({"Number of files: ", nfiles}));
  for (int i = 1; i <= nfiles; ++i) printiofileinfo(registry()(i));
}

void printiofileinfo(const IOFile& iof) {
  using ftext::Logical;
  static const ftext::EditFormat two_a("(2A)");
  static const ftext::EditFormat a_i10("(A,I10)");
  static const ftext::EditFormat section_row("(2I5,1X,A)");
  libout::put_line("Information for file " + std::string(str::trim_right(iof.FileName)));
  libout::put_line(ftext::list_line({"File is initialized ?: ", Logical{iof.Initialized}}));
  libout::put_line(ftext::list_line({"File is open?: ", Logical{iof.IsOpen}}));
  libout::put_line(ftext::list_line({"Files existed on open ?: ", Logical{iof.ExistedOnOpen}}));
  libout::put_line(ftext::list_line({"Unit Number: ", iof.UnitNumber}));
  libout::put_line(ftext::list_line({"End of file?: ", Logical{iof.EOFReached}}));
  const std::pair<const char*, const std::string*> formats[] = {
      {"IFormat: ", &iof.IFormat}, {"RFormat: ", &iof.RFormat},   {"DFormat: ", &iof.DFormat},
      {"CFormat: ", &iof.CFormat}, {"DCFormat: ", &iof.DCFormat}, {"SFormat: ", &iof.SFormat},
  };
  // Each format string is padded or cut to 100 characters so the printed columns have fixed
  // widths.
  for (const auto& [label, text] : formats) libout::put_line(two_a.line({label, field(*text, 100)}));
  libout::put_line(two_a.line({"FileFormat: ", field(iof.FileFormat, 5)}));
  libout::put_line(two_a.line({"FileAction: ", field(iof.FileAction, 9)}));
  libout::put_line(a_i10.line({"Total number of Lines: ", std::int64_t{iof.TotalLines}}));
  libout::put_line(a_i10.line({"Number of sections: ", std::int64_t{iof.NSections}}));
  libout::put_line("Section information:");
  libout::put_line("Section  NLines  DataTypeLine");
  // Rows stop at the smaller of the section count and the number of type-line slots.
  const int n = std::min(iof.NSections, iof.DataTypeLine.size());
  for (int k = 1; k <= n; ++k) {
    libout::put_line(section_row.line(
        {std::int64_t{k}, std::int64_t{iof.NLines(k)}, field(iof.DataTypeLine(k), 300)}));
  }
}

void reset_module_state() {
  const ftext::UnitsLock lock;
  // Used slots are reset before the count is cleared, so no earlier registration survives in
  // positions 1 to the old count.
  for (int i = 1; i <= nfiles; ++i) registry()(i) = IOFile();
  nfiles = 0;
}

}  // namespace m_iofiles
