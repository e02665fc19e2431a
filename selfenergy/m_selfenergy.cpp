#include "selfenergy/m_selfenergy.h"


#include <cstdint>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "core/memory.h"
#include "datafile/m_errormod.h"
#include "datafile/m_iomod.h"
#include "datafile/str.h"
#include "ftext/format.h"

namespace selfenergy {

namespace {

constexpr std::string_view kInputFile = "selfenergy.inp";

// The value of a fixed-width name field: cut or blank-padded to kNameWidth.
std::string name_field(std::string_view s) {
  std::string f(s.substr(0, kNameWidth));
  f.resize(kNameWidth, ' ');
  return f;
}

// Opening a cut name would read some other file, or none.
void refuse_long_pole_file(std::string_view name, std::string_view where) {
  if (static_cast<int>(str::trim_right(name).size()) > kNameWidth) {
    m_errormod::fatal("Error: the pole file name " + std::string(str::trim_right(name)) + " " + std::string(where) +
                      " is longer than " + ftext::edit_i(kNameWidth, 0) + " characters.");
  }
}

[[noreturn]] void missing(std::string_view file, std::string_view what) {
  m_errormod::fatal("Error: the pole file " + std::string(file) + " " + std::string(what) + ".");
}

}  // namespace

void readseinp(SEInp& seinp) {
  core::Array1<std::string> help(5);
  const std::string_view lines[] = {"File: selfenergy.inp", "Comment lines begin with #*!cC.",
                                    "Data lines are ordered as follows:",
                                    "Integer RunMode: 0 (Many Pole) or 1 (Broadened Pole).",
                                    "Strings: LossFile PoleFile EgridFile"};
  for (int i = 1; i <= 5; ++i) {
    help(i) = std::string(lines[i - 1]);
    help(i).resize(200, ' ');
  }

  m_iomod::ReadData(kInputFile, {{1, &seinp.RunMode}}, {.errormessage = std::as_const(help).view()});

  // The pole-file name is read at its full length, so that a name too long
  // for its field is refused rather than cut; a value the read leaves alone
  // keeps the field's old text.
  std::string pole = seinp.PoleFile;
  int ended = 0;
  m_iomod::ReadData(kInputFile,
                    {{1, m_iomod::TextField(&seinp.LossFile, kNameWidth)}, {2, m_iomod::TextField(&pole, -1)},
                     {3, m_iomod::TextField(&seinp.EgridFile, kNameWidth)}},
                    {.EndOfSection = &ended});
  if (ended == 0) {
    refuse_long_pole_file(pole, "in " + std::string(kInputFile));
    seinp.PoleFile = name_field(pole);
  }

  m_iomod::ReadData(kInputFile, {{1, &seinp.InpReal}});
}

void readsedata(const SEInp& seinp, SEData& sedata1) {
  sedata1.egrid.reset();
  sedata1.wpscl.reset();
  sedata1.gamma.reset();
  sedata1.ampfac.reset();
  sedata1.sigdat.reset();
  sedata1.zfac.reset();
  sedata1.ne = 0;

  refuse_long_pole_file(seinp.PoleFile, "given to readsedata");
  // The registry ignores trailing blanks; the messages that name the file
  // read better without them.
  const std::string_view file = str::trim_right(seinp.PoleFile);

  int ended = 0;
  m_iomod::ReadData(file, {{1, &sedata1.rs}, {2, &sedata1.egap}}, {.EndOfSection = &ended});
  if (ended != 0) {
    missing(file, "does not supply rs and egap: the file ends, or a new section begins, before their line");
  }
  m_iomod::ReadData(file, {{1, &sedata1.npoles}}, {.EndOfSection = &ended});
  if (ended != 0) {
    missing(file, "does not supply npoles: the file ends, or a new section begins, before its line");
  }

  const int n = sedata1.npoles > 0 ? sedata1.npoles : 0;
  const char* const failed = "Allocation error occured during allocation of pole data arrays.";
  if (!core::fits_in_memory(3 * static_cast<std::uint64_t>(n), sizeof(double))) m_errormod::checkallocation(1, failed);
  // Each pole line takes at least two bytes (a value and a line end): a
  // count the file cannot hold is refused before its arrays are made.
  std::error_code ec;
  const std::uintmax_t bytes = std::filesystem::file_size(std::string(file), ec);
  if (!ec && static_cast<std::uintmax_t>(n) > (bytes + 1) / 2) {
    m_errormod::fatal("Error: the pole file " + std::string(file) + " declares " + ftext::edit_i(n, 0) +
                      " poles, more pole lines than its " + ftext::edit_i(static_cast<std::int64_t>(bytes), 0) +
                      " bytes can hold.");
  }
  try {
    sedata1.wpscl.emplace(n);
    sedata1.gamma.emplace(n);
    sedata1.ampfac.emplace(n);
  } catch (const std::bad_alloc&) {
    m_errormod::checkallocation(1, failed);
  }

  int nread = 0;
  m_iomod::ReadArrayData(file, {{1, *sedata1.wpscl}, {2, *sedata1.gamma}, {3, *sedata1.ampfac}},
                         {.NRead = &nread});
  if (nread < n) {
    missing(file, "supplies " + ftext::edit_i(nread, 0) + " of its " + ftext::edit_i(n, 0) +
                      " pole lines: the file ends, or a new section begins, before the rest");
  }
  m_iomod::CloseFl(file);

  sedata1.egap /= kHartreeEV;
  for (int j = 1; j <= n; ++j) {
    (*sedata1.wpscl)(j) /= kHartreeEV;
    (*sedata1.gamma)(j) /= kHartreeEV;
  }
}

}  // namespace selfenergy
