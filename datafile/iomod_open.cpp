#include "datafile/iomod_open.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/stop.h"
#include "core/text.h"

#include "datafile/keywords.h"
#include "datafile/m_errormod.h"
#include "datafile/m_iofiles.h"
#include "datafile/str.h"
#include "ftext/format.h"
#include "ftext/iofail.h"
#include "ftext/units.h"

namespace m_iomod {

namespace {

constexpr int kFirstUnit = 5;
constexpr int kLastUnit = 100;
constexpr std::size_t kWordWidth = 300;  // open words are taken as texts of this width

using str::trim_right;

std::string_view open_word(const std::optional<std::string_view>& given, std::string_view fallback) {
  return given ? given->substr(0, kWordWidth) : fallback;
}

// Why `name` cannot be opened, in the system's words where it has them.
std::string open_reason(std::string_view name, int code, std::string_view action) {
  if (code == ftext::kErrNoUnit) {
    return "no unit is free: units " + std::to_string(kFirstUnit) + " to " + std::to_string(kLastUnit) +
           " are all in use";
  }
  if (name.find('\0') != std::string_view::npos) return "the name holds a NUL byte";
  if (name.empty()) return "the name is empty";
  const std::string path(name);
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
  const std::string word = core::keyword(action, kWordWidth);
  const int flags = word == "READ" ? O_RDONLY : word == "WRITE" ? O_WRONLY : O_RDWR;
  const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  ::close(fd);
  switch (code) {
    case ftext::kErrExists:
      return "the file exists already";
    case ftext::kErrBadWord:
      return "a status, position or action word is not known";
    default:
      return "the file cannot be opened";
  }
}

// The report of a failed open; the last line ends the run. The number is
// the file layer's own code, not the system's: the system's reason goes to
// standard error.
[[noreturn]] void open_failed(std::string_view FileName, const OpenflOptions& options, int code) {
  m_errormod::errorsm("Error opening file: " + std::string(FileName), 0);
  if (options.errormessage) m_errormod::errormm(*options.errormessage, 0);
  const std::string_view name = trim_right(FileName);
  const std::string why = "File \"" + ftext::printable(name) + "\": cannot open: " +
                          open_reason(name, code, open_word(options.Action, "READWRITE"));
  core::err_line(why);
  core::note_stop_line(why);
  const ftext::EditFormat fmt("(A,i4)");
  m_errormod::fatal(fmt.line({std::string_view("OPEN returned error number "), std::int64_t{code}}));
}

}  // namespace

void openfl(std::string_view FileName, const OpenflOptions& options) {
  const ftext::UnitsLock lock;
  const std::string_view status = open_word(options.Status, "UNKNOWN");
  const std::string_view position = open_word(options.Position, "REWIND");
  const std::string_view action = open_word(options.Action, "READWRITE");
  const std::string_view name = trim_right(FileName);

  // A name with a NUL byte would name some other file to the system.
  if (name.find('\0') != std::string_view::npos) open_failed(FileName, options, ftext::kErrOpen);

  // A registered file stands open on the unit of its record: the names
  // tell, without asking the file system.
  if (const int i = m_iofiles::indexiofile(FileName); i != 0) {
    const m_iofiles::IOFile& f = m_iofiles::filestack(i);
    if (f.IsOpen && ftext::unit_open_as(f.UnitNumber, name)) return;
  }
  const bool exists = ftext::file_exists(name);
  if (ftext::unit_of_file(name)) return;

  int unit = kFirstUnit;
  while (unit <= kLastUnit && ftext::unit_in_use(unit)) ++unit;
  if (unit > kLastUnit) open_failed(FileName, options, ftext::kErrNoUnit);

  std::string why;
  const int code = ftext::open_unit(unit, name, status, position, action, why);
  // A file larger than the memory left is refused as the library's other
  // refusals of memory are.
  if (code == ftext::kErrMemory) m_errormod::fatal("Error: " + why + ".");
  if (code != ftext::kIoOk) open_failed(FileName, options, code);

  m_iofiles::addiofile(FileName);
  m_iofiles::setiofileinfo(FileName,
                           {.UnitNumber = unit, .ExistedOnOpen = exists, .IsOpen = true, .FileAction = action});
}

void CloseFl(std::string_view FileName) {
  const ftext::UnitsLock lock;
  if (datafile::is_all(FileName)) {
    int n = 0;
    std::array<int, m_iofiles::kMaxFiles> units{};
    m_iofiles::GetFileStackInfo(n, std::nullopt, core::Span1<int>(units.data(), m_iofiles::kMaxFiles));
    for (int i = 1; i <= n; ++i) ftext::close_unit(units[static_cast<std::size_t>(i - 1)]);
  } else {
    int unit = 0;
    m_iofiles::GetIOFileInfo(FileName, {.UnitNumber = &unit});
    ftext::close_unit(unit);
  }
  m_iofiles::deleteiofile(FileName);
}

}  // namespace m_iomod
