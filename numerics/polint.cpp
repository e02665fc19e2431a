/*
 * Neville interpolation, one template behind a real and a complex entry point, which differ only
 * in the handler for a zero divisor: a pause that asks for an answer for polint, an immediate stop
 * for polinc. Both check n against 1 .. 4 first, which keeps the tableau inside its four-slot
 * buffers.
 */
#include "numerics/polint.h"

#include <cmath>
#include <string>

#include "core/stop.h"
#include "ftext/units.h"
#include "numerics/fail.h"

namespace numerics {

namespace {

void check_points(const char* who, int n) {
  if (n < 1 || n > 4) bad_call({who, ": number of points", n, "is outside 1 .. 4"});
}

// Two equal abscissae in the real tableau: ask whether to go on. Only the
// answer "go" resumes; the tableau then carries on with the zero divisor.
void polint_pause() {
  core::err_line("PAUSE failure in polint");
  core::err_line("Type go to resume the run; any other answer ends it.");
  std::string answer;
  // End of input or a failed read counts like any answer other than exactly "go", and ends the
  // run.
  if (ftext::read_line(ftext::kStdin, answer) == ftext::kIoOk && answer == "go") {
    core::err_line("RESUMED");
    return;
  }
  core::note_stop_line("PAUSE failure in polint");
  core::stop(core::kExitDetected);
}

[[noreturn]] void polinc_stop() {
  core::stop_err("STOP failure in polint");
}

// Neville's tableau; T is the ordinate type, `on_zero` handles a zero divisor.
template <class T, class OnZero>
void neville(core::Span1<const double> xa, core::Span1<const T> ya, int n, double x0, T& y0,
             T& dy, OnZero on_zero) {
  T cbuf[4], dbuf[4];
  core::Span1<T> c(cbuf, 4), d(dbuf, 4);

  // Starts from the tabulated point nearest x0; the strict less-than keeps the first of equal
  // distances, e.g. xa = 1, 2, 3 and x0 = 1.5 give ns = 1.
  int ns = 1;
  double dif = std::abs(x0 - xa(1));
  for (int i = 1; i <= n; ++i) {
    double dift = std::abs(x0 - xa(i));
    if (dift < dif) {
      ns = i;
      dif = dift;
    }
    c(i) = ya(i);
    d(i) = ya(i);
  }
  y0 = ya(ns);
  // Shifted down by one so that c(ns + 1) and d(ns) are the two corrections bordering the current
  // path through the tableau.
  ns = ns - 1;
  for (int j = 1; j <= n - 1; ++j) {
    for (int i = 1; i <= n - j; ++i) {
      double lo = xa(i) - x0;
      double hi = xa(i + j) - x0;
      T w = c(i + 1) - d(i);
      double den = lo - hi;
      if (den == 0.0) on_zero();
      T q = w / den;
      d(i) = hi * q;
      c(i) = lo * q;
    }
    // Takes the upward correction while the path still has room above it, else the downward one,
    // which moves the path down a row.
    if (2 * ns < n - j) {
      dy = c(ns + 1);
    } else {
      dy = d(ns);
      ns = ns - 1;
    }
    y0 = y0 + dy;
  }
}

}  // namespace

void polint(core::Span1<const double> xa, core::Span1<const double> ya, int n, double x0,
            double& y0, double& dy) {
  check_points("polint", n);
  neville(xa, ya, n, x0, y0, dy, polint_pause);
}

void polinc(core::Span1<const double> xa, core::Span1<const std::complex<double>> ya, int n,
            double x0, std::complex<double>& y0, std::complex<double>& dy) {
  check_points("polinc", n);
  neville(xa, ya, n, x0, y0, dy, polinc_stop);
}

}  // namespace numerics
