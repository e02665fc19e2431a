#include "driver/results.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "core/stop.h"
#include "ftext/format.h"
#include "ftext/iofail.h"
#include "ftext/units.h"
#include "numerics/complex.h"

namespace tarvik {

namespace {

constexpr double kHartree = 27.211396;  // eV
constexpr double kFineStructure = 0.0072973530764497375;
constexpr double kBohr = 0.529177249;  // Angstrom

const ftext::EditFormat& fixed_format() {
  static const ftext::EditFormat f("(20f20.10)");
  return f;
}
const ftext::EditFormat& exp_format() {
  static const ftext::EditFormat f("(20e20.10)");
  return f;
}
const ftext::EditFormat& opcons_format() {
  static const ftext::EditFormat f("(19e16.6)");
  return f;
}

// Temporary files not yet renamed into place; removed if the run ends early
// (every stop of the system leaves through exit, so an exit handler sees it).
std::vector<std::string>& pending() {
  static auto* p = new std::vector<std::string>;  // never destroyed: the exit handler needs it
  return *p;
}

void remove_pending() {
  for (const std::string& name : pending()) ::unlink(name.c_str());
  pending().clear();
}

// Creates a new empty file beside `name`, never reusing or following an
// existing entry, and returns its name.
std::string make_temporary(std::string_view name) {
  const std::string base = "." + std::string(name) + ".tmp" + ftext::edit_i(::getpid(), 0);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string tmp = attempt == 0 ? base : base + "-" + ftext::edit_i(attempt, 0);
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      pending().push_back(tmp);
      return tmp;
    }
    if (errno != EEXIST) ftext::io_fail(tmp, 0, std::string("cannot create: ") + std::strerror(errno));
  }
  ftext::io_fail(base, 0, "cannot create a temporary file");
}

}  // namespace

std::array<std::string, 6> result_lines(double omega, cplx c) {
  const double eps1 = 1 + c.real();
  const double eps2 = c.imag();
  const double loss = eps2 / (eps1 * eps1 + eps2 * eps2);
  const double a = std::sqrt(eps1 * eps1 + eps2 * eps2);
  const double h = std::acos(eps1 / a) / 2;
  const double nr = std::cos(h) * std::sqrt(a);
  const double kappa = std::sin(h) * std::sqrt(a);
  const double refl1 =
      ((nr - 1) * (nr - 1) + kappa * kappa) / ((1 + nr) * (1 + nr) + kappa * kappa);
  const cplx nc = std::sqrt(cplx(1 + c.real(), c.imag()));
  const double q = std::abs(numerics::cdiv(nc - 1.0, nc + 1.0));
  const double refl2 = q * q;
  const double mu = ((nc.imag() * ((2 * omega / kHartree) * kFineStructure)) / kBohr) * 1000;

  return {
      fixed_format().line({omega, eps1}),
      fixed_format().line({omega, eps2}),
      fixed_format().line({omega, loss}),
      fixed_format().line({omega, refl1}),
      exp_format().line({omega, nr, kappa, nr * nr - kappa * kappa, kappa * (nr + nr)}),
      opcons_format().line({omega, c.real(), c.imag(), nc.real() - 1, nc.imag(), mu, refl2, loss}),
  };
}

void write_results(core::Span1<const double> omega, core::Span1<const cplx> cspect, int n) {
  static const bool registered = std::atexit(remove_pending) == 0;
  (void)registered;
  constexpr int first_unit = 21;

  std::array<std::string, 6> tmp;
  for (std::size_t k = 0; k < kResultFiles.size(); ++k) {
    tmp[k] = make_temporary(kResultFiles[k]);
    ftext::open_or_fail(first_unit + static_cast<int>(k), tmp[k], "REPLACE", "ASIS", "WRITE");
  }
  ftext::write_line(first_unit + 5, ftext::EditFormat("(a)").line({kOpconsHeader}));
  for (int i = 1; i <= n; ++i) {
    const std::array<std::string, 6> lines = result_lines(omega(i), cspect(i));
    for (std::size_t k = 0; k < lines.size(); ++k)
      ftext::write_line(first_unit + static_cast<int>(k), lines[k]);
  }
  for (std::size_t k = 0; k < kResultFiles.size(); ++k)
    ftext::close_unit(first_unit + static_cast<int>(k));

  // A directory in the way would stop the renames half done: look first.
  for (std::string_view name : kResultFiles) {
    std::error_code ec;
    if (std::filesystem::is_directory(std::filesystem::symlink_status(name, ec)))
      ftext::io_fail(name, 0, "cannot replace: it is a directory");
  }
  for (std::size_t k = 0; k < kResultFiles.size(); ++k) {
    const std::string target(kResultFiles[k]);
    if (std::rename(tmp[k].c_str(), target.c_str()) != 0)
      ftext::io_fail(target, 0, std::string("cannot replace: ") + std::strerror(errno));
    std::erase(pending(), tmp[k]);
  }
}

}  // namespace tarvik
