#include "numerics/trap.h"

#include "numerics/fail.h"

namespace numerics {

void trap(core::Span1<const double> x, core::Span1<const double> y, int n, double& sum) {
  if (n < 2) bad_call({"trap: table of", n, "points is too short (needs 2)"});
  // Each interior ordinate weighted by the distance between its neighbours,
  // each end ordinate by its one interval, all halved at the end.
  sum = (x(2) - x(1)) * y(1);
  for (int i = 2; i <= n - 1; ++i) sum = (x(i + 1) - x(i - 1)) * y(i) + sum;
  sum = (x(n) - x(n - 1)) * y(n) + sum;
  sum = sum / 2;
}

}  // namespace numerics
