// The registry of open data files: one IOFile record per file the library
// has opened, found by name. openfl registers a file, CloseFl removes it;
// the scanners, readers and writers read and update its record through
// GetIOFileInfo and setiofileinfo.
//
// Names are compared with their trailing blanks ignored; leading blanks and
// letter case count. Texts are stored whole; the field widths apply where
// they show (FileFormat 5 and FileAction 9 characters, cut on storing; the
// printed fields of printiofileinfo).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/onebased.h"
#include "datafile/m_errormod.h"

namespace m_iofiles {

inline constexpr int kMaxFiles = 100;      // records in the registry
inline constexpr int kMaxSections = 1000;  // type-line and line-count slots per file

// Registry record of one open data file.
struct IOFile {
  std::string FileName;
  // Per section k (1..kMaxSections), the text of its "#DT#" line;
  // "Unknown" when the section declares no types.
  core::Array1<std::string> DataTypeLine = core::Array1<std::string>(kMaxSections, "Unknown");
  std::string IFormat = "(I10)";
  std::string RFormat = "(E20.10)";
  std::string DFormat = "(E20.10)";
  std::string CFormat = "(1E20.10,1X,1E20.10)";
  std::string DCFormat = "(1E20.10,1X,1E20.10)";
  std::string SFormat = "(A)";
  std::string FileFormat = "TXT";
  std::string FileAction;
  core::Array1<int> NLines = core::Array1<int>(kMaxSections, 0);
  int TotalLines = 0;
  int NSections = 0;  // current section: "#SN#" lines met, or sections written
  int UnitNumber = 0;
  bool Initialized = false;
  bool ExistedOnOpen = false;
  bool IsOpen = false;
  bool EOFReached = false;
  // 1: "ArrayTooSmall", 2: "ArrayTooLarge".
  core::Array1<m_errormod::ErrorType> ioerrors = core::Array1<m_errormod::ErrorType>(2);
};

// Fills `record` with the defaults of a newly registered file `FileName`;
// FileAction, UnitNumber, IsOpen and message lines 2 to 5 are left as they
// were.
void initiofile(IOFile& record, std::string_view FileName);

// Registers `FileName` with defaults; false (record unchanged) when it is
// registered already. A registration beyond kMaxFiles is fatal.
bool addiofile(std::string_view FileName);

// Position 1..NFiles() of the file, 0 when not registered.
int indexiofile(std::string_view FileName);

// Removes the file's record, moving the later ones down. The name ALL (any
// case, blanks around it) empties the registry. False when not registered.
// Closes nothing.
bool deleteiofile(std::string_view FileName);

void copyiofile(IOFile& destination, const IOFile& source);

// Inputs of setiofileinfo; each one present is stored. Designated
// initialisers read naturally: setiofileinfo(name, {.UnitNumber = 7, .IsOpen = true}).
struct IOFileInfoIn {
  std::optional<int> UnitNumber = std::nullopt;
  std::optional<std::string_view> DataTypeLine = std::nullopt;  // into slot NSections (as set by this call), dropped while 0
  std::optional<std::string_view> IFormat = std::nullopt;
  std::optional<std::string_view> RFormat = std::nullopt;
  std::optional<std::string_view> DFormat = std::nullopt;
  std::optional<std::string_view> CFormat = std::nullopt;
  std::optional<std::string_view> DCFormat = std::nullopt;
  std::optional<std::string_view> SFormat = std::nullopt;
  std::optional<std::string_view> FileFormat = std::nullopt;  // stored left-adjusted, upper-case, cut to 5
  std::optional<bool> ExistedOnOpen = std::nullopt;
  std::optional<bool> IsOpen = std::nullopt;
  std::optional<std::string_view> FileAction = std::nullopt;  // stored left-adjusted, upper-case, cut to 9
  std::optional<int> NSections = std::nullopt;                // 0..kMaxSections, else fatal
  std::optional<bool> EOFReached = std::nullopt;
};

// Outputs of GetIOFileInfo; each non-null one receives its field.
struct IOFileInfoOut {
  int* UnitNumber = nullptr;
  std::string* DataTypeLine = nullptr;  // type line of the current section ("Unknown" while NSections is 0)
  std::string* IFormat = nullptr;
  std::string* RFormat = nullptr;
  std::string* DFormat = nullptr;
  std::string* CFormat = nullptr;
  std::string* DCFormat = nullptr;
  std::string* SFormat = nullptr;
  std::string* FileFormat = nullptr;
  bool* ExistedOnOpen = nullptr;
  bool* IsOpen = nullptr;
  std::string* FileAction = nullptr;
  int* NSections = nullptr;
  bool* EOFReached = nullptr;
};

// An unregistered name is fatal in both.
void setiofileinfo(std::string_view FileName, const IOFileInfoIn& in);
void GetIOFileInfo(std::string_view FileName, const IOFileInfoOut& out);

// True when the scanner has met the "#SN#" line after section `section`
// (NSections == section + 1). An unregistered name is fatal.
bool readingnewsection(std::string_view FileName, int section);

// True when the file has a section and `line` is not blank and differs
// (trailing blanks ignored) from the current section's type line. An
// unregistered name is fatal.
bool writingnewsection(std::string_view FileName, std::string_view line);

// n = number of registered files; filenames(i) / unitnumbers(i) receive
// those of position i. An array smaller than n is fatal; later elements are
// not touched.
void GetFileStackInfo(int& n, std::optional<core::Span1<std::string>> filenames = std::nullopt,
                      std::optional<core::Span1<int>> unitnumbers = std::nullopt);

// Number of registered files, and the record at `position` (1..NFiles();
// any other position is fatal).
int NFiles();
const IOFile& filestack(int position);

// ----- Error records of a registered file -----

// Position 1 or 2 of the file's error record `ErrorName` (trailing blanks
// ignored, case counts), 0 when neither matches. Unregistered file: fatal.
int indexioerror(std::string_view FileName, std::string_view ErrorName);

struct IOErrorInfoOut {
  // Elements 1..NMessages receive the message lines (an array smaller than
  // NMessages is fatal); later elements are not touched.
  std::optional<core::Span1<std::string>> message = std::nullopt;
  std::string* ErrorAction = nullptr;
  bool* IsSet = nullptr;
  int* NMessages = nullptr;
};

struct IOErrorInfoIn {
  // Replaces the message lines: they become lines 1..n and NMessages = n
  // (at most 5 lines; more is fatal).
  std::optional<core::Span1<const std::string>> message = std::nullopt;
  std::optional<std::string_view> ErrorAction = std::nullopt;  // stored as given, cut to 10
  std::optional<bool> IsSet = std::nullopt;
};

// An unregistered file or an error name that matches no record is fatal.
void getioerrorinfo(std::string_view FileName, std::string_view ErrorName, const IOErrorInfoOut& out);
void setioerrorinfo(std::string_view FileName, std::string_view ErrorName, const IOErrorInfoIn& in);

// ----- Diagnostics on standard output -----

// "Number of files: " and the count, then printiofileinfo for each file.
void printfilestackinfo();
void printiofileinfo(const IOFile& iof);

// Empties the registry without closing anything. For tests, which run many
// cases in one process.
void reset_module_state();

}  // namespace m_iofiles
