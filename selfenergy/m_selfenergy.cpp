#include "selfenergy/m_selfenergy.h"


#include <cmath>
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
#include "ftext/iofail.h"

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
    m_errormod::fatal("Error: the pole file name " + ftext::excerpt(str::trim_right(name)) + " " +
                      std::string(where) + " is longer than " + ftext::edit_i(kNameWidth, 0) + " characters.");
  }
}

// A pole file's name that is missing or empty would reach the open as a
// blank name. The free-form reader ends an unquoted name at a slash or a
// comma, so the second line says how to write such a name.
[[noreturn]] void refuse_no_pole_file(std::string_view what) {
  m_errormod::errorsm("Error: " + std::string(what), 0);
  m_errormod::fatal(m_iomod::kQuoteName);
}

[[noreturn]] void missing(std::string_view file, std::string_view what) {
  m_errormod::fatal("Error: the pole file " + std::string(file) + " " + std::string(what) + ".");
}

// A value as the file writes it: its word up to the comma or slash that
// ends a free-form value; `read` (the value as read) when that leaves none.
std::string as_written(std::string_view word, double read) {
  const std::string_view w = word.substr(0, word.find_first_of(",/"));
  return w.empty() ? ftext::shortest(read) : ftext::excerpt(w);
}

// Refuses the value whose origin is `at` when `reason` is not empty.
void judge(std::string_view file, const m_iomod::ValueOrigins::Origin& at, std::string_view what, double read,
           std::string_view reason) {
  if (reason.empty()) return;
  m_errormod::fatal("Error: the pole file " + std::string(file) + ", line " + ftext::edit_i(at.line, 0) + ": " +
                    std::string(what) + " is " + as_written(at.text, read) + "; " + std::string(reason) + ".");
}

// The steps of readsedata.

// The pole file's name, as the messages show it (the registry ignores
// trailing blanks); a blank or long one is refused.
std::string_view pole_file_of(const SEInp& seinp) {
  refuse_long_pole_file(seinp.PoleFile, "given to readsedata");
  if (str::trim_right(seinp.PoleFile).empty()) {
    m_errormod::fatal("Error: the pole file name given to readsedata is empty.");
  }
  return str::trim_right(seinp.PoleFile);
}

// rs and egap, then npoles, each line refused when the file lacks it.
void read_header_lines(std::string_view file, SEData& sedata1) {
  int ended = 0;
  m_iomod::ValueOrigins origins;
  m_iomod::ReadData(file, {{1, &sedata1.rs}, {2, &sedata1.egap}}, {.EndOfSection = &ended, .origins = &origins});
  if (ended != 0) {
    missing(file, "does not supply rs and egap: the file ends, or a new section begins, before their line");
  }
  judge(file, origins.at(1, 1), "rs", sedata1.rs, detail::rs_fault(sedata1.rs));
  judge(file, origins.at(1, 2), "the gap", sedata1.egap, detail::finite_fault(sedata1.egap));
  m_iomod::ReadData(file, {{1, &sedata1.npoles}}, {.EndOfSection = &ended});
  if (ended != 0) {
    missing(file, "does not supply npoles: the file ends, or a new section begins, before its line");
  }
}

// The three pole arrays of n elements, refused when the file or the memory
// cannot hold them.
void make_pole_arrays(std::string_view file, int n, SEData& sedata1) {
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
}

// The n pole lines, each judged as senergy will see it, in Hartree (a width
// of a few subnormals of an eV is 0 there), and shown as the file writes it.
void read_pole_lines(std::string_view file, int n, bool lbroad, SEData& sedata1) {
  int nread = 0;
  m_iomod::ValueOrigins origins;
  m_iomod::ReadArrayData(file, {{1, *sedata1.wpscl}, {2, *sedata1.gamma}, {3, *sedata1.ampfac}},
                         {.NRead = &nread, .origins = &origins});
  if (nread < n) {
    missing(file, "supplies " + ftext::edit_i(nread, 0) + " of its " + ftext::edit_i(n, 0) +
                      " pole lines: the file ends, or a new section begins, before the rest");
  }
  for (int j = 1; j <= n; ++j) {
    const double wp = (*sedata1.wpscl)(j), gamma = (*sedata1.gamma)(j), amp = (*sedata1.ampfac)(j);
    const std::string pole = " of pole " + ftext::edit_i(j, 0);
    judge(file, origins.at(j, 1), "the energy" + pole, wp, detail::finite_fault(wp / kHartreeEV));
    judge(file, origins.at(j, 2), "the width" + pole, gamma, detail::width_fault(gamma / kHartreeEV, lbroad));
    judge(file, origins.at(j, 3), "the amplitude" + pole, amp, detail::finite_fault(amp));
  }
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

  const std::string_view file = pole_file_of(seinp);
  read_header_lines(file, sedata1);
  const int n = sedata1.npoles > 0 ? sedata1.npoles : 0;
  make_pole_arrays(file, n, sedata1);
  read_pole_lines(file, n, seinp.RunMode == 1, sedata1);

  sedata1.egap /= kHartreeEV;
  for (int j = 1; j <= n; ++j) {
    (*sedata1.wpscl)(j) /= kHartreeEV;
    (*sedata1.gamma)(j) /= kHartreeEV;
  }
  m_iomod::CloseFl(file);
}

}  // namespace selfenergy
