#include "selfenergy/m_selfenergy.h"


#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "core/memory.h"
#include "datafile/iomod_readcommon.h"
#include "datafile/m_errormod.h"
#include "datafile/m_iofiles.h"
#include "datafile/m_iomod.h"
#include "datafile/str.h"
#include "ftext/format.h"
#include "ftext/units.h"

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

// A pole file's name that is missing or empty would reach the open as a
// blank name. The free-form reader ends an unquoted name at a slash or a
// comma, so the second line says how to write such a name.
[[noreturn]] void refuse_no_pole_file(std::string_view what) {
  m_errormod::errorsm("Error: " + std::string(what), 0);
  m_errormod::fatal("Quote a name that holds / or , as in 'my/poles.dat': unquoted, the name ends there.");
}

[[noreturn]] void missing(std::string_view file, std::string_view what) {
  m_errormod::fatal("Error: the pole file " + std::string(file) + " " + std::string(what) + ".");
}

// The line the pole file's unit has just read.
long line_just_read(std::string_view file) {
  int unit = 0;
  m_iofiles::GetIOFileInfo(file, {.UnitNumber = &unit});
  return ftext::line_number(unit) - 1;  // the unit stands in the next line
}

// The line of pole j, found by reading the file again as far as that pole,
// the way readsedata read it, so that comments, markers and sections count
// as they did. Only for a message: leaves the file closed.
long pole_line(std::string_view file, int j) {
  m_iomod::CloseFl(file);
  double rs = 0;
  double egap = 0;
  std::int32_t npoles = 0;
  m_iomod::ReadData(file, {{1, &rs}, {2, &egap}});
  m_iomod::ReadData(file, {{1, &npoles}});
  auto read_rows = [&](int n) {
    core::Array1<double> wp(n), gamma(n), amp(n);
    m_iomod::ReadArrayData(file, {{1, wp}, {2, gamma}, {3, amp}});
  };
  if (j > 1) read_rows(j - 1);  // no call for none: arrays of no rows still take a line
  read_rows(1);
  const long line = line_just_read(file);
  m_iomod::CloseFl(file);
  return line;
}

// Word k of line `number` of the file as written, up to the comma or slash
// that ends a free-form value; `read` (the value as read) when the file no
// longer holds it.
std::string as_written(std::string_view file, long number, int k, double read) {
  std::ifstream in{std::string(file), std::ios::binary};
  std::string line;
  long at = 0;
  while (at < number && std::getline(in, line)) ++at;
  if (at == number) {
    if (number == 1 && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);  // the unit layer skips a byte-order mark
    if (line.ends_with('\r')) line.pop_back();
    const m_iomod::readcommon::RowWords row = m_iomod::readcommon::split_row(line);
    if (k <= row.nwords) {
      const std::string_view w = row.args(k).substr(0, row.args(k).find_first_of(",/"));
      if (!w.empty()) return std::string(w);
    }
  }
  return ftext::shortest(read);
}

// Refuses the value of word k of line `line` when `reason` is not empty.
void judge(std::string_view file, long line, std::string_view what, int k, double read, std::string_view reason) {
  if (reason.empty()) return;
  m_errormod::fatal("Error: the pole file " + std::string(file) + ", line " + ftext::edit_i(line, 0) + ": " +
                    std::string(what) + " is " + as_written(file, line, k, read) + "; " + std::string(reason) +
                    ".");
}

}  // namespace

