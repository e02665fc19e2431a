/*
 * Gives each process a temporary folder and puts every input's files there, then returns the
 * readers' shared state to the start after each input. start() must run first: it sets folder and
 * origin, which InFolder, write_file and remove_file rely on, and it arranges for the folder to be
 * removed at exit. write_two_files uses split to turn one input into two files at a "%%" line,
 * while clean() closes files and units and resets module state. finding() aborts on a fault in the
 * readers, and setup_failed() aborts when the harness itself cannot work.
 */
#include "fuzz/harness.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "datafile/m_errormod.h"
#include "datafile/m_iofiles.h"
#include "datafile/m_iomod.h"
#include "ftext/units.h"

namespace fuzz {

namespace {

// folder stays empty until start() sets it, so remove_folder does nothing before then; ~InFolder
// returns to origin.
std::string folder;
std::string origin;  // where the fuzzer was started

// Units the readers open: the data-file library takes the lowest free one
// from 5 to 100, the driver fixed ones; every unit up to here is checked.
constexpr int kLastUnit = 200;

void remove_folder() {
  if (folder.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

[[noreturn]] void setup_failed(const char* what) {
  std::fprintf(stderr, "fuzz: %s: %s\n", what, std::strerror(errno));
  std::abort();
}

}  // namespace

void start() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tarvik-fuzz-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, so tmpl then holds the folder it made.
  if (::mkdtemp(tmpl.data()) == nullptr) setup_failed("cannot make a temporary folder");
  folder = tmpl;
  std::error_code ec;
  origin = std::filesystem::current_path(ec).string();
  if (ec) setup_failed("cannot tell the working folder");
  std::atexit(remove_folder);
  // dup2 puts /dev/null on descriptor 0; the first descriptor is closed unless open already
  // returned 0.
  const int null_fd = ::open("/dev/null", O_RDONLY);
  if (null_fd < 0 || ::dup2(null_fd, 0) < 0) setup_failed("cannot put standard input on /dev/null");
  if (null_fd != 0) ::close(null_fd);
}

InFolder::InFolder() {
  if (::chdir(folder.c_str()) != 0) setup_failed("cannot enter the temporary folder");
}

InFolder::~InFolder() {
  if (::chdir(origin.c_str()) != 0) setup_failed("cannot return to the working folder");
}

void write_file(const char* name, std::string_view bytes) {
  const std::string path = folder + "/" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) setup_failed("cannot write an input file");
  // Empty bytes skip fwrite and leave an empty file.
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
    setup_failed("cannot write an input file");
  }
  if (std::fclose(f) != 0) setup_failed("cannot write an input file");
}

// A failure of remove is ignored, so a missing file is no error.
void remove_file(const char* name) { std::remove((folder + "/" + name).c_str()); }

void finding(std::string_view what, long value) {
  std::fprintf(stderr, "fuzz finding: %.*s %ld\n", static_cast<int>(what.size()), what.data(), value);
  std::abort();
}

void clean() {
  // clean() installs the throwing stop itself because run's guard has already ended, and a stop
  // while closing is treated as a finding.
  core::ScopedStopHandler guard(core::throw_stop);
  try {
    // Files opened for reading always close.
    m_iomod::CloseFl("ALL");
    // Each unit from 1 to 200 except standard input and output is checked, which also catches
    // units the registry does not know.
    for (int unit = 1; unit <= kLastUnit; ++unit) {
      if (unit == ftext::kStdin || unit == ftext::kStdout) continue;
      if (ftext::unit_in_use(unit) && ftext::close_unit_status(unit) != 0) finding("cannot close unit", unit);
    }
  } catch (const core::Stopped& s) {
    finding("stop while cleaning up, status", s.status);
  }
  m_errormod::reset_module_state();
  m_iofiles::reset_module_state();
}

// For example, "a\n%%\nb" gives first "a\n" and second "b"; "a\n%%" with no final line end gives
// an empty second and found true.
Parts split(std::string_view input, std::string_view mark) {
  std::size_t from = 0;
  while (from <= input.size()) {
    std::size_t end = input.find('\n', from);
    if (end == std::string_view::npos) end = input.size();
    if (input.substr(from, end - from) == mark) {
      const std::size_t after = end < input.size() ? end + 1 : end;
      return {input.substr(0, from), input.substr(after), true};
    }
    if (end == input.size()) break;
    from = end + 1;
  }
  return {input, {}, false};
}

void write_two_files(const std::uint8_t* data, std::size_t size, const char* first, const char* second) {
  const Parts parts = split(std::string_view(reinterpret_cast<const char*>(data), size), "%%");
  write_file(first, parts.first);
  if (parts.found) {
    write_file(second, parts.second);
  } else {
    remove_file(second);
  }
}

// Trailing blanks from fixed-width names are dropped first; an all-blank name, one with a '/', "."
// and ".." are refused, while "..x" passes.
bool inside_folder(std::string_view name) {
  const std::size_t end = name.find_last_not_of(' ');
  name = name.substr(0, end == std::string_view::npos ? 0 : end + 1);
  return !name.empty() && name.find('/') == std::string_view::npos && name != "." && name != "..";
}

}  // namespace fuzz