namespace detail {

std::string_view rs_fault(double rs) {
  return std::isfinite(rs) && rs > 0.0 ? std::string_view() : "it must be finite and above 0";
}

std::string_view finite_fault(double v) { return std::isfinite(v) ? std::string_view() : "it must be finite"; }

std::string_view width_fault(double gamma, bool lbroad) {
  // The many-pole model gives every pole the same width and never reads
  // these. A negative width gives the results of its size.
  if (!lbroad || (std::isfinite(gamma) && gamma != 0.0)) return {};
  return "the broadened-pole model (RunMode 1) needs a width that is finite and not 0";
}

}  // namespace detail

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
    if (str::trim_right(pole).empty()) {
      refuse_no_pole_file("the pole file's name in " + std::string(kInputFile) +
                          " is empty (the second of its three file names, LossFile PoleFile EgridFile).");
    }
    seinp.PoleFile = name_field(pole);
  } else if (str::trim_right(seinp.PoleFile).empty()) {
    refuse_no_pole_file(std::string(kInputFile) +
                        " does not supply the pole file's name: the file ends, or a new section begins, before the "
                        "line of its three file names (LossFile PoleFile EgridFile).");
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
  if (str::trim_right(seinp.PoleFile).empty()) {
    m_errormod::fatal("Error: the pole file name given to readsedata is empty.");
  }
  // The registry ignores trailing blanks; the messages that name the file
  // read better without them.
  const std::string_view file = str::trim_right(seinp.PoleFile);

  int ended = 0;
  m_iomod::ReadData(file, {{1, &sedata1.rs}, {2, &sedata1.egap}}, {.EndOfSection = &ended});
  if (ended != 0) {
    missing(file, "does not supply rs and egap: the file ends, or a new section begins, before their line");
  }
  const std::string_view rs_reason = detail::rs_fault(sedata1.rs);
  const std::string_view gap_reason = detail::finite_fault(sedata1.egap);
  if (!rs_reason.empty() || !gap_reason.empty()) {
    const long line = line_just_read(file);
    judge(file, line, "rs", 1, sedata1.rs, rs_reason);
    judge(file, line, "the gap", 2, sedata1.egap, gap_reason);
  }
  m_iomod::ReadData(file, {{1, &sedata1.npoles}}, {.EndOfSection = &ended});
  if (ended != 0) {
    missing(file, "does not supply npoles: the file ends, or a new section begins, before its line");
  }

  const int n = sedata1.npoles > 0 ? sedata1.npoles : 0;
  // Each pole line takes at least two bytes (a value and a line end): a
  // count the file cannot hold is refused before its arrays are made. This
  // comes before the memory check, which depends on the machine.
  std::error_code ec;
  const std::uintmax_t bytes = std::filesystem::file_size(std::string(file), ec);
  if (!ec && static_cast<std::uintmax_t>(n) > (bytes + 1) / 2) {
    m_errormod::fatal("Error: the pole file " + std::string(file) + " declares " + ftext::edit_i(n, 0) +
                      " poles, more pole lines than its " + ftext::edit_i(static_cast<std::int64_t>(bytes), 0) +
                      " bytes can hold.");
  }
  const char* const failed = "Allocation error occured during allocation of pole data arrays.";
  if (!core::fits_in_memory(3 * static_cast<std::uint64_t>(n), sizeof(double))) m_errormod::checkallocation(1, failed);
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

  // Judged as senergy will see them, in Hartree (a width of a few
  // subnormals of an eV is 0 there); shown as the file writes them.
  const bool lbroad = seinp.RunMode == 1;
  for (int j = 1; j <= n; ++j) {
    const double wp = (*sedata1.wpscl)(j), gamma = (*sedata1.gamma)(j), amp = (*sedata1.ampfac)(j);
    const std::string_view reasons[3] = {detail::finite_fault(wp / kHartreeEV),
                                         detail::width_fault(gamma / kHartreeEV, lbroad), detail::finite_fault(amp)};
    if (reasons[0].empty() && reasons[1].empty() && reasons[2].empty()) continue;
    const long line = pole_line(file, j);
    const std::string pole = " of pole " + ftext::edit_i(j, 0);
    judge(file, line, "the energy" + pole, 1, wp, reasons[0]);
    judge(file, line, "the width" + pole, 2, gamma, reasons[1]);
    judge(file, line, "the amplitude" + pole, 3, amp, reasons[2]);
  }

  sedata1.egap /= kHartreeEV;
  for (int j = 1; j <= n; ++j) {
    (*sedata1.wpscl)(j) /= kHartreeEV;
    (*sedata1.gamma)(j) /= kHartreeEV;
  }
  m_iomod::CloseFl(file);
}

}  // namespace selfenergy
